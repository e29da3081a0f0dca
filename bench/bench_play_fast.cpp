// 6. `keyglow-host play --fast` end to end, over a long file: range(0) 0, a multi-track file,
// or 1, the 10 MB single-track file of 2.6 million messages (long_midi_file.h).
//
// The benchmark writes the file with the MIDI writer. The multi-track one: format 1, a tempo
// track and 16 tracks of one channel each, 100,000 notes in all (200,000 messages), each
// channel playing one note at a time, the channels offset against each other so that most
// messages fall on a time of their own. Each iteration runs the keyglow-host binary next to
// this benchmark (../host/keyglow-host from the benchmark's own directory) as a child process,
// `keyglow-host play --fast --quiet FILE`, and times it from the spawn to its exit: loading the
// file, building the agent, playing every message through it on the manual host and tearing
// down. Reported: the messages the child says it delivered, per second of its run.
#include "bench/bench_cases.h"
#include "bench/long_midi_file.h"
#include "host/midi/midi_writer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kgbench {

namespace {

constexpr unsigned channels = 16;
constexpr unsigned notes_per_channel = 100'000 / channels;
constexpr std::uint32_t note_spacing = 120; // ticks: a sixteenth at 480 per quarter
constexpr std::uint32_t note_length = 100;

// Effects: writes the multi-track piece to path.
void write_multi_track_piece(const std::filesystem::path& path)
{
    std::vector<kg_midi::midi_track_t> tracks(1 + channels);
    tracks[0].events.push_back(kg_midi::tempo_event(0, 500'000));
    for (unsigned ch = 0; ch < channels; ++ch) {
        kg_midi::midi_track_t& track = tracks[1 + ch];
        track.events.reserve(2 * notes_per_channel);
        for (unsigned i = 0; i < notes_per_channel; ++i) {
            const std::uint32_t on = i * note_spacing + ch * 7;
            const auto note = static_cast<std::uint8_t>(21 + (i * 7 + ch * 5) % 88);
            const auto status = static_cast<std::uint8_t>(ch);
            track.events.push_back({on, {static_cast<std::uint8_t>(0x90 | status), note, 100}});
            track.events.push_back({on + note_length, {static_cast<std::uint8_t>(0x80 | status), note, 0}});
        }
    }
    kg_midi::write_midi_file(path, tracks);
}

// Effects: runs program with args, its standard output captured.
// Returns: the exit status (-1 when it could not be run) and the output.
int run(const std::string& program, const std::vector<std::string>& args, std::string& output)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return -1;
    }
    char chunk[4096];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns: the number after "MIDI messages delivered: " in output, or 0.
std::uint64_t delivered_in(const std::string& output)
{
    const std::string label = "MIDI messages delivered: ";
    const std::size_t at = output.find(label);
    return at == std::string::npos ? 0 : std::stoull(output.substr(at + label.size()));
}

} // namespace

void play_fast(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / ".." / "host" / "keyglow-host";
    if (!fs::exists(program)) {
        state.SkipWithError(("no keyglow-host at " + program.string()).c_str());
        return;
    }
    const fs::path piece = fs::temp_directory_path() / ("keyglow-bench-" + std::to_string(getpid()) + ".mid");
    const bool long_file = state.range(0) == 1;
    if (long_file)
        write_long_midi_file(piece);
    else
        write_multi_track_piece(piece);
    const std::uint64_t expected = long_file ? long_file_messages : 2ull * channels * notes_per_channel;

    std::uint64_t delivered = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        const int status = run(program.string(), {"play", "--fast", "--quiet", piece.string()}, output);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint64_t n = delivered_in(output);
        if (status != 0 || n != expected) {
            state.SkipWithError(("keyglow-host play failed or delivered " + std::to_string(n) + " of " +
                                 std::to_string(expected) + " messages")
                                    .c_str());
            break;
        }
        delivered += n;
    }
    fs::remove(piece);
    state.counters["msgs_per_s"] = seconds > 0 ? static_cast<double>(delivered) / seconds : 0;
    state.counters["messages"] = static_cast<double>(expected);
}

} // namespace kgbench
