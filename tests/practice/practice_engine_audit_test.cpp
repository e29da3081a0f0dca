// The practice engine on the fast thread makes no allocation and no blocking call: a long
// practice of a piece (looped passages, wrong keys and hints, chords held one key at a time,
// follow mode's timing, jumps between bars, tempo changes, hands and passages changed, a pause)
// counted with the fast-thread audit's interposed functions (tests/audit/call_audit.h). The
// output is the engine's own side only: a recorder of fixed size.
#include "host/practice/practice_engine.h"
#include "tests/audit/call_audit.h"
#include "tests/practice/test_pieces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

namespace kg_practice {
namespace {

using kg_practice_test::piece_of;
using kg_practice_test::track;

// Counts what the engine asks for, in fixed storage.
class counting_output_t final : public engine_output_t {
public:
    void light(std::uint8_t note, std::uint8_t code) override { lit[note] = code; }
    void to_agent(const std::uint8_t*, std::size_t) override { ++agent; }
    void to_sound(const std::uint8_t*, std::size_t) override { ++sound; }
    void loop_ended(const loop_score_t& s) override
    {
        ++loops;
        right += s.right;
        wrong += s.wrong;
    }
    std::array<std::uint8_t, 128> lit{};
    std::uint64_t agent = 0, sound = 0, loops = 0, right = 0, wrong = 0;
};

// Four bars: chords in the right hand, single notes in the left, a program change and the pedal.
kg_midi::midi_sequence_t four_bars()
{
    std::vector<kg_practice_test::note_spec_t> right, left;
    for (std::uint32_t beat = 0; beat < 16; ++beat) {
        const std::uint8_t root = std::uint8_t(60 + beat % 7);
        for (const std::uint8_t n : {root, std::uint8_t(root + 4), std::uint8_t(root + 7)})
            right.push_back({beat * 480, 400, n});
        left.push_back({beat * 480, 400, std::uint8_t(36 + beat % 12)});
    }
    kg_midi::midi_track_t l = track("LH", 1, left);
    l.events.push_back({0, {0xC1, 4}});
    l.events.push_back({960, {0xB1, 64, 127}});
    l.events.push_back({1920, {0xB1, 64, 0}});
    return piece_of({track("RH", 0, right), l});
}

struct audit_case_t {
    const char* name;
    mode_t mode;
    friend void PrintTo(const audit_case_t& c, std::ostream* os) { *os << c.name; }
};

class practice_engine_audit : public ::testing::TestWithParam<audit_case_t> {};

TEST_P(practice_engine_audit, allocates_nothing_and_never_blocks_on_the_fast_thread)
{
    const kg_midi::midi_sequence_t piece = four_bars();
    const practice_piece_t prepared = prepare_piece(piece, find_hands(piece, {}));
    engine_options_t options;
    options.mode = GetParam().mode;
    options.loop = true;
    options.look_ahead = 3;
    options.tempo_up_percent = 5;
    options.tempo_percent = 80;
    options.play_along_percent = 40;
    practice_engine_t engine(prepared, options);
    counting_output_t out;

    const step_list_t& steps = prepared.steps_of(hands_t::both);
    std::uint64_t now = 0;
    auto press = [&](std::uint8_t status, std::uint8_t note) {
        const std::uint8_t bytes[3] = {status, note, 80};
        engine.input(now, bytes, 3, out);
    };
    kgaudit::reset();
    {
        const kgaudit::measured_section_t measured;
        engine.start(now, out);
        for (int round = 0; round < 40; ++round) {
            for (const step_t& s : steps.steps) {
                // The piece's own time to this step, at most; a wrong key now and then; the
                // chord's notes one at a time, the first let go and struck again.
                const std::uint64_t due = engine.next_due(now);
                now = due == ~std::uint64_t(0) ? now + 7000 : std::max(due, now + 1000);
                engine.advance(now, out);
                if ((s.time_us / 480000 + std::uint64_t(round)) % 5 == 0) {
                    press(0x90, 100);
                    now += 2000;
                    press(0x80, 100);
                }
                for (std::uint32_t i = 0; i < s.count; ++i) {
                    now += 3000;
                    press(0x90, steps.notes[s.first + i].note);
                    if (i == 0) {
                        press(0x80, steps.notes[s.first].note);
                        press(0x90, steps.notes[s.first].note);
                    }
                }
                for (std::uint32_t i = 0; i < s.count; ++i)
                    press(0x80, steps.notes[s.first + i].note);
            }
            using kind_t = engine_command_t::kind_t;
            const engine_command_t commands[] = {
                {kind_t::bar_ahead},       {kind_t::bar_back}, {kind_t::tempo_down},
                {kind_t::pause},           {kind_t::pause},    {kind_t::set_hidden, 1},
                {kind_t::set_hands, 2},    {kind_t::set_hands, 3},
                {kind_t::set_bars, 2, 3},  {kind_t::set_bars, 1, 4}, {kind_t::tempo_up},
            };
            engine.command(commands[std::size_t(round) % std::size(commands)], now, out);
        }
        engine.stop(now, out);
    }
    const kgaudit::snapshot_t calls = kgaudit::snapshot();
    EXPECT_EQ(calls.total(), 0u) << calls.describe();
    EXPECT_GT(out.loops, 5u) << "the passages were played through, again and again";
    EXPECT_GT(out.right, 200u);
    EXPECT_GT(out.wrong, 10u);
    EXPECT_GT(out.agent + out.sound, 1000u);
}

INSTANTIATE_TEST_SUITE_P(modes, practice_engine_audit,
                         ::testing::Values(audit_case_t{"wait", mode_t::wait}, audit_case_t{"follow", mode_t::follow}),
                         [](const ::testing::TestParamInfo<audit_case_t>& info) { return std::string(info.param.name); });

// The audit sees an allocation where there is one: the check above can fail.
TEST(practice_engine_audit_itself, counts_an_allocation_in_a_measured_section)
{
    kgaudit::reset();
    {
        const kgaudit::measured_section_t measured;
        volatile std::vector<int>* v = new std::vector<int>(100);
        delete v;
    }
    EXPECT_GE(kgaudit::snapshot().total(), 2u);
}

} // namespace
} // namespace kg_practice
