// keyglow-host serve as a user and systemd run it: its [serve] table and an empty set-up file,
// the token kept in the state folder and never printed off a terminal, --show-address for the
// service that runs, SIGTERM's clean end, and the usage errors (exit status 2).
#include "tests/support/program_test.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real host program as a child process and judges it by its exit status, its two output
// streams and the token file it leaves behind. The fixture points the program's data folder into
// the test's own directory, so the service and a later --show-address process meet only through
// the token file there. One test starts the service, reads its port from the output, asks a second
// process for the address while the first still runs, then ends it with SIGTERM. The other runs
// commands that must fail at once.
class serve_cli : public kg_test::program_test_t {
protected:
    serve_cli() : program_test_t(KEYGLOW_HOST, "kg_serve_cli") {}
    void SetUp() override
    {
        // The base set-up comes first because the data folder below is built from dir().
        // STATE_DIRECTORY, which systemd may set, is cleared so that the token lands under
        // XDG_DATA_HOME, where the test looks for it.
        program_test_t::SetUp();
        ::unsetenv("STATE_DIRECTORY");
        ::setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
    }
};

// Returns: the digits after "serving on port " in out, once the line is whole; "" before.
std::string port_served_on(const std::string& out)
{
    const std::string said = "serving on port ";
    const auto at = out.find(said);
    if (at == std::string::npos)
        return "";
    const auto begin = at + said.size();
    auto end = begin;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9')
        ++end;
    // Digits that end the text may be half a number: "serving on port 80" could still grow to
    // 8080, so it gives "" until another character follows.
    return end > begin && end < out.size() ? out.substr(begin, end - begin) : "";
}

TEST_F(serve_cli, keeps_its_token_in_the_state_folder_and_shows_the_address_only_when_asked)
{
    // An empty set-up file, as the unit makes it, and a [serve] table in another.
    kg_test::write_file(path("empty.toml"), "");
    kg_test::write_file(path("serve.toml"), "[serve]\nweb = \"0.0.0.0:0\"\nno_live = true\n");
    for (const char* config : {"empty.toml", "serve.toml"}) {
        std::vector<std::string> args{"serve", "--config", path(config).string()};
        // The empty file sets nothing, so flags supply what the [serve] table gives in the other
        // round. Port 0 lets the system choose a free port, which is why it must be read from the
        // output.
        if (std::string(config) == "empty.toml")
            args.insert(args.end(), {"--web", "0.0.0.0:0", "--no-live"});
        kg_test::running_program_t service(KEYGLOW_HOST, args, path("out.txt"), path("err.txt"));
        std::string port;
        std::string out;
        // At most 500 waits of 20 ms, about 10 s, before the start counts as failed.
        for (int i = 0; i < 500 && port.empty(); ++i) {
            std::this_thread::sleep_for(20ms);
            out = kg_test::read_file(path("out.txt"));
            port = port_served_on(out);
        }
        ASSERT_FALSE(port.empty()) << config << ": " << out << kg_test::read_file(path("err.txt"));

        const fs::path token_file = dir() / "data/keyglow/token";
        struct stat st{};
        ASSERT_EQ(::stat(token_file.c_str(), &st), 0) << config;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string token = kg_test::read_file(token_file);
        // Without its newline the token can match inside a line; an empty one would match
        // everywhere, hence the check that follows.
        token = token.substr(0, token.find('\n'));
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(out.find(token), std::string::npos) << "the token went to standard output, off a terminal";

        const kg_test::run_result_t shown = run("serve --show-address --web 0.0.0.0:" + port);
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find(":" + port + "/?token=" + token), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("\u2580"), std::string::npos) << "no QR code in:\n" << shown.out; // ▀ half blocks

        service.signal(SIGTERM);
        const kg_test::run_result_t ended = service.wait();
        EXPECT_EQ(ended.status, 0) << config << ": " << ended.err;
        EXPECT_NE(ended.out.find("serve: stopped"), std::string::npos);
        EXPECT_EQ(ended.err.find(token), std::string::npos) << "the token went to standard error";
    }
}

TEST_F(serve_cli, says_what_is_wrong_and_exits_2)
{
    // A plain file as the parent makes creating the library folder fail whatever the user's
    // permissions, even for root.
    kg_test::write_file(path("not_a_folder"), "x");
    const std::string library = path("not_a_folder/songs").string();
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {"serve --web nonsense", "--web"},
        {"serve --show-address --web 0.0.0.0:8080", "token"},
        {"serve --no-live --web 127.0.0.1:0 --library " + library, "not_a_folder"},
        {"serve --bogus", "bogus"},
        {"serve song.mid", "song.mid"},
    };
    for (const auto& c : cases) {
        const kg_test::run_result_t result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.arguments << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("keyglow-host serve: ")) << c.arguments << ": " << result.err;
    }
}

} // namespace
