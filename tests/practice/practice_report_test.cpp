// A practice's history read back for a page: its last rows, whole, unquoted, within a byte
// window, and a file that is not a history refused.
#include "host/practice/practice_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kg_practice {
namespace {

namespace fs = std::filesystem;
using rows_t = std::vector<std::vector<std::string>>;

const std::string row1 = "2024-05-01 10:00:00,Minuet,1-8,right,wait,80,24,46,2,0,95.8,41.2,yes\n";
// The title holds a comma and quotes, so it is written in quotes with the inner ones doubled; read
// back it must be one field, Ode, "joy", as in fields2.
const std::string row2 = "2024-05-02 10:00:00,\"Ode, \"\"joy\"\"\",1,both,follow,100,4,8,0,0,100.0,2.0,no\n";
const std::vector<std::string> fields1 = {"2024-05-01 10:00:00", "Minuet", "1-8", "right", "wait", "80", "24",
                                          "46", "2", "0", "95.8", "41.2", "yes"};
const std::vector<std::string> fields2 = {"2024-05-02 10:00:00", "Ode, \"joy\"", "1", "both", "follow", "100", "4",
                                          "8", "0", "0", "100.0", "2.0", "no"};

// max_rows and max_bytes limit the result separately; the cases set one tight and leave the other
// roomy, to show which of them cut the rows.
struct history_case_t {
    const char* name;
    std::string text; // the file's
    std::size_t max_rows, max_bytes;
    rows_t rows;
};

class read_history_test : public ::testing::TestWithParam<history_case_t> {
protected:
    // The process id and the test's name make the path unique, so tests running at the same time
    // do not share a file. A parameterised test's name contains a slash, which would otherwise be
    // taken as a directory.
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        path_ = fs::temp_directory_path() / ("kg-history-" + std::to_string(::getpid()) + "-" + name);
    }
    // Removing a file that was never created is not an error, so a test need not write one.
    void TearDown() override { fs::remove(path_); }
    fs::path path_;
};

TEST_P(read_history_test, gives_the_last_whole_rows)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read. Binary mode keeps the file's length equal to the string's, which the byte windows rely
    // on.
    std::ofstream(path_, std::ios::binary) << GetParam().text;
    EXPECT_EQ(read_history(path_.string(), GetParam().max_rows, GetParam().max_bytes), GetParam().rows);
}

const std::string header = history_header;

// A window of row2.size() opens exactly on row2's first byte, so that row is whole and kept. Five
// bytes more and it opens on ",yes" and the line end of row1, a fragment that must not come back
// as a row. The unfinished row is cut at 30 characters, inside its quoted title.
INSTANTIATE_TEST_SUITE_P(
    files, read_history_test,
    ::testing::Values(history_case_t{"empty", "", 10, 4096, {}},
                      history_case_t{"the_header_alone", header, 10, 4096, {}},
                      history_case_t{"rows_a_quoted_one_unquoted", header + row1 + row2, 10, 4096, {fields1, fields2}},
                      history_case_t{"the_newest_rows", header + row1 + row1 + row2, 1, 4096, {fields2}},
                      history_case_t{"a_row_not_ended_yet_left_out", header + row1 + row2.substr(0, 30), 10, 4096,
                                     {fields1}},
                      history_case_t{"a_row_that_starts_the_window_kept", header + row1 + row2, 10, row2.size(),
                                     {fields2}},
                      history_case_t{"a_row_cut_by_the_window_left_out", header + row1 + row2, 10, row2.size() + 5,
                                     {fields2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Run without a parameter, so GetParam must not be called here.
TEST_F(read_history_test, has_no_rows_without_a_file_and_refuses_a_file_that_is_not_a_history)
{
    // Has to come before the write below, while nothing exists at the path: a missing file gives
    // no rows, a foreign one throws.
    EXPECT_EQ(read_history(path_.string(), 10, 4096), rows_t{});
    std::ofstream(path_, std::ios::binary) << "name,phone\nAnna,123\n";
    EXPECT_THROW(read_history(path_.string(), 10, 4096), history_error);
}

} // namespace
} // namespace kg_practice
