// The fuzz target of `keyglow-host script` on arbitrary text: the scenario parser, the runner, the manual
// host and the agent behind them, the whole path of a scenario.
//
// So that one input cannot run away, an input with a line longer than max_line bytes or with an
// `agent KEYS` line of more than max_keys keys (every wire of such an agent holds a matrix of
// KEYS cells) is refused (not run, not kept), and only the first max_lines lines of an input
// run. Starts need no bound: an event's input buffer takes memory only as data are written
// into it. The sizes beyond these bounds (10,000 sources, an endless line, a line of 64 KiB
// and one byte, no memory left) are regression tests of keyglow-host (tests/badinput). The output goes nowhere: a run
// must merely end without a crash, a leak, a hang or a sanitizer report, and give back every
// non-blocking block it took.
#include "fuzz/fuzz_inputs.h"
#include "fuzz/nb_blocks_check.h"
#include "host/script/scn_runner.h"
#include "kucross/kuc_nbmalloc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::size_t max_line = 4096;
constexpr std::size_t max_lines = 2000;
constexpr std::uint64_t max_keys = 256;

// The first two tokens of a line, as the parser splits them.
struct head_t {
    std::string_view word, first;
};

head_t head_of(std::string_view line)
{
    line = line.substr(0, line.find_first_of("#\n"));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string_view tokens[2];
    std::size_t count = 0, i = 0;
    while (i < line.size() && count < 2) {
        while (i < line.size() && blank(line[i]))
            ++i;
        const std::size_t begin = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        if (i > begin)
            tokens[count++] = line.substr(begin, i - begin);
    }
    return {tokens[0], tokens[1]};
}

// Returns: whether the line is `agent KEYS` with KEYS a decimal number above max_keys.
bool too_many_keys(const head_t& head)
{
    if (head.word != "agent")
        return false;
    std::uint64_t keys = 0;
    for (char c : head.first) {
        if (c < '0' || c > '9')
            return false;
        keys = keys * 10 + unsigned(c - '0');
        if (keys > max_keys)
            return true;
    }
    return false;
}

// A stream that takes every byte and keeps none.
std::FILE* discard()
{
    static std::FILE* out = fopencookie(nullptr, "w",
                                        {nullptr, [](void*, const char*, std::size_t n) -> ssize_t { return ssize_t(n); },
                                         nullptr, nullptr});
    return out;
}

} // namespace

namespace kgfuzz {

result_t script_input(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t end = 0, lines = 0;
    while (end < text.size() && lines < max_lines) {
        const std::size_t eol = text.find('\n', end);
        const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
        const std::string_view line = text.substr(end, next - end);
        if (line.size() > max_line + 1)
            return {-1, {}};
        const head_t head = head_of(line);
        if (too_many_keys(head))
            return {-1, {}};
        end = next;
        ++lines;
    }
    if (end == 0)
        return {};
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), end, "r");
    if (!in)
        return {};
    const std::int64_t blocks_before = kuc::nb_stats().blocks_in_use;
    kg_script::run_script(in, discard());
    std::fclose(in);
    // Every block a run takes must be back at its end.
    return {0, blocks_not_back(blocks_before)};
}

} // namespace kgfuzz
