// keyglow-host serve for minutes through its API, as days beside a piano use it: uploads (some
// refused), plays, pauses, seeks, tempi, loops, practice runs with a recorded take, stops,
// songs that end by themselves, deletes, and event-stream clients that come and go, from
// several threads at once. Every run must end with the strip all off; after a warm-up, the
// process's resident memory and its open file descriptors must stay bounded.
//
// It runs for KEYGLOW_SOAK_SECONDS (default 60); CTest runs it in the address-sanitizer build
// (120 s) and in the thread-sanitizer build (30 s).
#include "host/serve/serve_session.h"

#include "host/leds/output_target.h"
#include "host/midi/midi_writer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kg_serve {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A piece of two named hands at 120 bpm, a note a beat in each, for bars bars.
std::string piece(unsigned bars)
{
    kg_midi::midi_track_t right, left;
    right.events.push_back({0, {0xFF, 0x03, 'R', 'i', 'g', 'h', 't'}});
    left.events.push_back({0, {0xFF, 0x03, 'L', 'e', 'f', 't'}});
    for (unsigned beat = 0; beat < bars * 4; ++beat) {
        right.events.push_back({beat * 480, {0x90, std::uint8_t(72 + beat % 5), 100}});
        right.events.push_back({beat * 480 + 400, {0x80, std::uint8_t(72 + beat % 5), 0}});
        left.events.push_back({beat * 480, {0x91, std::uint8_t(48 + beat % 3), 90}});
        left.events.push_back({beat * 480 + 400, {0x81, std::uint8_t(48 + beat % 3), 0}});
    }
    const auto bytes = kg_midi::write_midi_bytes({right, left});
    return std::string(bytes.begin(), bytes.end());
}

std::string form(const std::string& name, const std::string& bytes)
{
    return "--soak\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: audio/midi\r\n\r\n" + bytes + "\r\n--soak--\r\n";
}

// A DDP receiver on loopback that keeps only the newest packet's data and a count, so that
// the test itself holds no more memory the longer it runs.
class newest_ddp_t {
public:
    newest_ddp_t()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t size = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread_ = std::thread([this] {
            std::uint8_t buffer[2048];
            while (!stop_) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 10)
                    continue;
                const std::lock_guard lock(mutex_);
                newest_.assign(buffer + 10, buffer + n);
                ++count_;
            }
        });
    }
    ~newest_ddp_t()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    unsigned port() const { return port_; }
    // Returns: whether the newest packet lights anything, and how many came so far.
    std::pair<bool, std::uint64_t> newest() const
    {
        const std::lock_guard lock(mutex_);
        return {std::any_of(newest_.begin(), newest_.end(), [](std::uint8_t b) { return b != 0; }), count_};
    }

private:
    int fd_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> newest_;
    std::uint64_t count_ = 0;
    std::thread thread_;
};

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::size_t open_fds()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds within)
{
    const auto until = clock_type::now() + within;
    while (!done()) {
        if (clock_type::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(serve_soak, lasts_with_memory_and_descriptors_bounded_and_every_run_ending_all_off)
{
    const char* seconds_text = std::getenv("KEYGLOW_SOAK_SECONDS");
    const auto duration = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 60);
    const fs::path folder = fs::temp_directory_path() / ("kg-serve-soak-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    newest_ddp_t leds;

    serve_request_t request;
    request.run.setup.leds.outputs.push_back(
        kg_leds::parse_output_target("ddp://127.0.0.1:" + std::to_string(leds.port()), "--out"));
    request.run.warn = [](std::string_view) {};
    request.library = folder / "songs";
    request.http.listen.port = 0;
    request.live = false;
    std::atomic<std::size_t> said{0};
    request.say = [&](const std::string&) { ++said; };
    std::atomic<bool> stop{false};
    auto service = std::make_unique<serve_t>(std::move(request));
    const int port = int(service->port());
    std::thread loop([&] { service->run([&] { return stop.load(); }); });

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5);
    auto command = [&](const json& body) {
        const auto r = client.Post("/api/transport", body.dump(), "application/json");
        return r ? r->status : -1;
    };
    auto playing = [&] {
        const auto r = client.Get("/api/transport");
        return r && r->status == 200 ? json::parse(r->body).value("playing", "?") : std::string("?");
    };
    auto upload = [&](const std::string& bytes, const std::string& name) -> std::pair<int, std::string> {
        const auto r = client.Post("/api/songs", form(name, bytes), "multipart/form-data; boundary=soak");
        if (!r)
            return {-1, ""};
        return {r->status, r->status == 201 ? json::parse(r->body).value("id", "") : ""};
    };

    // Event-stream clients that come and go all the while: each reads for a while and hangs up.
    std::atomic<bool> streams_stop{false};
    std::atomic<std::uint64_t> streams_opened{0}, events_read{0};
    std::vector<std::thread> streams;
    for (int s = 0; s < 3; ++s)
        streams.emplace_back([&, s] {
            std::mt19937 rng(1000 + s);
            while (!streams_stop) {
                httplib::Client events("127.0.0.1", port);
                events.set_read_timeout(2);
                const auto until = clock_type::now() + std::chrono::milliseconds(50 + rng() % 700);
                ++streams_opened;
                events.Get("/events", [&](const char* data, std::size_t size) {
                    events_read += std::string_view(data, size).find("event:") != std::string_view::npos;
                    return clock_type::now() < until && !streams_stop;
                });
            }
        });

    std::mt19937 rng(22);
    const std::string take = upload(piece(2), "take.mid").second;
    ASSERT_FALSE(take.empty());
    const auto start = clock_type::now();
    std::size_t baseline_rss = 0, baseline_fds = 0, peak_rss = 0, peak_fds = 0;
    unsigned runs = 0, refused = 0, practices = 0;
    for (unsigned cycle = 0; clock_type::now() - start < duration; ++cycle) {
        if (cycle % 4 == 3) {
            const auto [status, id] = upload(std::string("MThd not a piece ") + std::to_string(cycle), "bad.mid");
            EXPECT_EQ(status, 415);
            ++refused;
        }
        const unsigned bars = 1 + rng() % 4; // 2 s a bar, its last note ending 83 ms before the bar does
        const auto [status, song] = upload(piece(bars), "song " + std::to_string(cycle) + ".mid");
        ASSERT_EQ(status, 201);
        const bool practice = cycle % 3 == 2;
        if (practice) {
            ASSERT_EQ(command({{"command", "practice"}, {"song", song}, {"hands", "right"}, {"take", take}}), 202);
            ASSERT_TRUE(wait_for([&] { return playing() == "practice"; }, 5s)) << "cycle " << cycle;
            ++practices;
        } else {
            ASSERT_EQ(command({{"command", "play"}, {"song", song}}), 202);
            ASSERT_TRUE(wait_for([&] { return playing() == "song"; }, 5s)) << "cycle " << cycle;
            for (int op = 0; op < 6; ++op) {
                json body;
                switch (rng() % 5) {
                case 0: body = {{"command", "pause"}}; break;
                case 1: body = {{"command", "resume"}}; break;
                case 2: body = {{"command", "seek"}, {"time_us", rng() % (bars * 1'900'000)}}; break; // within the song
                case 3: body = {{"command", "tempo"}, {"percent", 50 + rng() % 350}}; break;
                case 4: body = {{"command", "loop"}, {"a_bar", 1}, {"b_bar", 1}}; break;
                }
                const int status = command(body);
                if (status == 409 && playing() == "none")
                    break; // a short song at a high tempo ended first: refused, as it must be
                EXPECT_EQ(status, 200) << body.dump();
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 150));
            }
        }
        if (!practice && cycle % 2 == 0) { // to its end by itself, quickly
            command({{"command", "loop"}});
            command({{"command", "resume"}});
            command({{"command", "tempo"}, {"percent", 400}});
        } else {
            EXPECT_EQ(command({{"command", "stop"}}), 202);
        }
        ASSERT_TRUE(wait_for([&] { return playing() == "none"; }, 10s)) << "cycle " << cycle << " did not end";
        ++runs;
        // The run's last frame, all off, has reached the strip.
        EXPECT_TRUE(wait_for([&] { return !leds.newest().first; }, 2s)) << "cycle " << cycle << " left the strip lit";
        const auto deleted = client.Delete("/api/songs/" + song);
        ASSERT_TRUE(deleted && deleted->status == 200);

        const std::size_t rss = resident_bytes(), fds = open_fds();
        if (clock_type::now() - start < duration / 4) {
            baseline_rss = std::max(baseline_rss, rss);
            baseline_fds = std::max(baseline_fds, fds);
        } else {
            peak_rss = std::max(peak_rss, rss);
            peak_fds = std::max(peak_fds, fds);
        }
    }
    streams_stop = true;
    for (std::thread& s : streams)
        s.join();
    stop = true;
    loop.join();
    service.reset();
    fs::remove_all(folder);

    std::printf("soak: %u runs (%u practices), %u uploads refused, %llu event streams (%llu reads), "
                "RSS %.1f MB after the warm-up, at most %.1f MB later; fds %zu, at most %zu later\n",
                runs, practices, refused, (unsigned long long)streams_opened.load(),
                (unsigned long long)events_read.load(), baseline_rss / 1e6, peak_rss / 1e6, baseline_fds, peak_fds);
    EXPECT_GE(runs, 6u);
    EXPECT_GT(events_read.load(), 0u);
    EXPECT_EQ(said.load(), 0u) << "a run failed to start or ended with a failure";
    // Bounded: what the warm-up reached, and a margin for the allocator's and the sanitizer's
    // own caches; a leak of a run's state, or of a connection's, passes it in minutes.
    EXPECT_LT(peak_rss, baseline_rss + (std::size_t(48) << 20));
    EXPECT_LE(peak_fds, baseline_fds + 8);
}

} // namespace
} // namespace kg_serve
