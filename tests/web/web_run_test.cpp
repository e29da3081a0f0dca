// keyglow-host play --web while hostile clients hold connections: the page and its event
// stream are answered, the stream gets the run's end, and the run ends with its piece or at
// Ctrl-C, as a run without --web does.
#include "host/midi/midi_writer.h"
#include "tests/support/program_test.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"
#include "tests/web/raw_client.h"
#include "tests/web/sse_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kg_web_test::raw_client_t;
using kg_web_test::sse_client_t;
using kg_web_test::sse_event_t;
using clock_type = std::chrono::steady_clock;

// keyglow-host running, its standard output read through a pipe.
class running_t {
public:
    running_t(const std::vector<std::string>& arguments, const std::string& err_file)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        kg_test::program_io_t io;
        io.output = out[1];
        io.err_file = err_file;
        io.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        pid_ = kg_test::spawn_program(KEYGLOW_HOST, arguments, io);
        ::close(out[1]);
        out_ = out[0];
    }
    ~running_t()
    {
        if (pid_ > 0 && status_ == not_yet) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    bool started() const { return pid_ > 0; }
    const std::string& out() const { return text_; }
    void interrupt() { ::kill(pid_, SIGINT); }

    // Returns: the port of the page the program printed, waiting at most timeout; 0: none.
    unsigned page_port(std::chrono::milliseconds timeout)
    {
        static const std::string url = "web page: http://127.0.0.1:";
        const auto end = clock_type::now() + timeout;
        while (text_.find(url) == std::string::npos && clock_type::now() < end && read(50ms)) {
        }
        const std::size_t at = text_.find(url);
        return at == std::string::npos ? 0 : unsigned(std::strtoul(text_.c_str() + at + url.size(), nullptr, 10));
    }

    // Returns: the exit status once the program has exited, waiting at most timeout; -1 when it
    // is still running (it is then killed), -2 when it did not exit normally.
    int wait_exit(std::chrono::milliseconds timeout)
    {
        const auto end = clock_type::now() + timeout;
        while (status_ == not_yet && clock_type::now() < end) {
            read(20ms);
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
        }
        while (read(0ms)) {
        }
        return status_ == not_yet ? -1 : status_;
    }

private:
    // Effects: reads what the program wrote, waiting at most wait. Returns: false at its end.
    bool read(std::chrono::milliseconds wait)
    {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, int(wait.count())) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text_.append(buffer, std::size_t(n));
        return true;
    }

    static constexpr int not_yet = -100;
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = not_yet;
    std::string text_;
};

// Connections from 127.0.0.2 that send a request head a byte every half second, while they live.
class slow_clients_t {
public:
    slow_clients_t(unsigned port, int count)
    {
        for (int i = 0; i < count; ++i)
            clients_.push_back(std::make_unique<raw_client_t>(port, "127.0.0.2"));
        const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
        thread_ = std::thread([this, head] {
            for (std::size_t byte = 0; dripping_; ++byte) {
                for (auto& c : clients_)
                    c->send(std::string(1, byte < head.size() ? head[byte] : 'x'), 0ms);
                for (int i = 0; i < 50 && dripping_; ++i)
                    std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~slow_clients_t()
    {
        dripping_ = false;
        thread_.join();
    }

private:
    std::vector<std::unique_ptr<raw_client_t>> clients_;
    std::atomic<bool> dripping_{true};
    std::thread thread_;
};

class web_run_test : public kg_test::program_test_t {
protected:
    web_run_test() : program_test_t(KEYGLOW_HOST, "kg_web_run") {}

    // Effects: writes a piece of one note held for seconds.
    std::string piece(unsigned seconds)
    {
        const std::uint32_t ticks = 960 * seconds; // 480 a quarter at 120 a minute
        kg_midi::write_midi_file(path("piece.mid"), {{{{0, {0x90, 60, 100}}, {ticks, {0x80, 60, 64}}}}});
        return path("piece.mid").string();
    }
};

TEST_F(web_run_test, ends_with_its_piece_while_slow_clients_hold_connections_and_the_page_hears_the_end)
{
    const auto start = clock_type::now();
    running_t run({"play", "--quiet", "--web", "127.0.0.1:0", piece(3)}, path("err.txt").string());
    ASSERT_TRUE(run.started());
    const unsigned port = run.page_port(10s);
    ASSERT_NE(port, 0u) << run.out();
    slow_clients_t slow(port, 150);
    sse_client_t page(port);
    ASSERT_TRUE(page.wait_for([](const sse_event_t& e) { return e.name == "state"; }, 2s)) << "no event stream";
    httplib::Client probe("127.0.0.1", int(port));
    probe.set_read_timeout(2, 0);
    auto state = probe.Get("/api/state");
    ASSERT_TRUE(state) << "the page's state is not answered";
    EXPECT_EQ(state->status, 200);

    // The piece lasts 3 s; the run ends then, whatever the slow clients do.
    const int status = run.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(start + 10s - clock_type::now()));
    EXPECT_EQ(status, 0) << run.out() << kg_test::read_file(path("err.txt"));
    EXPECT_NE(run.out().find("played: "), std::string::npos) << run.out();
    EXPECT_TRUE(page.wait_for([](const sse_event_t& e) {
        return e.name == "end" && e.data["matrix"].get<std::vector<int>>() == std::vector<int>(88, 0);
    }, 1s)) << "the page was not told of the end, with every key dark";
}

TEST_F(web_run_test, ends_at_ctrl_c_while_slow_clients_hold_connections)
{
    running_t run({"play", "--quiet", "--web", "127.0.0.1:0", piece(60)}, path("err.txt").string());
    ASSERT_TRUE(run.started());
    const unsigned port = run.page_port(10s);
    ASSERT_NE(port, 0u) << run.out();
    slow_clients_t slow(port, 150);
    httplib::Client probe("127.0.0.1", int(port));
    probe.set_read_timeout(2, 0);
    auto state = probe.Get("/api/state");
    ASSERT_TRUE(state) << "the page's state is not answered";
    std::this_thread::sleep_for(1s); // the slow heads half sent

    run.interrupt();
    EXPECT_EQ(run.wait_exit(5s), 130) << run.out() << kg_test::read_file(path("err.txt"));
    EXPECT_NE(run.out().find("(interrupted)"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("wall time: "), std::string::npos) << "no summary: " << run.out();
}

} // namespace
