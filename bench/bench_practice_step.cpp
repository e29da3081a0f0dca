// 12. A practice's step: from the key that completes a chord to the LED frame in which that
//     chord's keys are dark and the next chord's are lit.
//
// The piece: 64 three-note chords in the right hand, one every 40 ms, each 30 ms long, four
// chords of distinct notes in turn, so that a chord's keys are dark once it is played (the one
// after next, dimmed ahead, shares none of them); the left hand plays by itself. Practised in
// wait mode, looped, the right hand, one step ahead dimmed, on 88 keys. A sample presses a
// chord's first two notes, then, timed, its last one; then lets the three go.
//   range(0) = 0, the work: the practice engine (practice_engine.h) and the agent on the manual
//     host, the benchmark's thread being the fast thread: from the engine's taking the last
//     key to the agent's having written the LED blob of the next step (its direct notes set
//     inline). 20,000 samples.
//   range(0) = 1, in real time: the whole input of `keyglow-host practice --port` (practice
//     input.h, its port a stand-in whose inbox the benchmark's thread fills as RtMidi's input
//     thread does) in a real-time player (the threaded host and its 1 ms clock); from the
//     key's write into the inbox to the consumer's taking the frame that shows the step done
//     (wait_for_frames, as the run's loop waits). A chord every 45 ms or a little more (a random
//     part of a millisecond, so that the key falls anywhere between two of the host's ticks),
//     a little slower than the piece, so that the piece waits at each step as it does for a
//     player: 500 samples, the last chord of each pass not timed (its next step comes when the
//     pass has played out). The host's fast thread reads the inbox at its ticks: up to a
//     millisecond of the figure is the wait for the next one.
// Reported: p50, p99, p99.9 and max in microseconds, and the samples over 1 ms (over_1ms).
#include "bench/bench_cases.h"
#include "bench/bench_graph.h"
#include "bench/latency_stats.h"
#include "host/live/port_watch.h"
#include "host/midi/midi_file.h"
#include "host/midi/midi_writer.h"
#include "host/practice/practice_engine.h"
#include "host/practice/practice_input.h"
#include "host/runtime/khost_manual.h"
#include "host/session/player.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kgbench {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr unsigned keys = 88;
constexpr unsigned first_note = 21; // key 1
constexpr unsigned chords = 64;

// The four chords, of distinct notes.
constexpr std::array<std::array<std::uint8_t, 3>, 4> chord_notes{{{60, 64, 67}, {62, 65, 69}, {71, 74, 77}, {72, 76, 79}}};

const std::array<std::uint8_t, 3>& chord(std::size_t step) { return chord_notes[step % chord_notes.size()]; }

// The piece's file, written once into the temporary folder; removed at exit.
class piece_file_t {
public:
    piece_file_t()
        : path_(std::filesystem::temp_directory_path() / ("keyglow-bench-practice-" + std::to_string(::getpid()) + ".mid"))
    {
        kg_midi::midi_track_t right, left;
        right.events.push_back({0, {0xFF, 0x03, 'R', 'H'}});
        left.events.push_back({0, {0xFF, 0x03, 'L', 'H'}});
        for (std::uint32_t k = 0; k < chords; ++k) {
            for (const std::uint8_t n : chord(k)) {
                right.events.push_back({k * 40, {0x90, n, 90}});
                right.events.push_back({k * 40 + 30, {0x80, n, 0}});
            }
            left.events.push_back({k * 40, {0x91, std::uint8_t(36 + k % 12), 70}});
            left.events.push_back({k * 40 + 30, {0x81, std::uint8_t(36 + k % 12), 0}});
        }
        // 480 ticks a quarter of 480 ms: a tick is a millisecond.
        kg_midi::write_midi_file(path_, {{{kg_midi::tempo_event(0, 480000)}}, right, left});
    }
    ~piece_file_t() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

kg_practice::engine_options_t practice_options()
{
    kg_practice::engine_options_t o;
    o.hands = kg_practice::hands_t::right;
    o.loop = true;
    o.look_ahead = 1;
    return o;
}

// The engine's lights through the agent's direct notes, inline on the manual host's driver.
class agent_lights_t final : public kg_practice::engine_output_t {
public:
    explicit agent_lights_t(keyglow_plg::keyglow_t& agent) : agent_(agent) {}
    void light(std::uint8_t note, std::uint8_t code) override { agent_.set_note(note + 1u, code); }
    void to_agent(const std::uint8_t*, std::size_t) override {}
    void to_sound(const std::uint8_t*, std::size_t) override {}
    void loop_ended(const kg_practice::loop_score_t&) override {}

private:
    keyglow_plg::keyglow_t& agent_;
};

// Counts the LED blobs the agent writes. [fast thread]
class blob_count_t final : public khost::blob_observer_t {
public:
    void blob_written(unsigned, const kuw::data_nb_t&) noexcept override { ++blobs; }
    std::uint64_t blobs = 0;
};

void the_work(benchmark::State& state, const piece_file_t& file)
{
    const kg_midi::midi_sequence_t piece = kg_midi::load_midi_file(file.path());
    const kg_practice::practice_piece_t prepared =
        kg_practice::prepare_piece(piece, kg_practice::find_hands(piece, {}));
    const kg_practice::engine_options_t options = practice_options();
    khost::manual_host_t host;
    discard_logger_t quiet;
    kuc::logger_t* previous = kuc::set_thread_logger(&quiet);
    blob_count_t observer;
    std::vector<double> samples;
    {
        agent_graph_t graph(host, keys, &observer);
        keyglow_plg::keyglow_t& agent = graph.agent();
        // As the practice's input does before anything is lit: its colours enabled, and every
        // note's entries made in the agent while the master enable is off.
        for (const unsigned code : {options.codes.now[0], options.codes.ahead[0], options.codes.wrong, options.codes.hint})
            agent.set_enable_direct_notes_for_color(code, true);
        agent.set_enable(false);
        for (unsigned note = 1; note <= 128; ++note) {
            agent.set_note(note, options.codes.hint);
            agent.set_note(note, 0);
        }
        agent.set_enable(true);
        graph.open_event();
        agent_lights_t lights(agent);
        kg_practice::practice_engine_t engine(prepared, options);
        std::uint64_t now = 0;
        engine.start(now, lights);
        for (auto _ : state) {
            for (std::size_t step = 0; step < 20000; ++step) {
                const auto& notes = chord(step % chords);
                auto send = [&](std::uint8_t status, std::uint8_t note) {
                    const std::uint8_t bytes[3] = {status, note, 80};
                    engine.input(now, bytes, 3, lights);
                };
                now += 1000;
                send(0x90, notes[0]);
                send(0x90, notes[1]);
                const std::uint64_t blobs = observer.blobs;
                const auto t0 = clock_type::now();
                send(0x90, notes[2]);
                const auto t1 = clock_type::now();
                if (observer.blobs == blobs)
                    throw std::logic_error("the chord's last key lit nothing");
                samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                for (const std::uint8_t n : notes)
                    send(0x80, n);
                engine.advance(now += 1000, lights);
            }
        }
    }
    kuc::set_thread_logger(previous);
    report_latency(state, samples, true);
    state.counters["over_1ms"] = double(std::count_if(samples.begin(), samples.end(), [](double us) { return us > 1000; }));
}

// A port that is always there, whose inbox the benchmark fills.
class bench_ports_t final : public kg_live::input_ports_t {
public:
    explicit bench_ports_t(kg_session::midi_inbox_t*& inbox) : inbox_(inbox) {}
    kg_live::port_scan_t scan() override
    {
        kg_live::port_scan_t scan;
        scan.any_system = true;
        scan.systems = {"BENCH"};
        scan.ports.push_back({0, "BENCH", 0, "bench keyboard"});
        return scan;
    }
    class input_t final : public kg_live::open_input_t {
    public:
        void close() noexcept override {}
        std::uint64_t errors() const noexcept override { return 0; }
        std::uint64_t notes() const noexcept override { return 0; }
        std::uint16_t channels() const noexcept override { return 1; }
        std::int64_t first_ns() const noexcept override { return 0; }
    };
    std::unique_ptr<kg_live::open_input_t> open(const kg_live::midi_port_t&, kg_session::midi_inbox_t& inbox) override
    {
        inbox_ = &inbox;
        return std::make_unique<input_t>();
    }

private:
    kg_session::midi_inbox_t*& inbox_;
};

void in_real_time(benchmark::State& state, const piece_file_t& file)
{
    kg_session::midi_inbox_t* inbox = nullptr;
    kg_practice::practice_request_t request;
    request.piece_path = file.path().string();
    request.engine = practice_options();
    request.keys = false;
    request.ports = [&inbox] { return std::make_unique<bench_ports_t>(inbox); };
    for (auto* colour : {&request.right_colour, &request.left_colour, &request.wrong_colour, &request.hint_colour})
        colour->label = "colour";
    kg_practice::practice_input_t input(std::move(request));
    kg_setup::setup_t setup;
    input.prepare(setup, [](std::string_view) {});
    if (!inbox)
        throw std::logic_error("the bench port did not open");
    kg_session::player_config_t config;
    config.setup = setup;
    const std::unique_ptr<kg_session::player_t> player = input.make_player(config);
    player->start();

    std::vector<double> samples;
    std::vector<kg_frames::led_frame_t> frames;
    const unsigned now_code = setup.channel_colour[1]; // the right hand's colour lights its channel
    auto lit = [&](const kg_frames::led_frame_t& f, std::uint8_t note) { return f.matrix[note - first_note]; };
    auto chord_due = clock_type::now();
    std::mt19937 random(12);
    std::uniform_int_distribution<int> phase(0, 999);
    for (auto _ : state) {
        for (std::size_t step = 0; samples.size() < 500; ++step) {
            const auto& notes = chord(step % chords);
            const auto& next = chord((step + 1) % chords);
            for (int i = 0; i < 2; ++i) {
                const std::uint8_t on[3] = {0x90, notes[std::size_t(i)], 80};
                inbox->push(on, 3);
            }
            chord_due += std::chrono::microseconds(45000 + phase(random));
            std::this_thread::sleep_until(chord_due);
            frames.clear();
            player->take_frames(frames);
            const std::uint8_t last[3] = {0x90, notes[2], 80};
            const auto t0 = clock_type::now();
            inbox->push(last, 3);
            for (bool done = false; !done;) {
                player->wait_for_frames(clock_type::now() + std::chrono::milliseconds(100));
                frames.clear();
                player->take_frames(frames);
                if (clock_type::now() - t0 > std::chrono::seconds(1))
                    throw std::logic_error("the step was not seen done");
                for (const kg_frames::led_frame_t& f : frames)
                    done = done || (lit(f, notes[0]) == 0 && lit(f, notes[1]) == 0 && lit(f, notes[2]) == 0 &&
                                    lit(f, next[0]) == now_code && lit(f, next[1]) == now_code &&
                                    lit(f, next[2]) == now_code);
            }
            if (step % chords != chords - 1)
                samples.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
            else
                chord_due = clock_type::now();
            for (const std::uint8_t n : notes) {
                const std::uint8_t off[3] = {0x80, n, 0};
                inbox->push(off, 3);
            }
        }
    }
    player->stop_early();
    while (!player->finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    player->finish();
    input.finish();
    report_latency(state, samples, true);
    state.counters["over_1ms"] = double(std::count_if(samples.begin(), samples.end(), [](double us) { return us > 1000; }));
}

} // namespace

void practice_step(benchmark::State& state)
{
    static const piece_file_t file;
    if (state.range(0) == 0)
        the_work(state, file);
    else
        in_real_time(state, file);
}

} // namespace kgbench
