// The web page bound to a real run: a player playing a piece on the threaded host, its frames
// reaching the page's feed through the page's sink, and the set-up model behind the API. A
// change through the HTTP API reaches the agent, whose next frames show it; a change that is
// wrong, or that a run cannot make while it plays, changes nothing; save writes the run's
// set-up file only.
#include "host/session/player.h"
#include "host/setup/setup_toml.h"
#include "host/web/setup_backend.h"
#include "host/web/web_server.h"
#include "host/web/web_sink.h"
#include "tests/web/sse_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kg_web_test::sse_client_t;
using kg_web_test::sse_event_t;
using json = nlohmann::json;

// Runs a player, a set-up backend, a feed and a web server in one process and looks at them from
// outside, through HTTP requests and the event stream, besides the LED controls, which are read
// directly. Frames go from the player through the consumer thread to the sink and its feed, which
// the server serves; a change goes from a PUT through the backend to the player. A test calls
// play() before it uses the server or the client, and TearDown takes the parts down again in a
// fixed order.
constexpr unsigned middle_c_key = 40; // MIDI 60 with key 1 at A0 (21)

// Middle C on channel 1 from the start, held for a minute.
kg_midi::midi_sequence_t held_middle_c()
{
    // Times are in microseconds, so the note-off comes at 60 s, later than a test's waits: a lit
    // key changes because of the set-up, not the music.
    kg_midi::midi_sequence_t piece;
    piece.messages.push_back({0, {0x90, 60, 100}, 3});
    piece.messages.push_back({60'000'000, {0x80, 60, 0}, 3});
    piece.duration_us = 60'000'000;
    piece.channel_count = 1;
    return piece;
}

// Returns: whether a frame of events lights key with code (and only key, when alone).
bool shows(const sse_event_t& e, unsigned key, unsigned code, bool alone = true)
{
    // The name is checked first, because reading a missing key of a const json is undefined. Keys
    // count from 1: key 40 is matrix[39].
    if ((e.name != "frame" && e.name != "state") || e.data["matrix"][key - 1] != code)
        return false;
    // Code 0 is a dark key, so with alone a change that lights a new key must also have put out
    // the old one.
    if (alone)
        for (std::size_t k = 1; k <= e.data["matrix"].size(); ++k)
            if (k != key && e.data["matrix"][k - 1] != 0)
                return false;
    return true;
}

// Members are declared in the order they depend on each other, so destruction in reverse takes the
// client, server, backend and player before the feed, controls and piece they were built from.
class setup_backend_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("keyglow-web-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterised test's name holds a slash, so the path may be several folders deep.
        std::filesystem::create_directories(dir_);
    }

    // Effects: plays the piece with the page served, its set-up file config (empty: none).
    void play(const std::string& config = "")
    {
        kg_session::player_config_t player_config;
        player_ = std::make_unique<kg_session::player_t>(player_config, piece_);
        // The backend starts from the set-up the player was built with, so the two agree before
        // the first change. The callback looks up player_ when it is called, so the player must
        // live as long as requests can come.
        backend_ = std::make_unique<kg_web::setup_backend_t>(
            player_config.setup, [this](const kg_setup::setup_t& s) { return player_->apply_setup(s); }, controls_,
            config);
        kg_web::web_options_t options;
        // Port 0 lets the system choose a free port; the real one is asked of server_->port()
        // after the start.
        options.listen = {"127.0.0.1", 0};
        server_ = std::make_unique<kg_web::web_server_t>(*backend_, feed_, kg_web::web_run_t{"held.mid", false, config, {}},
                                                         options);
        player_->start();
        server_->start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", int(server_->port()));
        // The consumer thread: the player's newest frame to the page's sink, as a session does.
        consumer_ = std::thread([this] {
            std::vector<kg_frames::led_frame_t> frames;
            while (!stop_) {
                player_->take_frames(frames);
                // Only the newest frame is passed on and those before it are dropped, so a test
                // waits for a picture and cannot count on seeing each step towards it.
                if (!frames.empty())
                    sink_.frame(frames.back());
                frames.clear();
                sink_.poll({player_->elapsed_us(), player_->total_us(), 0});
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    void TearDown() override
    {
        // The order matters: the consumer thread uses player_ and sink_, and the server's requests
        // reach the player, so both end before the player is stopped. The checks let a test that
        // never called play() pass through.
        stop_ = true;
        if (consumer_.joinable())
            consumer_.join();
        client_.reset();
        if (server_)
            server_->stop();
        if (player_) {
            // Without an early stop the loop below would wait out the rest of the held minute.
            player_->stop_early();
            while (!player_->finished())
                std::this_thread::sleep_for(1ms);
            player_->finish();
        }
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    const kg_midi::midi_sequence_t piece_ = held_middle_c();
    kg_leds::led_controls_t controls_;
    kg_web::web_feed_t feed_{88};
    kg_web::web_sink_t sink_{feed_};
    std::unique_ptr<kg_session::player_t> player_;
    std::unique_ptr<kg_web::setup_backend_t> backend_;
    std::unique_ptr<kg_web::web_server_t> server_;
    std::unique_ptr<httplib::Client> client_;
    // Set on the test's thread and read on the consumer thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread consumer_;
};

// wait_for looks through the events from the stream's beginning, so each step must expect a
// picture that no earlier step showed: code 1 on key 40, then 5 on key 40, then 5 on key 42, then
// green on key 54 as well.
TEST_F(setup_backend_test, a_partial_update_reaches_the_agent_and_its_next_frames_show_it)
{
    play();
    sse_client_t events(server_->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return shows(e, middle_c_key, 1); }));

    auto colour = client_->Put("/api/setup", R"({"channels": {"1": 5}})", "application/json");
    ASSERT_TRUE(colour);
    ASSERT_EQ(colour->status, 200) << colour->body;
    EXPECT_EQ(json::parse(colour->body)["channels"]["1"], 5);
    // The piece has a single note-on, so the new colour must reach a key that is already lit.
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return shows(e, middle_c_key, 5); }));

    auto up = client_->Put("/api/setup", R"({"keyboard": {"transpose": 2}})", "application/json");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    // Transposing by 2 moves the light from key 40 to key 42, and key 40 must be dark.
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) { return shows(e, middle_c_key + 2, 5); }));

    auto scale = client_->Put("/api/setup", R"({"scale": {"C5": "green"}})", "application/json");
    ASSERT_TRUE(scale);
    ASSERT_EQ(scale->status, 200) << scale->body;
    // C5 is 12 keys above middle C and the transposition applies to it too: 40 + 12 + 2 = key 54,
    // matrix[53], with green as code 2. Two keys are lit now, so alone is false.
    EXPECT_TRUE(events.wait_for([](const sse_event_t& e) {
        return shows(e, middle_c_key + 2, 5, false) && e.data["matrix"][middle_c_key + 12 + 2 - 1] == 2;
    }));

    auto leds = client_->Put("/api/setup", R"({"leds": {"brightness": 40, "fade": 250}})", "application/json");
    ASSERT_TRUE(leds);
    ASSERT_EQ(leds->status, 200) << leds->body;
    // Brightness and fade are read from the shared controls, without a wait: they must be in place
    // once the PUT has been answered.
    EXPECT_EQ(controls_.brightness.load(), 40u);
    EXPECT_EQ(controls_.fade_ms.load(), 250u);
}

struct refused_t {
    const char* what;
    const char* body;
    // Dotted path of the setting blamed; empty when the text fails as a whole.
    const char* field;
    const char* reason; // a part of it
    // Names the case in GoogleTest's messages, which would otherwise show the struct's raw bytes.
    friend void PrintTo(const refused_t& c, std::ostream* os) { *os << c.what; }
};

class setup_backend_refusal_test : public setup_backend_test, public ::testing::WithParamInterface<refused_t> {};

TEST_P(setup_backend_refusal_test, changes_neither_the_model_nor_the_lights)
{
    play();
    sse_client_t events(server_->port());
    ASSERT_TRUE(events.wait_for([](const sse_event_t& e) { return shows(e, middle_c_key, 1); }));
    // The whole set-up is kept for comparison, so a valid part of a refused document shows if it
    // was applied: out_of_range also asks for colour 5 on channel 1.
    const json before = json::parse(client_->Get("/api/setup")->body);

    auto res = client_->Put("/api/setup", GetParam().body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const json error = json::parse(res->body);
    EXPECT_EQ(error["field"], GetParam().field) << error.dump();
    EXPECT_NE(error["reason"].get<std::string>().find(GetParam().reason), std::string::npos) << error.dump();
    EXPECT_EQ(json::parse(client_->Get("/api/setup")->body), before);
    EXPECT_EQ(controls_.brightness.load(), 100u);
    // The lights stay as they were: middle C in channel 1's colour.
    std::this_thread::sleep_for(200ms);
    // That nothing happened cannot be waited for, so the pause gives the consumer thread, which
    // runs about every 5 ms, time to pass on a wrong frame before the state is read once.
    const json state = json::parse(client_->Get("/api/state")->body);
    EXPECT_EQ(state["matrix"][middle_c_key - 1], 1);
}

// An empty reason matches any text, as find("") gives 0. 1e400 is too large for a double, so
// parsing itself fails and no field is named, while 1e300 parses and fails at its setting.
// 18446744073709551616 is 2^64, one past the largest unsigned 64-bit number. The colour #102030 is
// well formed but would need a new palette entry, so the field blamed is palette, not channels.1.
INSTANTIATE_TEST_SUITE_P(
    documents, setup_backend_refusal_test,
    ::testing::Values(
        refused_t{"out_of_range", R"({"channels": {"1": 5}, "keyboard": {"transpose": 200}})", "keyboard.transpose",
                  "-127 to 127"},
        refused_t{"no_such_colour", R"({"channels": {"1": "no such colour"}, "leds": {"brightness": 50}})",
                  "channels.1", "must be a colour"},
        refused_t{"wrong_type", R"({"keyboard": {"enable": "yes"}})", "keyboard.enable", ""},
        refused_t{"key_count", R"({"keyboard": {"keys": 61}})", "keyboard.keys", "while the music plays"},
        refused_t{"sustain", R"({"keyboard": {"sustain": true}})", "keyboard.sustain", "while the music plays"},
        refused_t{"outputs", R"({"leds": {"outputs": ["ddp://127.0.0.1"]}})", "leds.outputs", "while the music plays"},
        refused_t{"new_palette_colour", R"({"channels": {"1": "#102030"}})", "palette", "while the music plays"},
        refused_t{"number_beyond_any_range", R"({"keyboard": {"keys": 1e400}})", "", "a number out of range"},
        refused_t{"number_beyond_its_type", R"({"keyboard": {"transpose": 1e300}})", "keyboard.transpose", "-127 to 127"},
        refused_t{"number_beyond_64_bits", R"({"leds": {"brightness": 18446744073709551616}})", "leds.brightness", ""},
        refused_t{"fraction_for_a_whole_number", R"({"leds": {"fade": 2.5}})", "leds.fade", ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(setup_backend_test, save_writes_the_runs_set_up_file_and_only_it)
{
    const std::filesystem::path config = dir_ / "stage.toml";
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // play().
        std::ofstream(config) << "# the stage\n[play]\nspeed = 1\n";
    }
    play(config.string());
    ASSERT_EQ(client_->Put("/api/setup", R"({"channels": {"3": 7}})", "application/json")->status, 200);
    auto save = client_->Post("/api/save");
    ASSERT_TRUE(save);
    ASSERT_EQ(save->status, 200) << save->body;
    EXPECT_EQ(json::parse(save->body)["saved"], config.string());
    kg_setup::setup_t loaded;
    // Reads the file back into a fresh set-up, so the check rests on what was written, not on the
    // backend's memory.
    kg_setup::apply_document(loaded, kg_setup::read_toml_file(config), config.string(), {"play"});
    EXPECT_EQ(loaded.channel_colour[3], 7u);
    std::ifstream saved(config);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("# the stage\n[play]\nspeed = 1\n")) << "the user's text kept: " << text;
    // The folder held only stage.toml, so a leftover temporary file would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator{}), 1)
        << "a file beside the set-up file was left";
}

TEST_F(setup_backend_test, save_without_a_set_up_file_or_into_a_missing_folder_says_why)
{
    // The parent folders do not exist and play() still succeeds; the failure comes only at the
    // save, with a message that names the file.
    play((dir_ / "no" / "such" / "folder.toml").string());
    auto missing = client_->Post("/api/save");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 500);
    EXPECT_NE(json::parse(missing->body)["error"].get<std::string>().find("folder.toml"), std::string::npos);
}

TEST_F(setup_backend_test, the_palette_names_the_codes_the_page_offers)
{
    play();
    auto res = client_->Get("/api/palette");
    ASSERT_TRUE(res);
    const json palette = json::parse(res->body);
    // colours is indexed by code and covers all 256, while named lists just 17, each carrying its
    // own code.
    ASSERT_EQ(palette["colours"].size(), 256u);
    EXPECT_EQ(palette["colours"][0], "#000000");
    EXPECT_EQ(palette["colours"][1], "#ff0000");
    // The outer parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(palette["named"][0], (json{{"code", 0}, {"name", "off"}, {"rgb", "#000000"}}));
    EXPECT_EQ(palette["named"][1], (json{{"code", 1}, {"name", "red"}, {"rgb", "#ff0000"}}));
    EXPECT_EQ(palette["named"].size(), 17u);
}

} // namespace
