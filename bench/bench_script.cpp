// 8. `keyglow-host script` end to end, over a scenario made from a multi-track piece.
//
// The benchmark writes the scenario that a multi-track MIDI file becomes when it is played
// the way `keyglow-host play` plays it: an agent of 88 keys with every key mapped to its note
// and the 16 channels given colours, one source that carries the whole piece, and 16 tracks
// of one channel each, merged in time order, each playing one note at a time at random notes,
// velocities and lengths on a 25 ms grid, so that many messages share a time; a `tick` follows
// the messages of every time. That is 41,344 note messages and 24,971 ticks, 66,423 lines in,
// and 205,815 lines out (40,434 of them LED blobs of 88 cells). Each iteration runs the
// keyglow-host binary next to this benchmark (../host/keyglow-host from the benchmark's own
// directory; the environment variable KEYGLOW_BENCH_HOST names another one, an older build
// for a comparison, say) as a child process, `keyglow-host script FILE`, its standard output
// a pipe of 1 MiB that the benchmark reads, and times it from the spawn to its exit. Reported: the
// scenario's lines run per second of the child's run.
#include "bench/bench_cases.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kgbench {

namespace {

constexpr unsigned tracks = 16;
constexpr unsigned notes_per_track = 1292;
constexpr std::uint32_t grid = 25; // ms

// A small linear congruential generator, so that every run writes the same piece.
class random_t {
public:
    std::uint32_t below(std::uint32_t n)
    {
        state_ = (state_ * 1103515245u + 12345u) % (1u << 31);
        return state_ % n;
    }

private:
    std::uint64_t state_ = 12345;
};

std::string hex_byte(unsigned value)
{
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[(value >> 4) & 0xf], digits[value & 0xf]};
}

// Effects: writes the scenario to path. Returns: its number of lines.
std::uint64_t write_scenario(const std::filesystem::path& path)
{
    std::vector<std::string> lines = {"agent 88"};
    for (unsigned key = 1; key <= 88; ++key) // key 1 is MIDI note 21 (stored as 22)
        lines.push_back("set_note_for_key " + std::to_string(key) + " " + std::to_string(key + 21) + " 0");
    for (unsigned channel = 1; channel <= 16; ++channel) // the colours that show by default
        lines.push_back("set_channel_color " + std::to_string(channel) + " " + std::to_string(1 + (channel - 1) % 3));
    lines.push_back("open play");
    lines.push_back("start play 1 0");

    random_t random;
    std::map<std::uint32_t, std::vector<std::string>> at; // the messages of each time, in order
    for (unsigned track = 0; track < tracks; ++track) {
        std::uint32_t time = grid * random.below(20);
        for (unsigned i = 0; i < notes_per_track; ++i) {
            time += grid * (1 + random.below(56));
            const unsigned note = 21 + random.below(88);
            const std::uint32_t length = grid * (1 + random.below(15));
            const unsigned velocity = 1 + random.below(126);
            at[time].push_back("midi play " + std::to_string(time) + " " + hex_byte(0x90 | track) + " " + hex_byte(note) +
                               " " + hex_byte(velocity));
            at[time + length].push_back("midi play " + std::to_string(time + length) + " " + hex_byte(0x80 | track) + " " +
                                        hex_byte(note) + " 00");
        }
    }
    for (const auto& [time, messages] : at) {
        lines.insert(lines.end(), messages.begin(), messages.end());
        lines.push_back("tick " + std::to_string(time));
    }
    lines.push_back("end play " + std::to_string(at.rbegin()->first + 1));

    std::ofstream out(path);
    for (const std::string& line : lines)
        out << line << '\n';
    return lines.size();
}

// Effects: runs program with args, its standard output read from a pipe.
// Returns: the exit status (-1 when it could not be run); lines: the lines it printed.
int run(const std::string& program, const std::vector<std::string>& args, std::uint64_t& lines)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    // A pipe of 1 MiB (where the system allows it), so that the child seldom waits for the
    // benchmark to drain it.
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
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
    lines = 0;
    static char chunk[1 << 16];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
        const char* const end = chunk + n;
        for (const char* p = chunk; (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))); ++p)
            ++lines;
    }
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void script_run(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const char* other = std::getenv("KEYGLOW_BENCH_HOST");
    const fs::path program =
        other ? fs::path(other) : fs::read_symlink("/proc/self/exe").parent_path() / ".." / "host" / "keyglow-host";
    if (!fs::exists(program)) {
        state.SkipWithError(("no keyglow-host at " + program.string()).c_str());
        return;
    }
    const fs::path scenario = fs::temp_directory_path() / ("keyglow-bench-" + std::to_string(getpid()) + ".scn");
    const std::uint64_t lines_in = write_scenario(scenario);
    constexpr std::uint64_t expected_out = 205'815;

    double seconds = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        std::uint64_t lines_out = 0;
        const auto start = std::chrono::steady_clock::now();
        const int status = run(program.string(), {"script", scenario.string()}, lines_out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0 || lines_out != expected_out) {
            state.SkipWithError(("keyglow-host script failed or printed " + std::to_string(lines_out) + " of " +
                                 std::to_string(expected_out) + " lines")
                                    .c_str());
            break;
        }
        ++runs;
    }
    fs::remove(scenario);
    state.counters["lines_per_s"] = seconds > 0 ? static_cast<double>(runs * lines_in) / seconds : 0;
    state.counters["lines_in"] = static_cast<double>(lines_in);
    state.counters["lines_out"] = static_cast<double>(expected_out);
}

} // namespace kgbench
