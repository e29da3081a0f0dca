// keyglow-host practice --web: the page's practice panel through the API of a real run, a
// recorded take as the player: the live score, then a table of commands, each with what the
// status says after it, or with the refusal that leaves the practice as it was.
#include "host/midi/midi_writer.h"
#include "tests/practice/test_pieces.h"
#include "tests/support/running_program.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using kg_practice_test::track;
using kg_practice_test::write_piece;
using clock_type = std::chrono::steady_clock;

// Returns: notes of note every beat (480 ms) for bars bars.
std::vector<kg_practice_test::note_spec_t> every_beat(std::uint8_t note, unsigned bars)
{
    std::vector<kg_practice_test::note_spec_t> notes;
    for (std::uint32_t beat = 0; beat < 4 * bars; ++beat)
        notes.push_back({beat * 480, 400, note});
    return notes;
}

class web_practice_test : public kg_test::program_test_t {
protected:
    web_practice_test() : program_test_t(KEYGLOW_HOST, "kg_web_practice") {}

    // Effects: starts keyglow-host practice of piece.mid with take.mid as the player, with
    // options, its page on a free port; waits for the page's address. Returns: whether it came.
    bool start(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments = {"practice", "--quiet", "--web", "127.0.0.1:0", "--player",
                                              path("take.mid").string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(path("piece.mid").string());
        program.emplace(KEYGLOW_HOST, arguments, path("out.txt"), path("err.txt"));
        static const std::string url = "web page: http://127.0.0.1:";
        for (const auto end = clock_type::now() + 10s; clock_type::now() < end && !program->exited();
             std::this_thread::sleep_for(20ms)) {
            const std::string out = kg_test::read_file(path("out.txt"));
            if (const std::size_t at = out.find(url); at != std::string::npos) {
                client.emplace("127.0.0.1", int(std::strtoul(out.c_str() + at + url.size(), nullptr, 10)));
                client->set_read_timeout(5, 0);
                return true;
            }
        }
        return false;
    }

    void TearDown() override
    {
        if (program && !program->exited()) {
            program->signal(SIGINT);
            const kg_test::run_result_t end = program->wait(10000ms);
            EXPECT_EQ(end.status, 130) << end.out << end.err;
        }
        program_test_t::TearDown();
    }

    json status()
    {
        auto res = client->Get("/api/practice");
        return res && res->status == 200 ? json::parse(res->body) : json();
    }

    // Returns: whether the status came to hold pred within timeout (a command reaches the fast
    // thread at its next tick).
    bool status_comes_to(const std::function<bool(const json&)>& pred, std::chrono::milliseconds timeout = 3s)
    {
        for (const auto end = clock_type::now() + timeout; clock_type::now() < end; std::this_thread::sleep_for(20ms))
            if (pred(status()))
                return true;
        return false;
    }

    std::optional<kg_test::running_program_t> program;
    std::optional<httplib::Client> client;
};

// A command of the panel, and what follows it: the status the reply leads to (a member of the
// status and its value), or a refusal with a part of its reason, the status unchanged.
struct command_case_t {
    const char* what;
    std::string body;
    int status;
    const char* member;  // 200: the status's member the command changes
    json value;          // and the value it takes
    const char* reason;  // otherwise: a part of the error
};

// In order, on one practice: a pause set twice stays paused; each setting, then the refusals.
const command_case_t command_cases[] = {
    {"pause", R"({"command": "pause"})", 200, "paused", true, ""},
    {"pause_again_stays_paused", R"({"command": "pause"})", 200, "paused", true, ""},
    {"resume", R"({"command": "resume"})", 200, "paused", false, ""},
    {"tempo", R"({"command": "tempo", "percent": 60})", 200, "tempo_percent", 60, ""},
    {"tempo_too_slow", R"({"command": "tempo", "percent": 5})", 400, "tempo_percent", 60, "from 10 to 200"},
    {"tempo_not_a_number", R"({"command": "tempo", "percent": "fast"})", 400, "tempo_percent", 60, "whole number"},
    {"the_left_hand", R"({"command": "hands", "hands": "left"})", 200, "hands", "left", ""},
    {"no_such_hands", R"({"command": "hands", "hands": "feet"})", 400, "hands", "left", "right, left or both"},
    {"the_right_hand_hidden", R"({"command": "hide", "hide": "right"})", 200, "hidden", "right", ""},
    {"loop_on", R"({"command": "loop", "on": true})", 200, "loop", true, ""},
    {"loop_without_on", R"({"command": "loop"})", 400, "loop", true, "'on'"},
    {"bars", R"({"command": "bars", "first": 2, "last": 3})", 200, "bars", {{"first", 2}, {"last", 3}}, ""},
    {"bars_backwards", R"({"command": "bars", "first": 3, "last": 2})", 400, "bars", {{"first", 2}, {"last", 3}},
     "'last' must be a whole number from 3 to 8"},
    {"bars_past_the_end", R"({"command": "bars", "first": 1, "last": 99})", 400, "bars",
     {{"first", 2}, {"last", 3}}, "the piece has 8 bars"},
    {"a_bar_ahead", R"({"command": "ahead"})", 200, "bar", 3, ""},
    {"the_mode_while_it_runs", R"({"command": "mode", "mode": "follow"})", 409, "mode", "wait", "--mode"},
    {"no_such_command", R"({"command": "fly"})", 400, "paused", false, "must be pause, resume"},
    {"no_command", R"({"percent": 60})", 400, "tempo_percent", 60, "needs 'command'"},
};

TEST_F(web_practice_test, the_panel_shows_the_score_as_it_is_played_and_takes_each_command_or_refuses_it)
{
    // Eight bars, the right hand's C5 a beat, the left's C3 a bar; the right hand practised. The
    // take plays the first step right, then a wrong key, then nothing until it ends 30 s in.
    std::vector<kg_practice_test::note_spec_t> left;
    for (std::uint32_t bar = 0; bar < 8; ++bar)
        left.push_back({bar * 1920, 400, 48});
    write_piece(path("piece.mid"), {track("Right Hand", 0, every_beat(72, 8)), track("Left Hand", 1, left)});
    write_piece(path("take.mid"), {track("", 0, {{300, 100, 72}, {700, 100, 61}, {29000, 100, 30}})});
    ASSERT_TRUE(start({"--hands", "right"})) << kg_test::read_file(path("out.txt")) << kg_test::read_file(path("err.txt"));

    const json first = status();
    EXPECT_EQ(first["bar_count"], 8);
    EXPECT_EQ(first["playable"], json::array({"right", "left"}));
    EXPECT_EQ(first["range"], json::array({48, 72}));
    EXPECT_EQ(first["lights"].at(0)["label"], "right hand");
    EXPECT_TRUE(status_comes_to([](const json& s) {
        return s["right"] == 1 && s["wrong"] == 1 && s["accuracy"] == 50.0 && s["steps_played"] == 1 &&
               s["steps"] == 32;
    })) << status().dump();

    for (const command_case_t& c : command_cases) {
        SCOPED_TRACE(c.what);
        auto res = client->Post("/api/practice", c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (c.status == 200) {
            EXPECT_TRUE(status_comes_to([&c](const json& s) { return s[c.member] == c.value; }))
                << c.member << " is " << status()[c.member] << ", not " << c.value;
        } else {
            EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find(c.reason), std::string::npos)
                << res->body;
            std::this_thread::sleep_for(50ms); // time for a command that went through by mistake
            EXPECT_EQ(status()[c.member], c.value);
        }
    }
}

// Other hands chosen on the panel: the right hand's passage, its first step played, is scored
// as stopped, in the summary and the history, before the left hand's starts; the take plays the
// left's first step and ends, which scores that passage too; the closing line names both hands.
TEST_F(web_practice_test, other_hands_score_the_passage_under_way_and_the_summary_names_both)
{
    const std::vector<kg_practice_test::note_spec_t> left{{0, 400, 48}, {1920, 400, 48}};
    write_piece(path("piece.mid"), {track("Right Hand", 0, every_beat(72, 2)), track("Left Hand", 1, left)});
    write_piece(path("take.mid"), {track("", 0, {{300, 100, 72}, {5000, 100, 48}})});
    ASSERT_TRUE(start({"--hands", "right", "--history", path("progress.csv").string()}))
        << kg_test::read_file(path("err.txt"));
    ASSERT_TRUE(status_comes_to([](const json& s) { return s["right"] == 1; })) << status().dump();
    auto res = client->Post("/api/practice", R"({"command": "hands", "hands": "left"})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    ASSERT_TRUE(status_comes_to([](const json& s) { return s["hands"] == "left" && s["right"] == 0; }))
        << status().dump();

    const kg_test::run_result_t end = program->wait(15000ms);
    ASSERT_EQ(end.status, 0) << end.err;
    std::vector<std::string> scores, played;
    for (const std::string& line : kg_test::lines_of(kg_test::read_file(path("out.txt")))) {
        if (line.starts_with("score: "))
            scores.push_back(line.substr(0, line.find(", accuracy")) +
                             (line.ends_with(" (stopped)") ? " (stopped)" : "")); // the time is the clock's
        if (line.starts_with("played: "))
            played.push_back(line);
    }
    EXPECT_EQ(scores, (std::vector<std::string>{
                          "score: loop 1, bars 1-2, right hand, tempo 100%: 1 of 8 steps, 1 notes right, 0 wrong, "
                          "0 missed (stopped)",
                          "score: loop 2, bars 1-2, left hand, tempo 100%: 1 of 2 steps, 1 notes right, 0 wrong, "
                          "0 missed (stopped)"}));
    EXPECT_EQ(played, std::vector<std::string>{"played: practice of " + path("piece.mid").string() +
                                               ", right hand, then left hand from the take " +
                                               path("take.mid").string()});
    std::vector<std::string> rows;
    for (const std::string& row : kg_test::lines_of(kg_test::read_file(path("progress.csv"))))
        rows.push_back(row.substr(row.find(',') + 1)); // without the date
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].starts_with("piece.mid,1-2,right,wait,100,1,1,0,0,100.0,")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(",no")) << rows[1];
    EXPECT_TRUE(rows[2].starts_with("piece.mid,1-2,left,wait,100,1,1,0,0,100.0,")) << rows[2];
    EXPECT_TRUE(rows[2].ends_with(",no")) << rows[2];
}

TEST_F(web_practice_test, a_hand_without_notes_cannot_be_chosen)
{
    write_piece(path("piece.mid"), {track("Right Hand", 0, every_beat(72, 2))});
    write_piece(path("take.mid"), {track("", 0, {{29000, 100, 30}})});
    ASSERT_TRUE(start({"--hands", "right"})) << kg_test::read_file(path("err.txt"));
    EXPECT_EQ(status()["playable"], json::array({"right"}));
    for (const char* hands : {"left", "both"}) {
        auto res = client->Post("/api/practice", json{{"command", "hands"}, {"hands", hands}}.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409) << hands;
        EXPECT_NE(res->body.find("the left hand has no notes"), std::string::npos) << res->body;
    }
    EXPECT_EQ(status()["hands"], "right");
}

} // namespace
