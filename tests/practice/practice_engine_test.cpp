// The practice engine, driven as the fast thread drives it: small pieces that the MIDI writer
// makes (one tick a millisecond, 4/4, so a bar is 1920 ms), a script of what the player plays
// and when, and after each step of it the keys lit, the messages the agent and the sound
// output got, the engine's status and the scores of its passages, all worked out by hand from
// the rules in practice_engine.h.
#include "host/practice/practice_engine.h"
#include "tests/practice/test_pieces.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kg_practice {
namespace {

using kg_midi::midi_track_t;
using kg_midi::track_event_t;
using kg_practice_test::piece_of;
using kg_practice_test::track;
using lit_t = std::map<unsigned, unsigned>; // note -> code, the lit ones

// The default light codes.
constexpr unsigned R = 12, L = 5, r = 18, l = 19, W = 1, H = 17;

// A message as the engine sent it, at a host time in milliseconds.
struct sent_t {
    std::uint64_t ms;
    std::vector<unsigned> bytes;
    friend bool operator==(const sent_t&, const sent_t&) = default;
    friend void PrintTo(const sent_t& s, std::ostream* os)
    {
        *os << s.ms << "ms[";
        for (unsigned b : s.bytes)
            *os << " " << std::hex << b << std::dec;
        *os << " ]";
    }
};

// The figures of a score that the cases check.
struct score_row_t {
    unsigned loop, tempo;
    std::uint32_t played, right, wrong, missed;
    bool complete;
    std::uint64_t time_ms;
    friend bool operator==(const score_row_t&, const score_row_t&) = default;
    friend void PrintTo(const score_row_t& s, std::ostream* os)
    {
        *os << "loop " << s.loop << " tempo " << s.tempo << " played " << s.played << " right " << s.right
            << " wrong " << s.wrong << " missed " << s.missed << (s.complete ? " complete " : " stopped ")
            << s.time_ms << "ms";
    }
};

class recorder_t final : public engine_output_t {
public:
    std::uint64_t now_ms = 0;
    std::array<std::uint8_t, 128> lit{};
    std::vector<sent_t> agent, sound;
    std::vector<loop_score_t> scores;

    void light(std::uint8_t note, std::uint8_t code) override { lit[note] = code; }
    void to_agent(const std::uint8_t* b, std::size_t n) override { agent.push_back({now_ms, {b, b + n}}); }
    void to_sound(const std::uint8_t* b, std::size_t n) override { sound.push_back({now_ms, {b, b + n}}); }
    void loop_ended(const loop_score_t& s) override { scores.push_back(s); }

    lit_t lit_map() const
    {
        lit_t m;
        for (unsigned n = 0; n < 128; ++n)
            if (lit[n])
                m[n] = lit[n];
        return m;
    }
};

// What the engine's status says, of what the cases check.
struct status_row_t {
    unsigned tempo;
    std::size_t bar;
    bool paused, waiting, loop, finished;
    friend bool operator==(const status_row_t&, const status_row_t&) = default;
    friend void PrintTo(const status_row_t& s, std::ostream* os)
    {
        *os << "tempo " << s.tempo << " bar " << s.bar << (s.paused ? " paused" : "") << (s.waiting ? " waiting" : "")
            << (s.loop ? " loop" : "") << (s.finished ? " finished" : "");
    }
};

// One line of a script: at ms, the player presses or releases a key, a command comes, or the
// test looks at the lights or the status, or the practice stops.
struct event_t {
    enum class kind_t { on, off, command, look, status, stop } kind;
    std::uint64_t ms;
    std::uint8_t note = 0;
    lit_t lit = {};
    engine_command_t command = {};
    status_row_t status = {};
};

event_t on(std::uint64_t ms, std::uint8_t note) { return {event_t::kind_t::on, ms, note}; }
event_t off(std::uint64_t ms, std::uint8_t note) { return {event_t::kind_t::off, ms, note}; }
event_t look(std::uint64_t ms, lit_t lit) { return {event_t::kind_t::look, ms, 0, std::move(lit)}; }
event_t key(std::uint64_t ms, engine_command_t::kind_t kind, std::uint32_t value = 0, std::uint32_t value2 = 0)
{
    return {event_t::kind_t::command, ms, 0, {}, {kind, value, value2}};
}
event_t status(std::uint64_t ms, status_row_t s) { return {event_t::kind_t::status, ms, 0, {}, {}, s}; }
event_t stop(std::uint64_t ms) { return {event_t::kind_t::stop, ms}; }

struct engine_case_t {
    const char* name;
    std::vector<midi_track_t> tracks;
    hand_request_t hands;
    engine_options_t options;
    std::vector<event_t> script;
    std::vector<score_row_t> scores;
    std::vector<sent_t> agent = {};
    std::vector<sent_t> sound = {};
    bool check_sound = false;

    friend void PrintTo(const engine_case_t& c, std::ostream* os) { *os << c.name; }
};

engine_options_t options(hands_t hands, unsigned look_ahead, mode_t mode = mode_t::wait)
{
    engine_options_t o;
    o.hands = hands;
    o.look_ahead = look_ahead;
    o.mode = mode;
    return o;
}

engine_options_t with(engine_options_t o, auto&& change)
{
    change(o);
    return o;
}

class practice_engine_cases : public ::testing::TestWithParam<engine_case_t> {};

TEST_P(practice_engine_cases, lights_sounds_and_scores_what_the_player_plays)
{
    const engine_case_t& c = GetParam();
    const kg_midi::midi_sequence_t piece = piece_of(c.tracks);
    const practice_piece_t prepared = prepare_piece(piece, find_hands(piece, c.hands));
    practice_engine_t engine(prepared, c.options);
    recorder_t out;
    engine.start(0, out);
    for (const event_t& e : c.script) {
        SCOPED_TRACE("at " + std::to_string(e.ms) + " ms");
        out.now_ms = e.ms;
        const std::uint64_t now = e.ms * 1000;
        const std::uint8_t on_bytes[3] = {0x90, e.note, 90}, off_bytes[3] = {0x80, e.note, 0};
        switch (e.kind) {
        case event_t::kind_t::on:
            engine.input(now, on_bytes, 3, out);
            break;
        case event_t::kind_t::off:
            engine.input(now, off_bytes, 3, out);
            break;
        case event_t::kind_t::command:
            engine.command(e.command, now, out);
            break;
        case event_t::kind_t::look:
            engine.advance(now, out);
            EXPECT_EQ(out.lit_map(), e.lit);
            break;
        case event_t::kind_t::status: {
            engine.advance(now, out);
            const engine_status_t s = engine.status(now);
            EXPECT_EQ((status_row_t{s.tempo_percent, s.bar, s.paused, s.waiting, s.loop, s.finished}), e.status);
            break;
        }
        case event_t::kind_t::stop:
            engine.stop(now, out);
            EXPECT_TRUE(engine.finished());
            EXPECT_EQ(out.lit_map(), lit_t{}) << "every light put back";
            break;
        }
    }
    std::vector<score_row_t> scores;
    for (const loop_score_t& s : out.scores)
        scores.push_back({s.loop, s.tempo_percent, s.steps_played, s.right, s.wrong, s.missed, s.complete,
                          s.time_us / 1000});
    EXPECT_EQ(scores, c.scores);
    EXPECT_EQ(out.agent, c.agent);
    if (c.check_sound) {
        EXPECT_EQ(out.sound, c.sound);
    }
}

const engine_case_t engine_cases[] = {
    // A chord held one key at a time: C4 pressed and released alone leaves the chord lit, E4 and
    // G4 with it still not; C4 again holds all three. The left hand's C3 waits for the chord,
    // sounding (and lit, on the left's light channel) when it is played; its end waits at the
    // next step, which the piece reaches at 1300 ms and waits at until 2100 ms.
    {"a_chord_held_one_key_at_a_time",
     {track("Right hand", 0, {{0, 500, 60}, {0, 500, 64}, {0, 500, 67}, {1000, 500, 62}}),
      track("Left hand", 0, {{0, 1000, 48}})},
     {},
     options(hands_t::right, 1),
     {look(0, {{60, R}, {64, R}, {67, R}, {62, r}}),
      on(100, 60), off(150, 60), look(160, {{60, R}, {64, R}, {67, R}, {62, r}}),
      on(200, 64), on(250, 67), look(260, {{60, R}, {64, R}, {67, R}, {62, r}}),
      on(300, 60), look(300, {{62, R}}),
      status(1200, {100, 1, false, false, false, false}),
      status(1500, {100, 1, false, true, false, false}),
      look(1500, {{62, R}}),
      on(2100, 62), look(2100, {}),
      status(2599, {100, 1, false, false, false, false}),
      status(2600, {100, 1, false, false, false, true}),
      stop(3000)},
     {{1, 100, 2, 4, 0, 0, true, 2600}},
     {{300, {0x91, 48, 100}}, {2100, {0x81, 48, 0}}}},

    // A wrong key, then the right ones: the wrong key is red while held, and the chord is hinted
    // until it is played.
    {"a_wrong_key_then_the_right_ones",
     {track("RH", 0, {{0, 500, 60}}), track("LH", 0, {{0, 500, 48}})},
     {},
     options(hands_t::both, 1),
     {look(0, {{48, L}, {60, R}}),
      on(100, 61), look(100, {{48, H}, {60, H}, {61, W}}),
      off(200, 61), look(200, {{48, H}, {60, H}}),
      on(300, 60), look(300, {{48, H}, {60, H}}),
      on(350, 48), look(350, {}),
      status(850, {100, 1, false, false, false, true})},
     {{1, 100, 1, 2, 1, 0, true, 850}}},

    // A loop with a mistake at half tempo, then a clean one, after which the tempo rises by 10;
    // the third loop, stopped after its first step, is scored as stopped.
    {"a_loop_with_a_mistake_then_a_clean_one_raises_the_tempo",
     {track("RH", 0, {{0, 960, 60}, {1920, 1920, 64}}), track("LH", 0, {{0, 3840, 48}})},
     {},
     with(options(hands_t::right, 0), [](engine_options_t& o) {
         o.loop = true;
         o.tempo_percent = 50;
         o.tempo_up_percent = 10;
     }),
     {on(100, 61), off(150, 61), on(200, 60), off(300, 60),
      status(4039, {50, 1, false, false, true, false}),
      status(4040, {50, 2, false, true, true, false}),
      on(4100, 64), off(4200, 64),
      look(7939, {}), look(7940, {{60, R}}),
      on(8000, 60), off(8100, 60), on(11900, 64), off(12000, 64),
      status(15740, {60, 1, false, true, true, false}),
      on(15800, 60), off(15900, 60),
      status(19000, {60, 2, false, true, true, false}),
      stop(19000)},
     {{1, 50, 2, 2, 1, 0, true, 7940}, {2, 50, 2, 2, 0, 0, true, 7800}, {3, 60, 1, 1, 0, 0, false, 3260}},
     {{200, {0x91, 48, 100}}, {7940, {0x81, 48, 0}}, {8000, {0x91, 48, 100}}, {15740, {0x81, 48, 0}},
      {15800, {0x91, 48, 100}}, {19000, {0x81, 48, 0}}}},

    // Hidden: the right hand's keys are dark until a wrong key hints them.
    {"a_hidden_hand_shows_only_as_a_hint",
     {track("Piano R", 0, {{0, 400, 60}, {500, 400, 64}}), track("Piano L", 0, {{0, 900, 48}})},
     {},
     with(options(hands_t::right, 1), [](engine_options_t& o) { o.hidden = hands_t::right; }),
     {look(0, {}), on(100, 62), look(100, {{60, H}, {62, W}}), off(150, 62), look(150, {{60, H}}),
      on(200, 60), look(200, {}), stop(300)},
     {{1, 100, 1, 1, 1, 0, false, 300}},
     {{200, {0x91, 48, 100}}, {300, {0x81, 48, 0}}}},

    // Looking two steps ahead: the nearer step dims over the farther, the step to play over both.
    {"look_ahead_dims_the_nearer_step_over_the_farther",
     {track("Treble", 0, {{0, 400, 60}, {500, 400, 62}, {1000, 400, 60}, {1500, 400, 64}}),
      track("Bass", 0, {{0, 100, 36}})},
     {},
     options(hands_t::right, 2),
     {look(0, {{60, R}, {62, r}}), on(100, 60), look(100, {{60, r}, {62, R}, {64, r}}), off(150, 60), on(200, 62),
      look(200, {{60, R}, {64, r}})},
     {},
     {{100, {0x91, 36, 100}}, {200, {0x81, 36, 0}}}},

    // A piece in one track split at C4: the left hand practised, the right playing by itself on
    // light channel 0 and sounding; with play-along, the left hand's notes sound at half their
    // velocity. Everything of the chord waits for the player.
    {"one_track_split_the_left_hand_practised_the_right_playing_along",
     {track("Piano", 0, {{0, 500, 48}, {0, 500, 72}, {500, 500, 50}})},
     {std::nullopt, std::nullopt, 60},
     with(options(hands_t::left, 1), [](engine_options_t& o) { o.play_along_percent = 50; }),
     {look(0, {{48, L}, {50, l}}), on(100, 48), look(100, {{50, L}}), stop(150)},
     {{1, 100, 1, 1, 0, 0, false, 150}},
     {{100, {0x90, 72, 100}}, {150, {0x80, 72, 0}}},
     {{100, {0x90, 48, 50}}, {100, {0x90, 72, 100}}, {150, {0x80, 48, 0}}, {150, {0x80, 72, 0}}},
     true},

    // Follow mode keeps time: each step is lit at its time and played within 150 ms of it; one
    // 20 ms late, one 20 ms early (struck before its time: it is not lit then), one 40 ms late,
    // and the last missed.
    {"follow_mode_keeps_time_and_scores_the_timing",
     {track("RH", 0, {{0, 200, 60}, {500, 200, 62}, {1000, 200, 64}, {1500, 200, 65}}),
      track("LH", 0, {{0, 100, 36}})},
     {},
     options(hands_t::right, 1, mode_t::follow),
     {look(0, {{60, R}, {62, r}}), on(20, 60), look(20, {{62, r}}), off(100, 60),
      on(480, 62), look(490, {}), look(500, {{64, r}}), off(520, 62),
      look(1000, {{64, R}, {65, r}}), on(1040, 64), off(1100, 64),
      look(1500, {{65, R}}), look(1651, {}),
      status(1700, {100, 1, false, false, false, true})},
     {{1, 100, 4, 3, 0, 1, true, 1700}},
     {{0, {0x91, 36, 100}}, {100, {0x81, 36, 0}}}},

    // The keys: a bar ahead and back, the tempo up and down, a pause in which keys do nothing,
    // the loop toggled, and q. The 200 ms paused are not time taken.
    {"the_keys_move_a_bar_change_the_tempo_pause_loop_and_quit",
     {track("RH", 0, {{0, 400, 60}, {1920, 400, 62}, {3840, 400, 64}}), track("LH", 0, {{0, 100, 36}})},
     {},
     options(hands_t::right, 0),
     {key(100, engine_command_t::kind_t::bar_ahead), look(100, {{62, R}}),
      status(100, {100, 2, false, true, false, false}),
      key(200, engine_command_t::kind_t::bar_back), look(200, {{60, R}}),
      key(300, engine_command_t::kind_t::tempo_up), key(310, engine_command_t::kind_t::tempo_down),
      key(320, engine_command_t::kind_t::tempo_down), status(320, {95, 1, false, true, false, false}),
      key(400, engine_command_t::kind_t::pause), on(500, 60), look(500, {{60, R}}), off(550, 60),
      key(600, engine_command_t::kind_t::pause), key(610, engine_command_t::kind_t::loop),
      status(610, {95, 1, false, true, true, false}),
      on(700, 60), look(700, {{62, R}}),
      key(800, engine_command_t::kind_t::quit), status(800, {95, 1, false, false, true, true})},
     {{1, 95, 1, 1, 0, 0, false, 600}},
     {{700, {0x91, 36, 100}}, {800, {0x81, 36, 0}}}},

    // Time taken is time practised: the first passage's 2000 ms pause (from 300 ms, the piece
    // at 200 ms, reaching its second step at 3100 ms) is left out of it, and so is the second
    // passage's, under way when the practice stops.
    {"a_pause_is_no_time_taken",
     {track("RH", 0, {{0, 400, 60}, {1000, 400, 62}}), track("LH", 0, {{0, 100, 36}})},
     {},
     with(options(hands_t::right, 0), [](engine_options_t& o) { o.loop = true; }),
     {on(100, 60), off(150, 60), look(200, {{62, R}}), key(300, engine_command_t::kind_t::pause),
      status(2200, {100, 1, true, false, true, false}), key(2300, engine_command_t::kind_t::pause),
      status(3100, {100, 1, false, true, true, false}), on(3200, 62), off(3300, 62),
      status(3600, {100, 1, false, true, true, false}), on(3700, 60), key(3750, engine_command_t::kind_t::set_paused, 1), stop(5000)},
     {{1, 100, 2, 2, 0, 0, true, 1600}, {2, 100, 1, 1, 0, 0, false, 150}},
     {{100, {0x91, 36, 100}}, {200, {0x81, 36, 0}}, {3700, {0x91, 36, 100}}, {5000, {0x81, 36, 0}}}},

    // Other bars from a page: the passage under way, a step played, is scored as stopped before
    // bar 2 alone is practised; before anything is played, a passage restarted (at 50 ms) is
    // not scored.
    {"other_bars_score_the_passage_under_way_as_stopped",
     {track("RH", 0, {{0, 400, 60}, {1920, 400, 62}, {3840, 400, 64}}), track("LH", 0, {{0, 100, 36}})},
     {},
     options(hands_t::right, 0),
     {key(50, engine_command_t::kind_t::set_bars, 1, 3), on(100, 60),
      key(200, engine_command_t::kind_t::set_bars, 2, 2), look(200, {{62, R}}),
      on(300, 62), status(2219, {100, 2, false, false, false, false}),
      status(2220, {100, 3, false, false, false, true})},
     {{1, 100, 1, 1, 0, 0, false, 150}, {2, 100, 1, 1, 0, 0, true, 2020}},
     {{100, {0x91, 36, 100}}, {200, {0x81, 36, 0}}}},

    // Other hands: the right hand's passage, its first step played, is scored as stopped, and
    // both hands start again at the start of the bar under way (bar 2), the left's notes now
    // the player's and no longer the agent's.
    {"other_hands_score_the_passage_under_way_and_start_at_this_bar",
     {track("RH", 0, {{0, 400, 60}, {1920, 400, 62}, {3840, 400, 64}}),
      track("LH", 0, {{0, 400, 48}, {1920, 400, 50}, {3840, 400, 52}})},
     {},
     options(hands_t::right, 0),
     {on(100, 60), look(500, {{62, R}}), key(2100, engine_command_t::kind_t::set_hands, 3),
      look(2100, {{50, L}, {62, R}}), on(2200, 62), on(2250, 50), on(4200, 64), on(4210, 52),
      status(4610, {100, 3, false, false, false, true})},
     {{1, 100, 1, 1, 0, 0, false, 2100}, {2, 100, 2, 4, 0, 0, true, 2510}},
     {{100, {0x91, 48, 100}}, {500, {0x81, 48, 0}}}},

    // A page sets the pause and the loop outright: the same setting twice changes nothing
    // (where the keys' toggles would undo it).
    {"a_page_sets_the_pause_and_the_loop_outright",
     {track("RH", 0, {{0, 400, 60}, {1920, 400, 62}}), track("LH", 0, {{0, 100, 36}})},
     {},
     options(hands_t::right, 0),
     {key(100, engine_command_t::kind_t::set_paused, 1), key(150, engine_command_t::kind_t::set_paused, 1),
      status(150, {100, 1, true, true, false, false}),
      key(200, engine_command_t::kind_t::set_paused, 0), status(200, {100, 1, false, true, false, false}),
      key(300, engine_command_t::kind_t::set_loop, 1), key(310, engine_command_t::kind_t::set_loop, 1),
      status(310, {100, 1, false, true, true, false}),
      key(400, engine_command_t::kind_t::set_loop, 0), status(400, {100, 1, false, true, false, false}),
      stop(500)},
     {}},
};

INSTANTIATE_TEST_SUITE_P(engine, practice_engine_cases, ::testing::ValuesIn(engine_cases),
                         [](const ::testing::TestParamInfo<engine_case_t>& info) { return std::string(info.param.name); });

// The passage of --bars: only its steps, and the program and controllers in force at its start
// sent before it plays.
TEST(practice_engine, plays_a_passage_of_bars_with_the_instrument_as_it_stands_there)
{
    midi_track_t right = track("RH", 0, {{0, 400, 60}, {1920, 400, 62}, {3840, 400, 64}});
    midi_track_t left = track("LH", 1, {{0, 100, 36}, {1920, 100, 38}});
    left.events.insert(left.events.begin() + 1, {{0, {0xC1, 5}}, {10, {0xB1, 64, 127}}});
    const kg_midi::midi_sequence_t piece = piece_of({right, left});
    const practice_piece_t prepared = prepare_piece(piece, find_hands(piece, {}));
    engine_options_t o = options(hands_t::right, 1);
    o.bars = {2, 2};
    practice_engine_t engine(prepared, o);
    recorder_t out;
    engine.start(0, out);
    EXPECT_EQ(out.lit_map(), (lit_t{{62, R}}));
    EXPECT_EQ(out.sound, (std::vector<sent_t>{{0, {0xC1, 5}}, {0, {0xB1, 64, 127}}}));
    const std::uint8_t d[3] = {0x90, 62, 80};
    engine.input(1000, d, 3, out);
    EXPECT_EQ(out.lit_map(), lit_t{});
    engine.advance(1921000, out); // the passage ends where bar 3 starts
    ASSERT_EQ(out.scores.size(), 1u);
    EXPECT_EQ(out.scores[0].bars, (bar_range_t{2, 2}));
    EXPECT_EQ(out.scores[0].steps, 1u);
    EXPECT_TRUE(out.scores[0].complete);
    EXPECT_TRUE(engine.finished());
}

// In follow mode without a player, next_due takes the piece from one thing to the next to its
// end, every note missed: the drive of a run played as fast as possible.
TEST(practice_engine, next_due_drives_a_piece_to_its_end)
{
    const kg_midi::midi_sequence_t piece =
        piece_of({track("RH", 0, {{0, 200, 60}, {500, 200, 62}, {1000, 200, 64}}), track("LH", 0, {{250, 100, 36}})});
    const practice_piece_t prepared = prepare_piece(piece, find_hands(piece, {}));
    practice_engine_t engine(prepared, options(hands_t::right, 1, mode_t::follow));
    recorder_t out;
    engine.start(0, out);
    std::vector<std::uint64_t> dues;
    for (std::uint64_t now = 0; !engine.finished() && dues.size() < 100;) {
        const std::uint64_t due = engine.next_due(now);
        ASSERT_GE(due, now);
        ASSERT_NE(due, std::numeric_limits<std::uint64_t>::max());
        now = due == now ? now + 1 : due;
        dues.push_back(now / 1000);
        engine.advance(now, out);
    }
    EXPECT_TRUE(engine.finished());
    ASSERT_EQ(out.scores.size(), 1u);
    EXPECT_EQ(out.scores[0].missed, 3u);
    EXPECT_EQ(out.scores[0].time_us, 1200000u);
    EXPECT_LT(dues.size(), 30u) << "a due time for each change, not a tick each millisecond";
}

// In wait mode nothing but the player moves the piece on from a step.
TEST(practice_engine, waits_at_a_step_for_the_player_alone)
{
    const kg_midi::midi_sequence_t piece = piece_of({track("RH", 0, {{500, 200, 60}}), track("LH", 0, {{0, 100, 36}})});
    const practice_piece_t prepared = prepare_piece(piece, find_hands(piece, {}));
    practice_engine_t engine(prepared, options(hands_t::right, 1));
    recorder_t out;
    engine.start(0, out);
    EXPECT_EQ(engine.next_due(0), 100000u) << "the left hand's note off (its note on went out at the start)";
    engine.advance(100000, out);
    EXPECT_EQ(engine.next_due(100000), 500000u) << "the step";
    engine.advance(500000, out);
    EXPECT_EQ(engine.next_due(600000), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(engine.status(9000000).waiting);
}

TEST(practice_engine, scores_accuracy_and_timing_as_the_player_reads_them)
{
    loop_score_t s;
    EXPECT_EQ(s.accuracy(), 100.0) << "nothing to play is nothing wrong";
    s.right = 3;
    s.wrong = 1;
    EXPECT_EQ(s.accuracy(), 75.0);
    s.complete = true;
    EXPECT_FALSE(s.clean());
    s.wrong = 0;
    EXPECT_TRUE(s.clean());
    s.skipped = true;
    EXPECT_FALSE(s.clean());
}

// The follow case's timing: errors +20, -20 and +40 ms.
TEST(practice_engine, gives_the_median_and_90th_percentile_of_the_timing)
{
    const kg_midi::midi_sequence_t piece =
        piece_of({track("RH", 0, {{0, 200, 60}, {500, 200, 62}, {1000, 200, 64}}), track("LH", 0, {{0, 100, 36}})});
    const practice_piece_t prepared = prepare_piece(piece, find_hands(piece, {}));
    practice_engine_t engine(prepared, options(hands_t::right, 1, mode_t::follow));
    recorder_t out;
    engine.start(0, out);
    for (const auto& [ms, note] : {std::pair{20, 60}, std::pair{480, 62}, std::pair{1040, 64}}) {
        const std::uint8_t on_bytes[3] = {0x90, std::uint8_t(note), 80};
        engine.input(std::uint64_t(ms) * 1000, on_bytes, 3, out);
    }
    engine.advance(1200000, out);
    ASSERT_EQ(out.scores.size(), 1u);
    EXPECT_EQ(out.scores[0].timed, 3u);
    EXPECT_EQ(out.scores[0].median_error_us, 20000);
    EXPECT_EQ(out.scores[0].p90_error_us, 40000);
}

} // namespace
} // namespace kg_practice
