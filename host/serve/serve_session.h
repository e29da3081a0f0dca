// The service of `keyglow-host serve`: one run at a time through the run pipeline, chosen from
// the page, until the service is stopped.
//
// kg_serve::serve_t owns what lasts as long as the service: the song library, the set-up model
// (a web_backend_t whose changes reach the run that plays and every run after it, and are saved
// to the set-up file after each change when there is one), the web feed and the HTTP side
// (serve_http.h), which saves every change of the set-up to the set-up file when there is one.
// Its run loop, on the [consumer thread], plays one run after the other, each a
// kg_run::run_t of the pipeline with the service's set-up and LED outputs, so that every run
// sets its outputs up, plays, and ends with every LED off, as play does:
//   - a song that the page asked to play (song_input.h, under the transport), until its end or
//     the next command;
//   - a practice of a song (kg_practice::practice_input_t), the player at the MIDI input port or
//     a recorded take of the library, with every option of the practice table
//     (practice_options.h) under its key ("look_ahead": 2, "loop": true, "right_color": "gold");
//     "history": true appends its passages to the service's own history file, history_file_name
//     in the library's folder (a request never names a file), which the command "history"
//     gives back, its last rows; "play_along" needs the service's --midi-out;
//   - otherwise, when live input is on, the MIDI input port, found and re-found as live's
//     (kg_run::port_input_t), which lights the keys as they are played, until a command.
// A command from the page (transport) is checked at once on the server's thread, against the
// library and the song that plays (a practice against its piece and the set-up, as its run
// would: an unknown key, a wrong value, a part or a passage the piece has not, a colour that
// does not show are 400 naming the key), and is refused with a status (404, 409, 400) that
// changes nothing (what the client is told names a song by its title, never by the server's
// path of its file); play, practice and stop end the run that plays at its next turn (10 ms), and
// the next begins; pause, resume, seek, loop and tempo go to the song that plays at once (its
// next tick); in a practice, pause, resume and tempo go to the practice (its engine's
// commands), while seek and loop are refused (the player's keys move a practice on). The
// transport's state carries a practice's bar, score and how it was set up ("practice": what it
// said as it started, its mode, hands, hidden hands, bars, loop, steps ahead, tempo rise,
// history), the service's "sound" (whether it has --midi-out), and the run's legend, each
// code with its colour (a practice's dimmed colours are codes of its own).
//
// Thread: construct, run and destroy on the [consumer thread]; the control's members on the
// server's request threads (a mutex serialises what they share with the run loop, which holds
// it only to hand a command over, never while a run plays or prepares).
#pragma once

#include "host/library/song_library.h"
#include "host/practice/practice_input.h"
#include "host/run/run.h"
#include "host/serve/serve_http.h"
#include "host/serve/song_input.h"
#include "host/web/setup_backend.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kg_serve {

// The practices' history file, in the library's folder, and how much of it the command
// "history" gives back.
inline constexpr const char* history_file_name = "practice-history.csv";
inline constexpr std::size_t max_history_rows = 100, max_history_bytes = 64 * 1024;

struct serve_request_t {
    kg_run::run_request_t run;          // every run's: the set-up, --config, warn; quiet is set
    std::filesystem::path library;      // the song folder
    kg_library::library_limits_t limits;
    serve_http_options_t http;
    bool live = true;                   // the keys light from a MIDI input port when nothing plays
    std::string port;                   // its selector; empty: the first port that appears
    // The output port that songs and practices sound on (run_request_t::midi_out); live input
    // is never sent there, the keyboard sounding itself. Empty: none.
    std::string midi_out;
    // What the service says as it goes (a run that cannot start, a port that comes and goes).
    std::function<void(const std::string&)> say;
};

class serve_t final : private serve_control_t {
public:
    // Effects: opens the library, binds the address and serves the page. Throws
    // kg_library::library_error, kg_web::web_error.
    explicit serve_t(serve_request_t request);
    ~serve_t() override;
    serve_t(const serve_t&) = delete;
    serve_t& operator=(const serve_t&) = delete;

    std::vector<std::string> page_urls() const { return http_->page_urls(); }
    unsigned port() const noexcept { return http_->port(); }

    // Effects: plays run after run (see the file's comment) until stop_requested returns true
    // (asked every turn, 10 ms); then ends the run that plays (every LED off) and the page.
    // Returns: how many runs failed to start or ended with a failure.
    std::size_t run(const std::function<bool()>& stop_requested);

private:
    enum class kind_t { none, live, song, practice };
    struct command_t {
        kind_t kind = kind_t::none;
        std::string song;                        // its id
        kg_practice::practice_request_t practice; // practice: checked, but for its piece's path
    };

    // serve_control_t [server thread]
    kg_web::web_reply_t songs(std::string_view search) override;
    kg_web::web_reply_t add_song(std::string_view bytes, std::string_view file_name) override;
    kg_web::web_reply_t rename_song(std::string_view id, const nlohmann::json& body) override;
    kg_web::web_reply_t delete_song(std::string_view id) override;
    kg_web::web_reply_t transport(const nlohmann::json& command) override;
    nlohmann::json transport_state() override;
    std::uint64_t transport_version() const noexcept override { return version_.load(); }

    kg_web::web_reply_t song_command(const std::string& name, const nlohmann::json& command);
    kg_web::web_reply_t practice_command(const std::string& name, const nlohmann::json& command); // under mutex_
    kg_practice::practice_request_t practice_request(const nlohmann::json& body, const std::string& song);
    kg_web::web_reply_t history();
    std::filesystem::path history_path() const;
    // Returns: text as a client may see it: each song's file named by its title, any other
    // file of the library's folder by its name alone; a client never sees a path of the server.
    std::string client_text(std::string text);
    kg_web::web_reply_t library_refusal(const kg_library::library_error& e);
    std::unique_ptr<kg_run::run_input_t> make_input(const command_t& command, std::string& title);
    bool play_one(const command_t& command, const std::function<bool()>& stop_requested);
    kg_setup::setup_t current_setup();
    void changed() noexcept { version_.fetch_add(1); }

    serve_request_t request_;
    kg_library::song_library_t library_;
    kg_leds::led_controls_t idle_controls_;
    std::unique_ptr<kg_web::setup_backend_t> backend_;
    std::unique_ptr<kg_web::web_feed_t> feed_;
    std::unique_ptr<kg_frames::frame_sink_t> page_sink_;
    std::unique_ptr<serve_http_t> http_;

    std::mutex mutex_;
    std::condition_variable command_ready_;
    std::optional<command_t> pending_;   // the next run, for the loop to take
    kind_t playing_ = kind_t::none;      // what the run that plays is
    std::string playing_song_, playing_title_, last_error_;
    song_input_t* song_ = nullptr;       // while a song plays
    kg_practice::practice_input_t* practice_ = nullptr; // while a practice runs
    kg_session::player_t* player_ = nullptr; // while a run plays: the set-up's changes go there
    kg_leds::led_controls_t* controls_ = nullptr;
    nlohmann::json legend_ = nlohmann::json::array(); // the run's colours: {code, label, dark}
    nlohmann::json range_ = nlohmann::json::array();  // the lowest and highest note it plays
    nlohmann::json practice_about_;                   // the practice's: how it was set up
    std::atomic<std::uint64_t> version_{0};
};

} // namespace kg_serve
