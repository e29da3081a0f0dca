// 11. A note's light out: from a MIDI message written to the live input to the DDP packet that
//     shows it, received on loopback, through the whole run of `keyglow-host live`.
//
// An 88-key live player (kg_session::player_t on its inbox, the real-time host with its 1 ms
// clock) runs in the run's loop (kg_run::run_loop, on a consumer thread of its own) with one
// LED output, DDP to a UDP socket on 127.0.0.1 at one LED a key, made as the command line makes
// it (add_led_outputs). The benchmark's thread is the MIDI input thread: it writes note
// messages into the inbox as RtMidi's callback does, at random moments, each toggling one key;
// a receiver thread reads the packets as they arrive. A sample is the time from the write to
// the arrival of the first packet in which that key shows its new state (both ends read the
// monotonic clock). Two streams:
//   isolated:  one message every 25 to 40 ms (random), each key on then off: every change finds
//              the output's previous frame older than 1/fps, so it goes out at once. 400
//              samples.
//   dense:     a message every 250 us for 3 s, keys in turn (a key changes again after 22 ms,
//              more than 1/fps + 1 ms at 60 frames a second): changes come faster than the
//              output may send, so it sends fps frames a second, each change in the next one.
// range(0) is --fps, range(1) 0 = isolated, 1 = dense. Reported: p50, p99 and max of the
// samples in microseconds, the frames a second received while the stream ran, the changes
// that came later than 1/fps + 1 ms (over_bound) or never (missed), and (isolated)
// the process's CPU time while the run sat idle for a second before the stream, in percent of
// one core: what the consumer, output and fast threads cost when nothing plays.
#include "bench/bench_cases.h"
#include "bench/latency_stats.h"
#include "bench/loopback_socket.h"
#include "host/leds/ddp_output.h"
#include "host/leds/output_target.h"
#include "host/run/run_leds.h"
#include "host/run/run_loop.h"
#include "host/run/run_sinks.h"
#include "host/session/midi_inbox.h"
#include "host/session/player.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kgbench {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr unsigned keys = 88;
constexpr std::uint8_t first_note = 21; // the default keyboard's lowest key, A0

std::int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now().time_since_epoch()).count();
}

double process_cpu_seconds()
{
    std::timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One packet as it arrived: when, and which keys it lit.
struct arrival_t {
    std::int64_t time_us = 0;
    std::vector<bool> lit; // by key
};

// A UDP socket on 127.0.0.1 whose thread keeps every DDP frame that arrives. Thread: its own
// reads; arrivals() after stop.
class packet_receiver_t {
public:
    packet_receiver_t()
    {
        arrivals_.reserve(1 << 16);
        thread_ = std::thread([this] { receive(); });
    }
    ~packet_receiver_t() { stop(); }
    const loopback_socket_t& socket() const { return socket_; }
    void stop()
    {
        running_.store(false);
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<arrival_t> arrivals()
    {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }
    void clear()
    {
        const std::lock_guard lock(mutex_);
        arrivals_.clear();
    }

private:
    void receive()
    {
        std::vector<std::uint8_t> packet(2048);
        while (running_.load()) {
            pollfd p{socket_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(socket_.fd(), packet.data(), packet.size(), 0);
            const std::int64_t t = now_us();
            if (n < ssize_t(kg_leds::ddp_header_size + 3 * keys))
                continue;
            arrival_t a{t, std::vector<bool>(keys)};
            for (unsigned k = 0; k < keys; ++k) {
                const std::uint8_t* rgb = &packet[kg_leds::ddp_header_size + 3 * k];
                a.lit[k] = rgb[0] || rgb[1] || rgb[2];
            }
            const std::lock_guard lock(mutex_);
            arrivals_.push_back(std::move(a));
        }
    }

    const loopback_socket_t socket_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<arrival_t> arrivals_;
    std::thread thread_;
};

// A message written to the input: when, which key, and the state it gives the key.
struct change_t {
    std::int64_t time_us = 0;
    unsigned key = 0;
    bool on = false;
};

} // namespace

void note_in_to_packet(benchmark::State& state)
{
    const unsigned fps = unsigned(state.range(0));
    const bool dense = state.range(1) != 0;

    packet_receiver_t receiver;
    kg_session::player_config_t config;
    config.setup.keys = keys;
    config.setup.leds.fps = fps;
    config.setup.leds.outputs = {
        kg_leds::parse_output_target(receiver.socket().ddp_target(), "--out")};
    kg_run::run_sinks_t sinks;
    kg_run::add_led_outputs(sinks, config.setup);
    kg_session::midi_inbox_t inbox(4096);

    std::vector<change_t> changes;
    double idle_cpu_percent = 0;
    std::int64_t stream_from_us = 0, stream_to_us = 0;
    for (auto _ : state) {
        kg_session::player_t player(config, inbox);
        std::atomic<bool> stop{false};
        std::thread consumer([&] { kg_run::run_loop(player, sinks.sinks(), nullptr, [&] { return stop.load(); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the start's frames go out
        const double cpu_before = process_cpu_seconds();
        const auto idle_start = clock_type::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idle_cpu_percent = 100 * (process_cpu_seconds() - cpu_before) /
                           std::chrono::duration<double>(clock_type::now() - idle_start).count();
        receiver.clear();

        std::mt19937 random(12345);
        std::vector<bool> lit(keys, false);
        stream_from_us = now_us();
        const std::size_t count = dense ? 12000 : 400;
        auto next = clock_type::now();
        for (std::size_t i = 0; i < count; ++i) {
            next += dense ? std::chrono::microseconds(250)
                          : std::chrono::microseconds(std::uniform_int_distribution<int>(25000, 40000)(random));
            std::this_thread::sleep_until(next);
            const unsigned key = dense ? unsigned(i % keys) : unsigned(i / 2 % keys);
            lit[key] = !lit[key];
            const std::uint8_t message[3] = {std::uint8_t(lit[key] ? 0x90 : 0x80), std::uint8_t(first_note + key),
                                             std::uint8_t(lit[key] ? 100 : 0)};
            const std::int64_t t = now_us();
            inbox.push(message, 3);
            changes.push_back({t, key, lit[key]});
        }
        stream_to_us = now_us();
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last changes arrive
        stop.store(true);
        consumer.join();
    }
    receiver.stop();

    // Each change's sample: the first packet after it that shows its key in its new state.
    const std::vector<arrival_t> arrivals = receiver.arrivals();
    std::vector<double> samples;
    std::size_t missed = 0, late = 0;
    const double bound_us = 1e6 / fps + 1000;
    std::size_t from = 0;
    for (const change_t& c : changes) {
        while (from < arrivals.size() && arrivals[from].time_us < c.time_us)
            ++from;
        std::size_t i = from;
        while (i < arrivals.size() && arrivals[i].lit[c.key] != c.on)
            ++i;
        if (i == arrivals.size()) {
            ++missed;
            continue;
        }
        samples.push_back(double(arrivals[i].time_us - c.time_us));
        late += samples.back() > bound_us;
    }
    std::size_t frames = 0; // received while the stream ran
    for (const arrival_t& a : arrivals)
        frames += a.time_us >= stream_from_us && a.time_us <= stream_to_us;
    report_latency(state, samples, false);
    state.counters["frames_per_s"] = double(frames) * 1e6 / double(stream_to_us - stream_from_us);
    state.counters["missed"] = double(missed);
    state.counters["over_bound"] = double(late);
    if (!dense)
        state.counters["idle_cpu_pct"] = idle_cpu_percent;
}

} // namespace kgbench
