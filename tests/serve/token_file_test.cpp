// The service's token: made once with mode 0600, the same one read back on every start, and a
// file that others could read, or one that holds nothing, refused.
#include "host/serve/token_file.h"

#include "tests/support/scratch_test.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kg_serve {
namespace {

namespace fs = std::filesystem;

class token_file : public kg_test::scratch_test_t {
protected:
    token_file() : scratch_test_t("kg-token") {}
    void SetUp() override
    {
        scratch_test_t::SetUp();
        folder_ = path("state"); // not there yet
    }
    fs::path folder_;
};

TEST_F(token_file, is_made_once_readable_by_its_owner_only_and_kept)
{
    EXPECT_THROW(read_token(folder_), token_error); // none yet
    const std::string token = keep_token(folder_);
    EXPECT_GE(token.size(), 16u);
    struct stat st{};
    ASSERT_EQ(::stat((folder_ / "token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(keep_token(folder_), token); // the next start
    EXPECT_EQ(read_token(folder_), token); // --show-address
}

TEST_F(token_file, refuses_a_file_others_may_read_or_one_without_a_token)
{
    keep_token(folder_);
    ::chmod((folder_ / "token").c_str(), 0644);
    EXPECT_THROW(keep_token(folder_), token_error);
    EXPECT_THROW(read_token(folder_), token_error);

    fs::remove(folder_ / "token");
    kg_test::write_file(folder_ / "token", "\n");
    ::chmod((folder_ / "token").c_str(), 0600);
    EXPECT_THROW(keep_token(folder_), token_error);
}

} // namespace
} // namespace kg_serve
