// keyglow-host serve through its HTTP API, in process: the library's routes and their refusals,
// the transport reaching the lights of a DDP receiver on loopback at once (play, pause, seek,
// loop, tempo, stop), the event stream's position in bars, and the token's gate.
#include "host/serve/serve_session.h"

#include "host/leds/output_target.h"
#include "host/midi/midi_writer.h"
#include "tests/support/led_packets.h"
#include "tests/support/test_files.h"
#include "tests/support/udp_receiver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace kg_serve {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A one-channel piece at 120 bpm in 4/4: quarter notes rising from C4, one a beat, over bars
// bars (2 s a bar), named "Right".
std::string piece(unsigned bars = 4)
{
    // The track carries a name and notes but no tempo or time signature, so a reader falls back on
    // the MIDI defaults of 120 bpm and 4/4, which is where 480 ticks = 500 ms and 2 s a bar come
    // from.
    kg_midi::midi_track_t track;
    track.events.push_back({0, {0xFF, 0x03, 'R', 'i', 'g', 'h', 't'}});
    for (unsigned beat = 0; beat < bars * 4; ++beat) {
        // The pitch wraps after 24 beats, so a piece of 6 bars or more spans exactly 60 to 83, the
        // range the tests of the 8-bar piece expect. Beat 23 gives 83 and beat 24 gives 60 again.
        const std::uint8_t note = std::uint8_t(60 + beat % 24);
        track.events.push_back({beat * 480, {0x90, note, 100}});
        // The release comes 80 ticks (about 83 ms) before the next beat, so consecutive notes do
        // not overlap.
        track.events.push_back({beat * 480 + 400, {0x80, note, 0}});
    }
    // The track ends on the bar line and not at the last release, which makes the length a round
    // number: 4 bars are 7680 ticks, or 8,000,000 us.
    track.end_tick = bars * 4 * 480;
    const auto bytes = kg_midi::write_midi_bytes({track});
    return std::string(bytes.begin(), bytes.end());
}

// A note played from on_ms to off_ms.
struct timed_note_t {
    std::uint8_t note;
    unsigned on_ms, off_ms;
};

// Returns: a track of notes at 120 bpm (480 ticks a beat: a millisecond is 0.96 tick), named
// name, ending at end_ms.
kg_midi::midi_track_t track_of(const std::string& name, const std::vector<timed_note_t>& notes, unsigned end_ms)
{
    kg_midi::midi_track_t track;
    // A track name meta event is FF 03, a length, then the text. The length goes in as a single
    // byte, which holds for names up to 127 bytes, as MIDI lengths use seven bits a byte.
    std::vector<std::uint8_t> meta{0xFF, 0x03, std::uint8_t(name.size())};
    meta.insert(meta.end(), name.begin(), name.end());
    track.events.push_back({0, meta});
    // The multiplication comes before the division so that whole milliseconds are not lost to
    // integer arithmetic: 100 ms gives 48000 / 500 = 96 ticks. Dividing first would give 0 for
    // times that are under 500 ms. What remains is cut down to a whole tick.
    auto tick = [](unsigned ms) { return std::uint32_t(ms * 480 / 500); };
    for (const timed_note_t& n : notes) {
        track.events.push_back({tick(n.on_ms), {0x90, n.note, 100}});
        track.events.push_back({tick(n.off_ms), {0x80, n.note, 0}});
    }
    // Each note pushed its on and its off together, so two notes of a chord leave the ticks out of
    // order: C5 and C3 from 100 to 300 ms give 96, 288, 96, 288. MIDI stores the time between
    // events, which cannot be negative, so they must be put in order of time.
    std::sort(track.events.begin(), track.events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    track.end_tick = tick(end_ms);
    return track;
}

// The result is a std::string because that is what the upload form takes. It is built from a range
// of iterators, so the zero bytes a MIDI file is full of are kept.
std::string bytes_of(const std::vector<kg_midi::midi_track_t>& tracks)
{
    const auto bytes = kg_midi::write_midi_bytes(tracks);
    return std::string(bytes.begin(), bytes.end());
}

// The notes of the piece of two hands.
constexpr std::uint8_t c3 = 48, e3 = 52, c5 = 72, d5 = 74, e5 = 76, f5 = 77, a0 = 21;

// Two hands over 4 bars at 120 bpm: "RH" a quarter note a beat, rising from C5 (C5, D5, E5, F5,
// ...); "LH" a half note every other beat (C3, E3, ...). So the steps are {C5, C3}, {D5},
// {E5, E3}, {F5}, ... half a second apart.
std::string hands_piece()
{
    std::vector<timed_note_t> right, left;
    // The offset from C5 is 0, 2, 4 and then 5 semitones, giving 72, 74, 76, 77 in each bar. The
    // fourth beat needs its own case because E to F is a semitone, where 2 * 3 would give F#.
    for (unsigned beat = 0; beat < 16; ++beat)
        right.push_back({std::uint8_t(c5 + (beat % 4 == 3 ? 5 : 2 * (beat % 4))), beat * 500, beat * 500 + 400});
    // Beats 0, 4, 8 and 12 take C3, and beats 2, 6, 10 and 14 take E3. Each is held 900 ms, so it
    // still sounds while the right hand plays the beat in between, but is released before the next
    // left-hand note.
    for (unsigned beat = 0; beat < 16; beat += 2)
        left.push_back({std::uint8_t(beat % 4 == 0 ? c3 : e3), beat * 500, beat * 500 + 900});
    return bytes_of({track_of("RH", right, 8000), track_of("LH", left, 8000)});
}

// Builds a multipart body with one file part. The line break before the closing boundary belongs
// to the boundary and not to the file, so the server gets exactly the given bytes. The field name
// is a parameter so that a test can send a wrong one.
std::string form(const std::string& field, const std::string& file_name, const std::string& bytes)
{
    return "--kgboundary\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file_name +
           "\"\r\nContent-Type: audio/midi\r\n\r\n" + bytes + "\r\n--kgboundary--\r\n";
}

// The boundary here must stay the same as the one written out in form() and in the raw upload of
// stalled_upload(), or the server cannot find the parts.
constexpr const char* form_type = "multipart/form-data; boundary=kgboundary";

// Runs the real service on a thread of its own while the test's thread acts as its HTTP client and
// a UDP receiver stands in for the strip. SetUp only prepares the folder: a test calls start()
// itself, after writing whatever files the service should find, and has no client before that.
class serve_api : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run in parallel processes out of each
        // other's folders. What an earlier run with the same name left behind is removed first,
        // since the tests count songs and files exactly.
        folder_ = fs::temp_directory_path() / ("kg-serve-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // Sets up the service, then the client, then the loop's thread. With a token the shared client
    // sends it with its requests, so a test that wants to be refused makes a client of its own.
    void start(const std::string& token = "", const fs::path& config = {},
               const std::function<void(serve_request_t&)>& adjust = {})
    {
        serve_request_t request;
        // The output points at the receiver's own port, so the frames sent to the lights come back
        // to the test as datagrams it can decode.
        request.run.setup.leds.outputs.push_back(
            kg_leds::parse_output_target("ddp://127.0.0.1:" + std::to_string(leds_.port()), "--out"));
        request.run.warn = [](std::string_view) {};
        request.run.config_path = config.string();
        request.library = folder_ / "songs";
        // Port 0 lets the system choose a free one, so tests do not collide. The number is read
        // back from the service once it is constructed, before its loop runs.
        request.http.listen.port = 0;
        request.http.token = token;
        request.live = false;
        request.say = [this](const std::string& message) { said_.push_back(message); };
        // Runs after the defaults are set and before the request is moved into the service, so a
        // test can override what is set above. An empty function counts as false and is skipped.
        if (adjust)
            adjust(request);
        service_ = std::make_unique<serve_t>(std::move(request));
        client_ = std::make_unique<httplib::Client>("127.0.0.1", int(service_->port()));
        client_->set_read_timeout(5);
        if (!token.empty())
            client_->set_bearer_token_auth(token);
        // The loop runs until the predicate sees stop_ set. The thread starts last, when service_
        // and client_ are in place and are no longer assigned, so the two threads do not race on
        // those pointers.
        loop_ = std::thread([this] { service_->run([this] { return stop_.load(); }); });
    }
    void TearDown() override
    {
        // The order matters: the flag lets run() return, the join waits for it, and only then is
        // the service it was using destroyed and its folder removed. This also runs after a failed
        // ASSERT, and a thread still joinable when the fixture is destroyed would end the whole
        // process.
        stop_ = true;
        if (loop_.joinable())
            loop_.join();
        service_.reset();
        fs::remove_all(folder_);
    }

    // Sends a JSON command and checks its status, 200 unless told otherwise: play, practice and
    // stop are expected to answer 202, and the caller then polls the state. It uses EXPECT because
    // ASSERT needs a function that returns nothing. With no answer at all it records the failure
    // and returns a null JSON value.
    json post(const std::string& path, const json& body, int status = 200)
    {
        const auto r = client_->Post(path, body.dump(), "application/json");
        EXPECT_TRUE(r) << path;
        if (!r)
            return {};
        EXPECT_EQ(r->status, status) << path << " " << body.dump() << ": " << r->body;
        return json::parse(r->body);
    }
    // A status other than 200 fails the test but the body is still parsed and returned. A missing
    // answer gives a null JSON value.
    json get(const std::string& path)
    {
        const auto r = client_->Get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? json::parse(r->body) : json{};
    }
    // Returns the new song's id, or an empty string if the upload got no answer or the answer
    // holds none. The song's title follows from the file name: "Ode_to_joy.mid" is listed as "Ode
    // to joy".
    std::string upload(const std::string& bytes, const std::string& name = "Ode_to_joy.mid")
    {
        const auto r = client_->Post("/api/songs", form("file", name, bytes), form_type);
        EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
        return r ? json::parse(r->body).value("id", "") : "";
    }
    // Returns: the data of the newest DDP packet (the whole strip: one packet for 88 keys).
    std::vector<std::uint8_t> newest_lights() const
    {
        const auto datagrams = leds_.datagrams();
        return datagrams.empty() ? std::vector<std::uint8_t>{} : kg_test::decode_ddp(datagrams.back().bytes).data;
    }
    static bool any_lit(const std::vector<std::uint8_t>& data)
    {
        return std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; });
    }
    // Returns: the keys lit on the strip (88 keys from A0, a pixel each), by MIDI note.
    static std::vector<unsigned> lit_notes(const std::vector<std::uint8_t>& data)
    {
        std::vector<unsigned> notes;
        // The bound asks for a whole pixel, so stray bytes at the end are ignored. The notes come
        // out in rising order, and the lists the tests compare with must be written that way too.
        // Bytes 81 to 83 are key 27, which is note 48, C3.
        for (std::size_t key = 0; key * 3 + 2 < data.size(); ++key)
            if (data[key * 3] != 0 || data[key * 3 + 1] != 0 || data[key * 3 + 2] != 0)
                notes.push_back(unsigned(key + a0));
        return notes;
    }
    // Returns: the pixel of note on the strip, {r, g, b}.
    static std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& data, unsigned note)
    {
        // C5 is note 72, so its pixel starts at (72 - 21) * 3 = 153. A note past the end of the
        // data, or data that is still empty, reads as black instead of out of bounds.
        const std::size_t at = (note - a0) * 3;
        if (at + 2 >= data.size())
            return {0, 0, 0};
        return {data[at], data[at + 1], data[at + 2]};
    }
    // Polls until done() holds or the time is up. The condition is tried before the clock is
    // looked at, so it runs at least once, and once more after a sleep that passes the deadline. A
    // condition that makes an HTTP request can take longer than within, as the request is not cut
    // short.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds within = 3s)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Declared first, so it is destroyed last and is still there to receive while the other
    // members go away. Its port is needed by start().
    kg_test::udp_receiver_t leds_;
    fs::path folder_;
    std::vector<std::string> said_;
    std::unique_ptr<serve_t> service_;
    std::unique_ptr<httplib::Client> client_;
    // Written by the test's thread and read by the service's loop, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

TEST_F(serve_api, uploads_lists_searches_renames_and_deletes_songs)
{
    start();
    const std::string id = upload(piece(), "Ode_to_joy.mid");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(fs::exists(folder_ / "songs" / id));

    const json all = get("/api/songs");
    ASSERT_EQ(all["songs"].size(), 1u);
    EXPECT_EQ(all["songs"][0]["title"], "Ode to joy");
    // 4 bars of 2 s, counted to the end of the track and not to the last note's release.
    EXPECT_EQ(all["songs"][0]["duration_us"], 8'000'000u);
    EXPECT_EQ(all["songs"][0]["track_names"], json::array({"Right"}));
    // Its one part split where its notes suggest, all above the split.
    EXPECT_EQ(all["songs"][0]["hands"], "right: Right (track 1) from A#3, left: no notes");
    // The search looks inside the title, and the query "freude" further down finds "Freude", so
    // case does not matter. That later search also shows that a rename takes effect in the search
    // at once.
    EXPECT_EQ(get("/api/songs?q=joy")["songs"].size(), 1u);
    EXPECT_EQ(get("/api/songs?q=sonata")["songs"].size(), 0u);

    const auto renamed = client_->Patch("/api/songs/" + id, R"({"title": "Ode an die Freude"})", "application/json");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->status, 200);
    EXPECT_EQ(get("/api/songs?q=freude")["songs"].size(), 1u);

    const auto deleted = client_->Delete("/api/songs/" + id);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    // The id is also the song's file name in the library folder, so deleting the song must take
    // the file with it and not just its entry in the list.
    EXPECT_FALSE(fs::exists(folder_ / "songs" / id));
    EXPECT_EQ(get("/api/songs")["songs"].size(), 0u);

    upload(hands_piece(), "Two_hands.mid");
    EXPECT_EQ(get("/api/songs")["songs"][0]["hands"], "right: RH (track 1), left: LH (track 2)");
}

TEST_F(serve_api, refuses_what_it_cannot_take_with_a_status_and_changes_nothing)
{
    start();
    const std::string id = upload(piece());
    // The requests are kept as functions and are sent one by one in the loop below, so a failure
    // can be told apart by its row's text. They capture by reference, and id and the client
    // outlive the table.
    const struct {
        const char* what;
        std::function<httplib::Result()> request;
        int status;
        // Left empty, it checks nothing, since every string starts with the empty string. Such a
        // row pins the status and the presence of an "error" key.
        const char* error = ""; // how the error starts, where it matters
    } cases[] = {
        {"not a MIDI file", [&] { return client_->Post("/api/songs", form("file", "a.mid", "MThd no"), form_type); }, 415},
        {"no field 'file'", [&] { return client_->Post("/api/songs", form("song", "a.mid", piece()), form_type); }, 400},
        {"not a form", [&] { return client_->Post("/api/songs", piece(), "audio/midi"); }, 400},
        {"an unknown song", [&] { return client_->Delete("/api/songs/song-0000000000000000.mid"); }, 404},
        {"a path for an id", [&] { return client_->Delete("/api/songs/..%2Flibrary.json"); }, 404},
        {"an empty title", [&] { return client_->Patch("/api/songs/" + id, R"({"title": " "})", "application/json"); }, 400},
        {"a rename without a title", [&] { return client_->Patch("/api/songs/" + id, "{}", "application/json"); }, 400},
        {"play of an unknown song",
         [&] { return client_->Post("/api/transport", R"({"command":"play","song":"nope.mid"})", "application/json"); }, 404},
        {"play without a song", [&] { return client_->Post("/api/transport", R"({"command":"play"})", "application/json"); },
         400, "a play needs 'song'"},
        {"practice without a song",
         [&] { return client_->Post("/api/transport", R"({"command":"practice","hands":"right"})", "application/json"); },
         400, "a practice needs 'song'"},
        {"an unknown command",
         [&] { return client_->Post("/api/transport", R"({"command":"rewind"})", "application/json"); }, 400},
        {"pause with nothing playing",
         [&] { return client_->Post("/api/transport", R"({"command":"pause"})", "application/json"); }, 409},
        {"practice of a hand that is none",
         [&] {
             return client_->Post("/api/transport", json{{"command", "practice"}, {"song", id}, {"hands", "third"}}.dump(),
                                  "application/json");
         },
         400},
        {"a body too large for the route", [&] { return client_->Put("/api/setup", std::string(70000, ' '), "application/json"); }, 413},
    };
    for (const auto& c : cases) {
        const auto r = c.request();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        // Parsing is part of the check: a refusal with a plain text or HTML body would throw here
        // and fail the test.
        const json body = json::parse(r->body);
        EXPECT_TRUE(body.contains("error")) << c.what;
        EXPECT_TRUE(body.value("error", "").starts_with(c.error)) << c.what << ": " << r->body;
    }
    const json songs = get("/api/songs")["songs"];
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0]["title"], "Ode to joy");
    EXPECT_EQ(get("/api/transport")["playing"], "none");
    // Counts the files on the disk as well as the songs in the list. A refused upload that left
    // its bytes behind would not have to show up in the list, but would make this 3.
    std::size_t in_folder = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_ / "songs"))
        ++in_folder;
    EXPECT_EQ(in_folder, 2u); // the song and the titles' index
}

TEST_F(serve_api, refuses_an_upload_over_16_MiB_by_its_length_before_reading_its_body)
{
    start();
    httplib::Headers headers{{"Content-Type", form_type}};
    // Only the head is sent; a server that waited for the 17 MiB would time the request out.
    const std::string head = "POST /api/songs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_->port()) +
                             "\r\nContent-Type: " + form_type + "\r\nContent-Length: " + std::to_string(17 << 20) +
                             "\r\n\r\n";
    httplib::Client raw("127.0.0.1", int(service_->port()));
    const auto started = std::chrono::steady_clock::now();
    // A plain socket is used because an HTTP client would go on to send the body it announced.
    // Here the announced 17825792 bytes are withheld, so the answer can rest on the Content-Length
    // alone.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(service_->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    std::string answer;
    char part[4096];
    // Reads until the server closes the connection, the read fails or 64 KiB have come. The time
    // measured below therefore includes the server's closing and not just its answer.
    for (ssize_t n; answer.size() < 64 * 1024 && (n = ::recv(fd, part, sizeof part, 0)) > 0;)
        answer.append(part, std::size_t(n));
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    EXPECT_NE(answer.find(R"({"error":"an upload is at most 16 MiB a file"})"), std::string::npos) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Returns: a connection that has sent an upload's head and a few bytes of a 1 MiB body, and
// then sends nothing more.
int stalled_upload(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string head = "POST /api/songs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: " + form_type + "\r\nContent-Length: 1048576\r\n\r\n--kgbou";
    EXPECT_EQ(::send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    return fd;
}

TEST_F(serve_api, takes_two_uploads_at_once_and_refuses_a_third_until_one_is_done_or_gone)
{
    // The timeout is set here so that the later wait can be measured against a known value.
    start("", {}, [](serve_request_t& r) { r.http.head_timeout = 1000ms; });
    const int first = stalled_upload(service_->port()), second = stalled_upload(service_->port());
    // Nothing tells the client when the server has taken in the two heads, so the test waits a
    // little. Without this the third upload could get there first and take a place itself.
    std::this_thread::sleep_for(100ms); // their heads have come
    const auto refused = client_->Post("/api/songs", form("file", "a.mid", piece()), form_type);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    // This also shows that a request which is not an upload is still answered while both upload
    // places are taken.
    EXPECT_EQ(get("/api/songs")["songs"].size(), 0u);
    // The stalled ones time out (408) and free their places.
    ::close(first);
    ::close(second);
    // Longer than the 1000 ms timeout set above, so the places must be free by now even if the
    // server had to wait for it.
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(upload(piece()).empty());
    EXPECT_FALSE(upload(piece()).empty()); // one done frees its place at once
}

TEST_F(serve_api, an_upload_that_stalls_holds_back_neither_the_music_nor_the_other_requests)
{
    start();
    // 8 bars are 16 s of music, long enough that the song cannot end while the uploads hang.
    const std::string id = upload(piece(8));
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    ASSERT_TRUE(wait_for([&] { return any_lit(newest_lights()); }));

    // Uploads that send their head and a few bytes of a 1 MiB body, then nothing (the third
    // on are refused at once).
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i)
        stalled.push_back(stalled_upload(service_->port()));
    // Counted once the stalled uploads are in place, so the packets awaited below were received
    // after the uploads began to hang.
    const std::size_t before = leds_.datagrams().size();
    const auto started = std::chrono::steady_clock::now();
    // Bar 4 starts at 6 s, which leaves 10 s of the song, more than the 3 s the test may wait for
    // packets. A command and a listing must both be answered within 1 s while the uploads hang.
    post("/api/transport", {{"command", "seek"}, {"bar", 4}});
    EXPECT_EQ(get("/api/songs")["songs"].size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The music goes on: the strip keeps changing.
    EXPECT_TRUE(leds_.wait_until([&](const auto& d) { return d.size() > before + 2; }, 3000ms));
    for (const int fd : stalled)
        ::close(fd);
}

TEST_F(serve_api, the_transport_reaches_the_lights_at_once)
{
    start();
    const std::string id = upload(piece(8));
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    ASSERT_TRUE(wait_for([&] { return any_lit(newest_lights()); })) << "no key lit on the strip";
    EXPECT_EQ(get("/api/transport")["playing"], "song");
    // 32 beats wrap after 24 pitches, so the lowest and highest keys are 60 and 83.
    EXPECT_EQ(get("/api/transport")["range"], json::array({60, 83}));

    // Paused, the lights stop changing.
    post("/api/transport", {{"command", "pause"}});
    // Gives packets already under way when the pause was answered time to arrive, so that the
    // frame taken as the held one is the last before the silence.
    std::this_thread::sleep_for(100ms);
    const std::size_t seen = leds_.datagrams().size();
    const std::vector<std::uint8_t> held = newest_lights();
    std::this_thread::sleep_for(1200ms); // past a beat, which would light the next key
    // Sending nothing while paused is fine, and so is repeating the same frame. What fails is a
    // packet whose data differs from the held one.
    for (std::size_t i = seen; i < leds_.datagrams().size(); ++i)
        EXPECT_EQ(kg_test::decode_ddp(leds_.datagrams()[i].bytes).data, held) << "a frame changed while paused";
    const json paused = get("/api/transport");
    EXPECT_TRUE(paused["paused"].get<bool>());

    // A seek by bar: the position goes there, the bar says so, and the lights follow.
    post("/api/transport", {{"command", "seek"}, {"bar", 5}});
    post("/api/transport", {{"command", "resume"}});
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["bar"] == 5; }));
    EXPECT_GE(get("/api/transport")["position_us"].get<std::uint64_t>(), 8'000'000u);

    // Half the tempo: a second of the wall is half a second of the song.
    post("/api/transport", {{"command", "tempo"}, {"percent", 50}});
    const std::uint64_t before = get("/api/transport")["position_us"];
    std::this_thread::sleep_for(1000ms);
    const std::uint64_t after = get("/api/transport")["position_us"];
    // The margin of 150 ms allows for the sleep and the two requests taking longer than asked.
    // Full tempo would give about 1,000,000 and still fail.
    EXPECT_NEAR(double(after - before), 500'000.0, 150'000.0);

    // An A-B loop of bar 2: the position stays within it.
    post("/api/transport", {{"command", "tempo"}, {"percent", 400}});
    // Bars count from 1 and the B bar is included, so bar 2 to bar 2 runs from 2,000,000 to
    // 4,000,000 us. The song is past 8 s at this point, so it has to jump back to get inside.
    post("/api/transport", {{"command", "loop"}, {"a_bar", 2}, {"b_bar", 2}});
    auto in_bar_2 = [&] {
        const std::uint64_t at = get("/api/transport")["position_us"];
        return at >= 2'000'000u && at <= 4'000'000u;
    };
    ASSERT_TRUE(wait_for(in_bar_2, 500ms)) << "the loop did not go back to A";
    for (int i = 0; i < 20; ++i) { // 1 s at 400 %: the loop comes round twice
        const std::uint64_t at = get("/api/transport")["position_us"];
        EXPECT_GE(at, 2'000'000u);
        // The 50,000 us allow the position to run a little past B before it goes back, which at
        // 400 % is 12.5 ms of real time.
        EXPECT_LE(at, 4'000'000u + 50'000u);
        std::this_thread::sleep_for(50ms);
    }

    // Stop: the run ends with the strip all off.
    post("/api/transport", {{"command", "stop"}}, 202);
    // The stop is answered with 202 before the run has ended, so the strip is looked at only once
    // the state says nothing is playing.
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "none"; }));
    EXPECT_FALSE(any_lit(newest_lights()));
}

TEST_F(serve_api, a_loop_whose_b_is_the_end_comes_round_from_the_end)
{
    start();
    const std::string id = upload(piece(2)); // 4 s
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "song"; }));
    post("/api/transport", {{"command", "tempo"}, {"percent", 400}});
    post("/api/transport", {{"command", "loop"}, {"a_us", 3'000'000}, {"b_us", 4'000'000}});
    // At 400 % the second from A to the end takes 250 ms: the position must come back to A,
    // not end the song.
    std::uint64_t latest = get("/api/transport")["position_us"];
    auto came_round = [&] {
        // Each reading is compared with the one before it, not with a fixed time. Moving forward,
        // even by a jump to A, does not count. Only a drop does, as from 3,900,000 to 3,050,000.
        const std::uint64_t at = get("/api/transport")["position_us"];
        const bool back = at < latest;
        latest = at;
        return back;
    };
    EXPECT_TRUE(wait_for(came_round, 2s)) << "the song stayed at " << latest << " us";
    EXPECT_EQ(get("/api/transport")["playing"], "song");
}

// A seek or a loop outside the song is 400 naming its key, as a bar past the last is, and the
// song goes on where it was, as it was.
TEST_F(serve_api, refuses_a_seek_or_a_loop_outside_the_song_naming_the_key_and_changes_nothing)
{
    start();
    const std::string id = upload(piece(2)); // 4 s, 2 bars
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "song"; }));
    // Paused, the position stands still, so it can be compared exactly, here and after the
    // refusals. While playing it would have moved on between the two readings.
    post("/api/transport", {{"command", "pause"}});
    post("/api/transport", {{"command", "seek"}, {"time_us", 1'000'000}});
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["position_us"] == 1'000'000; }));
    // The song is 4,000,000 us long. A seek and a loop's B may be the end itself, but A has to lie
    // before it, so its limit is 3,999,999. With 2 bars, bar 3 is one too many for each key, and 0
    // is refused as well because bars count from 1.
    const struct {
        json command;
        const char* error; // how the error starts
    } cases[] = {
        {{{"command", "seek"}, {"time_us", 4'000'001}}, "'time_us' must be a time from 0 to 4000000 us"},
        {{{"command", "seek"}, {"time_us", 600'000'000}}, "'time_us' must be a time from 0 to 4000000 us"},
        {{{"command", "seek"}, {"bar", 3}}, "'bar' must be a bar from 1 to 2"},
        {{{"command", "loop"}, {"a_us", 4'000'000}, {"b_us", 4'000'000}}, "'a_us' must be a time from 0 to 3999999 us"},
        {{{"command", "loop"}, {"a_us", 1'000'000}, {"b_us", 4'000'001}}, "'b_us' must be a time from 0 to 4000000 us"},
        {{{"command", "loop"}, {"a_bar", 3}, {"b_bar", 3}}, "'a_bar' must be a bar from 1 to 2"},
        {{{"command", "loop"}, {"a_bar", 1}, {"b_bar", 3}}, "'b_bar' must be a bar from 1 to 2"},
        {{{"command", "loop"}, {"a_bar", 1}, {"b_bar", 0}}, "'b_bar' must be a bar from 1 to 2"},
    };
    for (const auto& c : cases) {
        const json refused = post("/api/transport", c.command, 400);
        EXPECT_TRUE(refused.value("error", "").starts_with(c.error)) << c.command.dump() << ": " << refused.dump();
    }
    const json state = get("/api/transport");
    EXPECT_EQ(state["playing"], "song");
    EXPECT_EQ(state["position_us"], 1'000'000u);
    // Two zeros mean that no loop is set. The refused loops include some with a valid A and a bad
    // B, so this also shows that a command is not applied by halves.
    EXPECT_EQ(state["loop"], json({{"a_us", 0}, {"b_us", 0}}));
    // The song's end is in it: a loop of its last bar to the end, a seek to the end.
    post("/api/transport", {{"command", "loop"}, {"a_bar", 2}, {"b_bar", 2}});
    // Bar 2 is the last, so its end is the song's end: the loop is reported as 2,000,000 to
    // 4,000,000 us. Both B and the seek that follows sit exactly on the limit that 4,000,001
    // crossed above.
    EXPECT_EQ(get("/api/transport")["loop"], json({{"a_us", 2'000'000}, {"b_us", 4'000'000}}));
    post("/api/transport", {{"command", "seek"}, {"time_us", 4'000'000}});
}

TEST_F(serve_api, a_song_that_ends_leaves_the_strip_dark_and_nothing_playing)
{
    start();
    const std::string id = upload(piece(1));
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    ASSERT_TRUE(wait_for([&] { return any_lit(newest_lights()); }));
    // One bar is 2 s, so at 400 % what is left takes at most half a second, well inside the 4 s
    // wait.
    post("/api/transport", {{"command", "tempo"}, {"percent", 400}});
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "none"; }, 4s));
    EXPECT_FALSE(any_lit(newest_lights()));
    // Reaching the end is not a failure, so the state's error stays empty, unlike that of a song
    // that could not start.
    EXPECT_EQ(get("/api/transport")["error"], "");
}

TEST_F(serve_api, a_song_that_cannot_start_is_told_by_its_title_not_the_servers_path)
{
    start();
    const std::string id = upload(piece(), "Ode_to_joy.mid");
    // The file is spoilt after the upload was checked and accepted, so the library still lists it.
    // The play is then answered with 202, and the trouble shows up later in the state's "error",
    // which is why the test polls for it.
    kg_test::write_file(folder_ / "songs" / id, "MThd but no longer a song"); // spoilt on the disk
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    json state;
    ASSERT_TRUE(wait_for([&] {
        // The answer is kept outside the lambda so that the checks below look at the very state
        // that ended the wait.
        state = get("/api/transport");
        return !state["error"].get<std::string>().empty();
    }));
    const std::string error = state["error"];
    EXPECT_TRUE(error.starts_with("Ode to joy: ")) << error;
    EXPECT_EQ(error.find(folder_.string()), std::string::npos) << error;
    EXPECT_EQ(error.find(id), std::string::npos) << error;
}

TEST_F(serve_api, a_practice_with_a_recorded_take_takes_pause_and_tempo_and_refuses_a_seek)
{
    start();
    const std::string song = upload(piece(8), "Scale.mid");
    const std::string take = upload(piece(8), "Scale_take.mid");
    // The take is an uploaded song like the piece, named by its id, and it plays the part of the
    // person at the keys. With it a practice runs without an instrument connected.
    post("/api/transport", {{"command", "practice"}, {"song", song}, {"hands", "right"}, {"take", take}}, 202);
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "practice"; })) << get("/api/transport");
    ASSERT_TRUE(wait_for([&] { return any_lit(newest_lights()); })) << "the practice lights nothing";
    EXPECT_EQ(get("/api/transport")["range"], json::array({60, 83})) << "the keys of the piece, for the page to zoom to";

    post("/api/transport", {{"command", "tempo"}, {"percent", 60}});
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["tempo_percent"] == 60; }));
    post("/api/transport", {{"command", "pause"}});
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["paused"] == true; }));
    // A practice answers a seek with 409, the same status as a pause with nothing playing: the
    // command is valid, but not in this state. It is sent while paused and with a bar that exists,
    // so neither of those can be the reason.
    post("/api/transport", {{"command", "seek"}, {"bar", 3}}, 409);
    // A song takes 400 %, as other tests do, so the limit depends on what is running. The refused
    // value must leave the 60 set before it in place.
    post("/api/transport", {{"command", "tempo"}, {"percent", 300}}, 400); // past a practice's 200
    EXPECT_EQ(get("/api/transport")["tempo_percent"], 60);

    post("/api/transport", {{"command", "stop"}}, 202);
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "none"; }));
    EXPECT_FALSE(any_lit(newest_lights()));
}

// Every option of the practice table, sent with a practice, reaches the practice: in how it
// says it was set up, in its status, or on the strip's lights. The player is a recorded take:
// "quiet" plays nothing for 6 s (the piece waits at its first step), "wrong" holds A0 from
// 0.3 s (a wrong key: red while held, the step hinted), "late" plays the first step 100 ms late.
TEST_F(serve_api, every_practice_option_reaches_the_practice)
{
    start();
    const std::string song = upload(hands_piece(), "Two_hands.mid");
    // Maps a take's short name to the id its upload returned, which the table below refers to. The
    // takes last 6 s, longer than the 400 ms pause and the 2 s of polling a case may need, so the
    // practice is still running when it is looked at.
    const std::map<std::string, std::string> takes = {
        {"quiet", upload(bytes_of({track_of("take", {}, 6000)}), "quiet.mid")},
        {"wrong", upload(bytes_of({track_of("take", {{a0, 300, 5000}}, 6000)}), "wrong.mid")},
        {"late", upload(bytes_of({track_of("take", {{c5, 100, 300}, {c3, 100, 300}}, 6000)}), "late.mid")},
    };
    using lights_t = std::vector<std::uint8_t>;
    // The returned function is called after this one has ended, so it holds its own copy of the
    // text. The set-up's description is searched as dumped JSON, whatever its structure, so the
    // text may stand anywhere in it.
    auto about_has = [](const std::string& text) {
        return [text](const json& s, const lights_t&) {
            return s["practice"]["about"].dump().find(text) != std::string::npos;
        };
    };
    // Compares the whole strip, so a key too many fails as much as a key missing. Colours do not
    // matter here.
    auto lit = [](std::vector<unsigned> notes) {
        return [notes](const json&, const lights_t& lights) { return lit_notes(lights) == notes; };
    };
    auto blue = [](unsigned note) { // "blue" is 0000FF: unlike every default colour, no red or green
        return [note](const json&, const lights_t& lights) {
            const auto p = pixel(lights, note);
            return p[0] == 0 && p[1] == 0 && p[2] != 0;
        };
    };
    // Look-ahead adds steps to the one waited for: 0 lights C3 and C5, 1 adds D5, 3 adds E3, E5
    // and F5 as well. The chord window case uses look-ahead 0, so D5, 500 ms later, can be lit
    // only if it was joined to the first step. In the follow cases the two notes come 100 ms late:
    // both count as right in the default window, and both are missed when it is 50 ms.
    const struct {
        const char* what;
        json options;
        const char* take;
        // Gets the newest state and lights and is asked again and again until it holds, so it must
        // not depend on being called once.
        std::function<bool(const json& state, const lights_t& lights)> shows;
    } cases[] = {
        {"the defaults: both hands wait, one step ahead", json::object(), "quiet", lit({c3, c5, d5})},
        {"hands", {{"hands", "right"}}, "quiet", about_has("practising: right hand")},
        {"right and left", {{"right", "LH"}, {"left", "RH"}}, "quiet", about_has("right hand track 2 'LH'")},
        {"split", {{"split", "C4"}}, "quiet", about_has("every part split at C4")},
        {"right_color", {{"right_color", "blue"}}, "quiet", blue(c5)},
        {"left_color", {{"left_color", "blue"}}, "quiet", blue(c3)},
        {"wrong_color", {{"wrong_color", "blue"}}, "wrong", blue(a0)},
        {"hint_color", {{"hint_color", "blue"}}, "wrong", blue(c5)},
        {"hide", {{"hide", "both"}}, "quiet",
         [](const json& s, const lights_t& lights) { return s["practice"]["hidden"] == "both" && !any_lit(lights); }},
        {"mode", {{"mode", "follow"}}, "quiet", about_has("keeping time")},
        {"chord_window: a beat's notes make one step", {{"chord_window", 500}, {"look_ahead", 0}}, "quiet",
         lit({c3, c5, d5})},
        {"follow_window: a step played 100 ms late counts within 150 ms", {{"mode", "follow"}}, "late",
         [](const json& s, const lights_t&) { return s["score"]["right"] == 2; }},
        {"follow_window: and is missed within 50 ms", {{"mode", "follow"}, {"follow_window", 50}}, "late",
         [](const json& s, const lights_t&) { return s["score"]["missed"] == 2 && s["score"]["right"] == 0; }},
        {"look_ahead 0", {{"look_ahead", 0}}, "quiet", lit({c3, c5})},
        {"look_ahead 3", {{"look_ahead", 3}}, "quiet", lit({c3, e3, c5, d5, e5, f5})},
        {"bars", {{"bars", "2-3"}}, "quiet",
         [](const json& s, const lights_t&) { return s["practice"]["bars"] == json::array({2, 3}); }},
        {"loop", {{"loop", true}}, "quiet",
         [](const json& s, const lights_t&) { return s["practice"]["loop"] == true; }},
        {"tempo", {{"tempo", 60}}, "quiet",
         [](const json& s, const lights_t&) { return s["tempo_percent"] == 60; }},
        {"tempo_up", {{"tempo_up", "5"}}, "quiet",
         [](const json& s, const lights_t&) { return s["practice"]["tempo_up_percent"] == 5; }},
        {"history", {{"history", true}}, "quiet",
         [](const json& s, const lights_t&) { return s["practice"]["history"] == true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is constant, so the command is built in a copy, to which the parts common to
        // the cases are added.
        json command = c.options;
        command["command"] = "practice";
        command["song"] = song;
        // Throws for a name that is not among the takes, so a slip in the table shows up as a
        // failure here and not as a practice without a player.
        command["take"] = takes.at(c.take);
        post("/api/transport", command, 202);
        ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "practice"; })) << get("/api/transport");
        std::this_thread::sleep_for(400ms); // past the wrong take's key and the late one's window
        json state;
        // EXPECT and not ASSERT, so that after a failed case the practice is still stopped and the
        // next option is tried from a clean start.
        EXPECT_TRUE(wait_for([&] {
            state = get("/api/transport");
            return c.shows(state, newest_lights());
        }, 2s)) << state.dump() << "\nlit: " << json(lit_notes(newest_lights())).dump();
        post("/api/transport", {{"command", "stop"}}, 202);
        ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "none"; }));
    }
}

// A practice's options that will not do are refused with 400 naming the key, and nothing starts.
TEST_F(serve_api, refuses_a_practice_option_that_will_not_do_naming_its_key)
{
    start();
    const std::string song = upload(hands_piece(), "Two_hands.mid");
    // The errors are compared by their start, which holds the key and the rule but leaves out long
    // endings such as the list of options. Types count as well as values: 60.5 is refused for a
    // tempo, "30ms" for a number and "yes" for a flag. The piece has 4 bars and no track "Violin",
    // so the last rows can be judged only once the song is read.
    const struct {
        json options;
        const char* error; // how the error starts
    } cases[] = {
        {{{"hands", "third"}}, "hands: must be right, left or both, not 'third'"},
        {{{"hide", "feet"}}, "hide: must be right, left or both (or none), not 'feet'"},
        {{{"tempo", 5}}, "tempo: must be a number from 10 to 200, not '5'"},
        {{{"tempo", 60.5}}, "tempo: must be a number from 10 to 200, not '60.5'"},
        {{{"look_ahead", 9}}, "look_ahead: must be a number from 0 to 8, not '9'"},
        {{{"chord_window", "30ms"}}, "chord_window: must be a number from 1 to 500, not '30ms'"},
        {{{"tempo_up", true}}, "tempo_up: must be a string or a number, not true"},
        {{{"split", "H4"}}, "split: must be a note from 0 to 127"},
        {{{"loop", "yes"}}, "loop: must be true or false, not \"yes\""},
        {{{"history", "/tmp/mine.csv"}}, "history: must be true or false"},
        {{{"play_along", true}}, "play_along: needs serve's --midi-out"},
        {{{"look-ahead", 2}}, "look-ahead: no such practice option (the options: hands, right, left"},
        {{{"port", "1"}}, "port: no such practice option"},
        // Checked against the piece and the set-up, as the run would.
        {{{"bars", "7-9"}}, "bars: must be A-B or A, bars from 1 to 4, A at most B, not '7-9'"},
        {{{"right", "Violin"}}, "right: "},
        {{{"right", "ch:3"}}, "Two hands: the hands (right hand channel 3) hold no notes to practise"},
        {{{"right_color", "off"}}, "right_color: must be a colour that shows, not off"},
    };
    for (const auto& c : cases) {
        json command = c.options;
        command["command"] = "practice";
        command["song"] = song;
        // These come back as 400 in the answer itself and not later in the state, even where the
        // piece had to be looked at to find the mistake.
        const json refused = post("/api/transport", command, 400);
        EXPECT_TRUE(refused.value("error", "").starts_with(c.error)) << c.options.dump() << ": " << refused.dump();
        EXPECT_EQ(refused.dump().find(folder_.string()), std::string::npos) << "a path of the server: " << refused.dump();
    }
    // Nothing may be running or waiting to start after the refusals. The history file must not
    // exist either, though one row asked for a history under a path.
    const json state = get("/api/transport");
    EXPECT_EQ(state["playing"], "none");
    EXPECT_FALSE(state["pending"].get<bool>());
    EXPECT_FALSE(fs::exists(folder_ / "songs" / history_file_name));
}

// "history": true appends a row a passage to the service's own history file, which the command
// "history" gives back, the newest last.
TEST_F(serve_api, a_practice_with_history_appends_its_passages_for_the_page_to_show)
{
    start();
    const std::string song = upload(hands_piece(), "Two_hands.mid");
    // The take plays the first step and ends at 0.6 s, which ends the practice without a stop, so
    // two runs fit in a short test.
    const std::string take = upload(bytes_of({track_of("take", {{c5, 0, 300}, {c3, 0, 300}}, 600)}), "take.mid");
    // Asked for before a practice was recorded, the history is an empty list and not an error.
    EXPECT_EQ(post("/api/transport", {{"command", "history"}})["rows"], json::array());
    for (const char* hands : {"both", "right"}) {
        post("/api/transport",
             {{"command", "practice"}, {"song", song}, {"take", take}, {"hands", hands}, {"history", true}}, 202);
        // The start is awaited before the end. Otherwise the "none" from before the practice began
        // could be taken for its end, and the next one would be sent too early.
        ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "practice"; }));
        ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "none"; }, 4s)) << "the take ended";
    }
    const json history = post("/api/transport", {{"command", "history"}});
    EXPECT_EQ(history["file"], history_file_name);
    // The cells below are picked by number, so the test first makes sure that column 1 is the
    // piece and column 3 the hands. A changed order of columns then fails here, with a clear
    // reason.
    ASSERT_EQ(history["columns"][1], "piece");
    ASSERT_EQ(history["columns"][3], "hands");
    ASSERT_EQ(history["rows"].size(), 2u) << history.dump();
    EXPECT_EQ(history["rows"][0][1], "Two hands");
    EXPECT_EQ(history["rows"][0][3], "both");
    // The run with both hands came first and the one with the right hand second, so this order
    // shows that the newest row is the last.
    EXPECT_EQ(history["rows"][1][3], "right");
    EXPECT_TRUE(fs::exists(folder_ / "songs" / history_file_name));
}

TEST_F(serve_api, the_event_stream_reports_the_position_in_time_and_bars)
{
    start();
    const std::string id = upload(piece(8));
    post("/api/transport", {{"command", "play"}, {"song", id}}, 202);
    ASSERT_TRUE(wait_for([&] { return get("/api/transport")["playing"] == "song"; }));
    post("/api/transport", {{"command", "seek"}, {"bar", 3}});

    std::string text;
    httplib::Client events("127.0.0.1", int(service_->port()));
    events.set_read_timeout(3);
    // The stream has no end of its own, so the receiver ends it by returning false once both texts
    // have come. It searches everything received so far, because an event may be split between two
    // pieces. Ending it this way makes the client report the request as cancelled, so its result
    // is not checked. If nothing comes for 3 s the read times out and the checks below fail.
    events.Get("/events", [&](const char* data, std::size_t size) {
        text.append(data, size);
        return text.find("\"bar\":3") == std::string::npos || text.find("event: transport") == std::string::npos;
    });
    EXPECT_NE(text.find("event: state"), std::string::npos);
    EXPECT_NE(text.find("event: transport"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("\"bar\":3"), std::string::npos);
    EXPECT_NE(text.find("\"position_us\":"), std::string::npos);
}

TEST_F(serve_api, with_a_token_every_route_asks_for_it)
{
    start("a-token-of-the-test");
    // A client without the token, next to client_, which sends it. The paths cover the page, the
    // data, the QR code and the event stream, which must answer 401 at once instead of opening.
    httplib::Client anonymous("127.0.0.1", int(service_->port()));
    for (const char* path : {"/", "/api/songs", "/api/transport", "/api/qr.svg", "/events"}) {
        const auto r = anonymous.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 401) << path;
    }
    EXPECT_EQ(client_->Get("/api/songs")->status, 200);
    // The QR code's address works on every device that opens it: the query sets the cookie.
    for (int device = 0; device < 2; ++device) {
        // A new client for each turn has no cookie from the one before, like a second phone. An
        // address that worked once would pass the first turn and fail the second.
        httplib::Client phone("127.0.0.1", int(service_->port()));
        const auto r = phone.Get("/?token=a-token-of-the-test");
        ASSERT_TRUE(r);
        // The client does not follow redirects unless told to, so the 303 and its Set-Cookie
        // header can be seen here.
        EXPECT_EQ(r->status, 303) << "device " << device;
        EXPECT_NE(r->get_header_value("Set-Cookie").find("keyglow_token=a-token-of-the-test"), std::string::npos);
    }
    const auto svg = client_->Get("/api/qr.svg");
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->body.find("<svg"), std::string::npos);
}

TEST_F(serve_api, saves_every_change_of_the_set_up_to_its_file_as_it_is_made)
{
    const fs::path config = folder_ / "setup.toml";
    {
        // The inner scope closes the stream, and so writes the text out, before the service starts
        // with this file.
        std::ofstream file(config);
        file << "# the lights beside the piano\n[leds]\nbrightness = 80\n";
    }
    start("", config);
    // The body names just the one value to change, and the rest of the set-up is left as it is.
    const auto r = client_->Put("/api/setup", R"({"leds": {"brightness": 40}})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // The file is read straight after the answer, without waiting, so the change must be on the
    // disk by the time the request is answered.
    std::ifstream file(config);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("brightness = 40"), std::string::npos) << text;
    // The comment must survive, so saving has to edit the text that is there; writing the set-up
    // out afresh from its values would lose it.
    EXPECT_NE(text.find("# the lights beside the piano"), std::string::npos) << text;

    // A refused change changes neither the set-up nor the file.
    const auto bad = client_->Put("/api/setup", R"({"leds": {"brightness": 400}})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    std::ifstream again(config);
    // The whole text is compared, so even a rewrite with the same values but a different layout
    // would fail.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);
}

} // namespace
} // namespace kg_serve
