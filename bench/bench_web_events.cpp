// 10. The web page's event streams while a piece plays: range(0) event-stream clients (0, 1 or 32).
//
// A web server on loopback, fed through its web_feed_t as the consumer thread feeds it: an
// 88-key frame every millisecond (1000 LED blobs a second, a busy piece) with the position,
// for 2 s, on this thread. Each client is a thread of its own that reads the stream from a
// socket as a browser would. Reported: the frame events each client got per second (the
// stream's cap is 30), all the events served per second, and what the feed's calls cost the
// consumer thread: the time of each publish_frame + publish_position pair, as percentiles
// (compare with 0 clients: the difference is what the clients' copies add).
#include "bench/bench_cases.h"
#include "bench/latency_stats.h"
#include "host/web/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kgbench {
namespace {

// A backend with nothing to change: the streams are what is measured.
class idle_backend_t final : public kg_web::web_backend_t {
public:
    nlohmann::json setup() override { return nlohmann::json::object(); }
    kg_web::web_reply_t put_setup(const nlohmann::json&) override { return {400, nlohmann::json::object()}; }
    nlohmann::json palette() override { return nlohmann::json::object(); }
    kg_web::web_reply_t save() override { return {409, nlohmann::json::object()}; }
};

// Effects: reads the event stream of port until stop, counting the streams that started (got
// their first data) into started and the frame events into frames.
void read_stream(unsigned port, const std::atomic<bool>& stop, std::atomic<std::size_t>& started,
                 std::atomic<std::uint64_t>& frames)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    timeval timeout{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
        static const char marker[] = "event: frame\n";
        std::string tail; // the end of the last read, for a marker split between reads
        char buffer[16384];
        bool first = true;
        while (!stop.load(std::memory_order_relaxed)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (n < 0)
                continue;
            if (first)
                started.fetch_add(1);
            first = false;
            tail.append(buffer, std::size_t(n));
            for (std::size_t at = 0; (at = tail.find(marker, at)) != std::string::npos; at += sizeof marker - 1)
                frames.fetch_add(1, std::memory_order_relaxed);
            tail.erase(0, tail.size() > sizeof marker ? tail.size() - sizeof marker : 0);
        }
    }
    ::close(fd);
}

} // namespace

void web_events(benchmark::State& state)
{
    const auto clients = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t keys = 88;
    constexpr auto run_time = std::chrono::seconds(2);
    constexpr auto frame_interval = std::chrono::milliseconds(1);

    for (auto _ : state) {
        idle_backend_t backend;
        kg_web::web_feed_t feed(keys);
        kg_web::web_options_t options;
        options.listen = {"127.0.0.1", 0};
        kg_web::web_server_t server(backend, feed, {"bench.mid", false, "", {}}, options);
        server.start();

        std::atomic<bool> stop{false};
        std::atomic<std::size_t> started{0};
        std::atomic<std::uint64_t> frames{0};
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < clients; ++i)
            readers.emplace_back(read_stream, server.port(), std::cref(stop), std::ref(started), std::ref(frames));
        const auto connect_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (started.load() < clients && std::chrono::steady_clock::now() < connect_end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.counters["streams"] = double(started.load());

        std::vector<double> cost_us;
        std::vector<std::uint8_t> matrix(keys, 0);
        const std::uint64_t frames_before = frames.load();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        std::uint64_t i = 0;
        while (next < start + run_time) {
            std::this_thread::sleep_until(next);
            matrix[i % keys] = std::uint8_t(i % 16 + 1);
            matrix[(i + 40) % keys] = 0;
            const auto t0 = std::chrono::steady_clock::now();
            feed.publish_frame(i, matrix.data(), matrix.size());
            feed.publish_position(i * 1000, 120'000'000);
            const auto t1 = std::chrono::steady_clock::now();
            cost_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            ++i;
            next += frame_interval;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double served = double(frames.load() - frames_before);
        stop = true;
        server.stop();
        for (std::thread& t : readers)
            t.join();

        state.counters["published_per_s"] = double(i) / seconds;
        state.counters["frames_per_s_per_client"] = clients ? served / seconds / double(clients) : 0;
        state.counters["frames_per_s_served"] = served / seconds;
        report_latency(state, cost_us, true);
    }
}

} // namespace kgbench
