/*
 * Plays one input at a time through the run pipeline while the server's threads query and steer
 * it. A play, practice or stop is checked on the server's thread and left in pending_; the run in
 * progress asks for pending_ at every turn and ends when it is filled, and run() then takes the
 * command and hands it to play_one. Commands for the run itself go through song_ or practice_,
 * bare pointers into the input that play_one owns, so they are set, used and cleared under mutex_.
 * What the page reads back is gathered by transport_state, and changed() moves the version on when
 * that state changes.
 */
#include "host/serve/serve_session.h"

#include "host/midi/midi_file.h"
#include "host/practice/hands.h"
#include "host/practice/practice_input.h"
#include "host/practice/practice_options.h"
#include "host/run/port_input.h"
#include "host/run/run_error.h"
#include "host/run/run_loop.h"
#include "host/run/run_checks.h"
#include "host/setup/colour_names.h"
#include "host/setup/setup_frames.h"
#include "host/setup/setup_json.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kg_serve {
namespace {

using json = nlohmann::json;
using kg_web::web_reply_t;

web_reply_t refusal(int status, const std::string& error) { return {status, {{"error", error}}}; }

// The search goes on after the text put in, so a replacement that itself holds the searched text
// is not replaced again. The searched text must not be empty: it would be found at every position
// and the loop would not end.
void replace_all(std::string& text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The one JSON shape of a song: the list, an upload and a rename all answer with it.
json song_json(const kg_library::song_t& song)
{
    return {{"id", song.id},         {"title", song.title},   {"duration_us", song.duration_us},
            {"tracks", song.tracks}, {"track_names", song.track_names}, {"hands", song.hands},
            {"size", song.size},     {"readable", song.readable}};
}

// The library's hands of a song: those a practice with no part given finds, in short; none when
// a practice would have to be told them. [server thread]
std::string found_hands(const kg_midi::midi_sequence_t& piece)
{
    try {
        return kg_practice::hands_summary(piece, kg_practice::find_hands(piece, {}));
    } catch (const kg_practice::part_error&) {
        // An undecided piece is an ordinary answer here, so the error ends in this callback and
        // does not reach the library that called it.
        return "";
    }
}

// The page's frame sink: the lights and the position of every run go to the one feed, which
// outlives the runs (the page's streams stay open from one run to the next). [consumer thread]
class page_sink_t final : public kg_frames::frame_sink_t {
public:
    explicit page_sink_t(kg_web::web_feed_t& feed) : feed_(feed) {}
    void frame(const kg_frames::led_frame_t& frame) override
    {
        // Kept for finish, whose closing frame must not be dated before the last one shown.
        last_time_us_ = frame.time_us;
        feed_.publish_frame(frame.time_us, frame.matrix.data(), frame.matrix.size());
    }
    void poll(const kg_frames::run_status_t& status) override { feed_.publish_position(status.elapsed_us, status.total_us); }
    // Effects: the run's last, dark, frame; the feed goes on for the next run.
    void finish(const kg_frames::run_end_t& end) override
    {
        // With a last frame at 5000 and an end at 4800, the dark frame is dated 5000, so time in
        // the feed does not step back.
        feed_.publish_frame(std::max(last_time_us_, end.end_host_time), nullptr, 0);
        // transport_state starts from the feed's position, so without this it would go on
        // reporting where the last run ended.
        feed_.publish_position(0, 0);
    }

private:
    kg_web::web_feed_t& feed_;
    std::uint64_t last_time_us_ = 0;
};

// Returns: the number of member name of object, when it is an unsigned integer; none when it is
// missing. Throws std::invalid_argument when it is there and is not one.
std::optional<std::uint64_t> number_of(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    // The JSON type decides, not the value: -1, 1.5 and "5" are refused, and so is 2.0, which is
    // held as a floating-point number.
    if (!it->is_number_unsigned())
        throw std::invalid_argument(std::string("'") + name + "' must be a whole number of 0 or more");
    return it->get<std::uint64_t>();
}

// A missing member and an empty string give the same result, and the callers treat both as not
// given: an empty 'song' is an error, an empty 'take' means the input port.
std::string string_of(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return "";
    if (!it->is_string())
        throw std::invalid_argument(std::string("'") + name + "' must be a string");
    return it->get<std::string>();
}

// The keys of a practice's command that are not the practice table's options.
constexpr const char* command_keys[] = {"command", "song", "take"};

// Returns: a JSON value as the error that quotes it shows it, cut short.
std::string shown(const json& value) { return value.dump().substr(0, 40); }

// Returns: the value that body gives for option (its key, as the set-up file's), as text: a
// string as it is, a number as JSON writes it, a flag's boolean as "true" or "false"; the history
// (a path) as history_path when true. Throws kg_practice::option_error naming the key.
std::optional<kg_practice::option_text_t> given(const json& body, const kg_practice::practice_option_t& option,
                                                const std::string& history_path)
{
    using kg_practice::option_form_t;
    const std::string key = option.key();
    const auto it = body.find(key);
    if (it == body.end())
        return std::nullopt;
    switch (option.form) {
    case option_form_t::flag:
        if (!it->is_boolean())
            throw kg_practice::option_error(key + ": must be true or false, not " + shown(*it));
        return kg_practice::option_text_t{it->get<bool>() ? "true" : "false", key};
    case option_form_t::path:
        if (!it->is_boolean())
            throw kg_practice::option_error(key + ": must be true or false, not " + shown(*it) +
                                            ": the service keeps the file itself (a request never names one)");
        // False is the same as leaving the key out: no path is handed on, so no history is asked
        // for.
        if (!it->get<bool>())
            return std::nullopt;
        return kg_practice::option_text_t{history_path, key};
    case option_form_t::value:
        if (it->is_string())
            return kg_practice::option_text_t{it->get<std::string>(), key};
        // The number goes on as text, so 2 and "2" reach the option table alike, and judging the
        // value is left to it.
        if (it->is_number())
            return kg_practice::option_text_t{it->dump(), key};
        throw kg_practice::option_error(key + ": must be a string or a number, not " + shown(*it));
    }
    // Each case above returns or throws; this is for a form that has no case.
    return std::nullopt;
}

// Effects: takes the practice options of body into practice: every key but command_keys must be
// the key of an option of the practice table. Throws kg_practice::option_error naming the key.
void take_options(const json& body, const std::string& history_path, kg_practice::practice_request_t& practice)
{
    // Unknown keys have to be looked for here. The taking below goes through the table's options
    // and looks each one up in the body, so a misspelt key would otherwise be passed over in
    // silence.
    const auto options = kg_practice::practice_options();
    for (const auto& item : body.items()) {
        const std::string& key = item.key();
        if (std::find(std::begin(command_keys), std::end(command_keys), key) != std::end(command_keys) ||
            std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.key() == key; }))
            continue;
        // The list of valid keys is built just for the error, once a key has matched neither the
        // command's own keys nor the table.
        std::string keys;
        for (const kg_practice::practice_option_t& option : options)
            keys += (keys.empty() ? "" : ", ") + option.key();
        throw kg_practice::option_error(key.substr(0, 40) + ": no such practice option (the options: " + keys + ")");
    }
    // The first function supplies an option's value, or none when the body has not got it; the
    // second gives the name it goes by, here its JSON key.
    kg_practice::take_practice_options(
        {[&](const kg_practice::practice_option_t& option) { return given(body, option, history_path); },
         [](const kg_practice::practice_option_t& option) { return option.key(); }},
        practice);
}

} // namespace

// request_ is declared before library_ and so is initialised first. That is why library_ reads its
// folder and limits from request_: the parameter has been moved from by then.
serve_t::serve_t(serve_request_t request) : request_(std::move(request)), library_(request_.library, request_.limits, found_hands)
{
    request_.run.quiet = true;
    // With no set-up file there is nowhere to save to, so saving follows from whether a path was
    // given.
    request_.http.save_changes = !request_.run.config_path.empty();
    request_.run.fast = false;
    // This function is called with each changed set-up. Its result is true when there is no player
    // to tell or a practice runs, and otherwise whatever the player answers.
    backend_ = std::make_unique<kg_web::setup_backend_t>(
        request_.run.setup,
        [this](const kg_setup::setup_t& changed) {
            // Held for the whole call, so that on_player below cannot exchange the two pointers
            // while they are in use.
            const std::lock_guard lock(mutex_);
            // Brightness and fade go through the controls for any kind of run, a practice
            // included; the rest of the set-up goes through the player.
            if (controls_) {
                controls_->brightness.store(changed.leds.brightness);
                controls_->fade_ms.store(changed.leds.fade_ms);
            }
            // Between runs the next run takes the change; a practice's own colours are its own.
            return !player_ || playing_ == kind_t::practice || player_->apply_setup(changed);
        },
        idle_controls_, request_.run.config_path);
    feed_ = std::make_unique<kg_web::web_feed_t>(request_.run.setup.keys);
    page_sink_ = std::make_unique<page_sink_t>(*feed_);
    // play_one copies request_.run for each run, so every run publishes to this same sink, which
    // stays owned here.
    request_.run.page_sink = page_sink_.get();
    // The pipeline hands over its player and LED controls through this callback. They belong to
    // the run, so they are stored as bare pointers, under the mutex that the set-up's callback
    // takes.
    request_.run.on_player = [this](kg_session::player_t* player, kg_leds::led_controls_t* controls) {
        const std::lock_guard lock(mutex_);
        player_ = player;
        controls_ = controls;
    };
    // serve_t derives privately from serve_control_t. The conversion is allowed here, inside a
    // member, but would not be inside make_unique.
    serve_control_t& control = *this;
    http_ = std::make_unique<serve_http_t>(*backend_, *feed_, control, request_.http);
    // Last, because requests may arrive on other threads from here on, and they use the backend,
    // the feed and the library.
    http_->start();
}

// The server stops before any member goes. The mutex and the pending command are declared after
// http_ and so are destroyed before it, while a request still being served could need them.
serve_t::~serve_t() { http_->stop(); }

// Lays the backend's present values over the set-up the service was started with, so a field that
// the backend's JSON does not carry keeps its starting value. Both a practice's check and the
// start of a run use it, and so see the page's latest changes.
kg_setup::setup_t serve_t::current_setup()
{
    kg_setup::setup_t setup = request_.run.setup;
    kg_setup::apply_json_patch_value(setup, backend_->setup());
    return setup;
}

web_reply_t serve_t::songs(std::string_view search)
{
    try {
        json list = json::array();
        for (const kg_library::song_t& song : library_.list(search))
            list.push_back(song_json(song));
        return {200, {{"songs", std::move(list)}}};
    } catch (const kg_library::library_error& e) {
        return library_refusal(e);
    }
}

web_reply_t serve_t::add_song(std::string_view bytes, std::string_view file_name)
{
    try {
        return {201, song_json(library_.add(bytes, file_name))};
    } catch (const kg_library::library_error& e) {
        return library_refusal(e);
    }
}

web_reply_t serve_t::rename_song(std::string_view id, const json& body)
{
    const auto title = body.find("title");
    if (title == body.end() || !title->is_string())
        return refusal(400, "a rename is {\"title\": \"...\"}");
    try {
        const kg_library::song_t song = library_.rename(id, title->get<std::string>());
        // Moves the version on, since a title has changed; a failed rename throws before this and
        // leaves the version as it was.
        changed();
        return {200, song_json(song)};
    } catch (const kg_library::library_error& e) {
        return library_refusal(e);
    }
}

web_reply_t serve_t::delete_song(std::string_view id)
{
    {
        // The lock covers the question alone and is let go before the file is removed, so the
        // run's look at pending_ at each turn does not wait for the disk.
        const std::lock_guard lock(mutex_);
        // The id alone does not prove that the song plays: after a run that threw, playing_song_
        // keeps its id while playing_ is none.
        if (playing_song_ == id && playing_ != kind_t::live && playing_ != kind_t::none)
            return refusal(409, "the song plays: stop it first");
    }
    try {
        library_.remove(id);
        return {200, {{"deleted", std::string(id)}}};
    } catch (const kg_library::library_error& e) {
        return library_refusal(e);
    }
}

web_reply_t serve_t::transport(const json& body)
{
    std::string name;
    try {
        name = string_of(body, "command");
    } catch (const std::invalid_argument& e) {
        return refusal(400, e.what());
    }
    // Everything that can be refused is checked before pending_ is touched, so a bad request
    // leaves the run in progress alone.
    if (name == "play" || name == "practice") {
        command_t command;
        command.kind = name == "play" ? kind_t::song : kind_t::practice;
        try {
            command.song = string_of(body, "song");
            if (command.song.empty())
                throw std::invalid_argument("a " + name + " needs 'song': the id of a song of the library");
            // Called for its exception: an id that the library does not know is refused here and
            // not when the run starts. The path itself is dropped.
            library_.path_of(command.song);
            if (command.kind == kind_t::practice)
                command.practice = practice_request(body, command.song);
        } catch (const std::invalid_argument& e) {
            return refusal(400, client_text(e.what()));
        } catch (const kg_run::run_error& e) {
            return refusal(400, client_text(e.what()));
        } catch (const kg_midi::midi_file_error& e) {
            return refusal(400, client_text(e.what()));
        } catch (const kg_library::library_error& e) {
            return library_refusal(e);
        }
        const std::lock_guard lock(mutex_);
        // Takes the place of any command still waiting: of two plays sent in quick succession, the
        // second is the one that runs.
        pending_ = std::move(command);
        command_ready_.notify_all();
        // 202 and not 200, as the run has yet to start. The id is read from pending_, still under
        // the lock, because command has been moved from.
        return {202, {{"queued", name}, {"song", pending_->song}}};
    }
    if (name == "stop") {
        const std::lock_guard lock(mutex_);
        // A stop is a command of kind none. Being there is enough to end the run, and run() then
        // finds nothing to play in it. It also displaces a play that was still waiting.
        pending_ = command_t{};
        command_ready_.notify_all();
        return {202, {{"queued", "stop"}}};
    }
    if (name == "history")
        return history();
    return song_command(name, body);
}

std::filesystem::path serve_t::history_path() const { return library_.folder() / history_file_name; }

// For a folder /srv/songs with a.mid titled Waltz, "/srv/songs/a.mid: bad" becomes "Waltz: bad",
// "/srv/songs/x.csv" becomes "x.csv", and the folder's bare path becomes "the library".
std::string serve_t::client_text(std::string text)
{
    const std::filesystem::path& folder = library_.folder();
    // Spares a listing of the library for a text that does not name the folder.
    if (text.find(folder.string()) == std::string::npos)
        return text;
    try {
        // Titles come first, while the full paths are still in the text; once the folder is cut
        // off below, they would no longer match.
        for (const kg_library::song_t& song : library_.list())
            replace_all(text, (folder / song.id).string(), song.title);
    } catch (const kg_library::library_error&) {
        // The folder cannot be read: its files are named by their names below.
    }
    // Joining an empty name gives the folder with its closing separator, so the cut leaves a bare
    // file name with no slash in front.
    replace_all(text, (folder / "").string(), "");
    // A relative folder such as "songs" may be an ordinary word of the message, so it is left
    // alone.
    if (folder.is_absolute())
        replace_all(text, folder.string(), "the library");
    return text;
}

// The library's fault picks the status, so every caller refuses the same failure in the same way.
web_reply_t serve_t::library_refusal(const kg_library::library_error& e)
{
    return refusal(kg_library::http_status(e.fault), client_text(e.what()));
}

kg_practice::practice_request_t serve_t::practice_request(const json& body, const std::string& song)
{
    kg_practice::practice_request_t practice;
    practice.piece_path = library_.path_of(song).string();
    practice.title = library_.song(song).title;
    // The take decides where the notes come from: a recording of the library when one is named,
    // otherwise the service's input port.
    if (const std::string take = string_of(body, "take"); !take.empty())
        practice.take_path = library_.path_of(take).string();
    else
        practice.port = request_.port;
    practice.keys = false;
    take_options(body, history_path().string(), practice);
    // Can be asked only once take_options has filled in the percentage; 0 means that nothing has
    // to sound.
    if (practice.engine.play_along_percent != 0 && request_.midi_out.empty())
        throw kg_practice::option_error("play_along: needs serve's --midi-out, the instrument to sound on");
    // The second, untouched set-up is there for comparison: a source that differs from the
    // default's counts as priorities given by the user.
    const kg_setup::setup_t setup = current_setup(), defaults;
    practice.priorities_given = setup.source != defaults.source;
    // Comes last because it judges the finished request against the set-up as it stands now; what
    // it throws becomes the refusal in transport.
    kg_practice::practice_input_t::check(practice, setup);
    return practice;
}

web_reply_t serve_t::history()
{
    try {
        json rows = json::array();
        for (const std::vector<std::string>& row :
             kg_practice::read_history(history_path().string(), max_history_rows, max_history_bytes))
            rows.push_back(row);
        std::string header = kg_practice::history_header;
        // The last character is dropped before the split, or it would stay attached to the last
        // column's name.
        header.pop_back();
        json columns = json::array();
        // Splits the header at its commas. For "a,b" the first turn finds the comma at 1 and takes
        // "a"; the second starts at 2, finds none, takes the rest, "b", and ends the loop. The 0
        // that comma starts with just lets the first turn in.
        for (std::size_t from = 0, comma = 0; comma != std::string::npos; from = comma + 1) {
            comma = header.find(',', from);
            columns.push_back(header.substr(from, comma - from));
        }
        return {200, {{"file", history_file_name}, {"columns", std::move(columns)}, {"rows", std::move(rows)}}};
    } catch (const kg_practice::history_error& e) {
        return refusal(500, client_text(e.what()));
    }
}

web_reply_t serve_t::song_command(const std::string& name, const json& body)
{
    // Held to the end, so play_one cannot clear song_ or practice_, and then destroy the input
    // behind them, while a command is using it.
    const std::lock_guard lock(mutex_);
    // The name is checked before what plays, so an unknown command is a 400 even when nothing
    // plays.
    if (name != "pause" && name != "resume" && name != "seek" && name != "loop" && name != "tempo")
        return refusal(400, "'command' must be play, practice, history, pause, resume, stop, seek, loop or tempo, not '" +
                                name.substr(0, 40) + "'");
    // Once a command is pending, the present run is about to end. A practice then falls through to
    // the 409 below, as a song does.
    if (practice_ && !pending_)
        return practice_command(name, body);
    if (!song_ || pending_)
        return refusal(409, "no song plays: " + name + " needs one (play one first)");
    const kg_midi::bar_map_t& bars = song_->bars();
    // Unsigned, which is why the latest time for A below is worked out with a test for 0: 0 - 1
    // would wrap to a huge bound.
    const std::uint64_t length = song_->status().length_us;
    // A time given in microseconds, at most latest; or a bar, from 1 to the song's bars, as its
    // start, or with end as where it ends. Throws std::invalid_argument naming the key.
    auto time_of = [&](const char* us_name, const char* bar_name, std::uint64_t latest,
                       bool end = false) -> std::optional<std::uint64_t> {
        // The time in microseconds wins when both keys are given; the bar is then not looked at.
        if (const std::optional<std::uint64_t> us = number_of(body, us_name)) {
            if (*us > latest)
                throw std::invalid_argument(std::string("'") + us_name + "' must be a time from 0 to " +
                                            std::to_string(latest) + " us (the song lasts " + std::to_string(length) +
                                            " us)");
            return us;
        }
        if (const std::optional<std::uint64_t> bar = number_of(body, bar_name)) {
            if (*bar < 1 || *bar > bars.count())
                throw std::invalid_argument(std::string("'") + bar_name + "' must be a bar from 1 to " +
                                            std::to_string(bars.count()));
            // A closing bar is included whole: bars 2 to 3 run from the start of 2 to the start of
            // 4, and bar 2 given as both A and B loops that one bar.
            return end ? bars.start_of(*bar + 1) : bars.start_of(*bar);
        }
        return std::nullopt;
    };
    try {
        if (name == "pause" || name == "resume") {
            song_->pause(name == "pause");
        } else if (name == "seek") {
            const std::optional<std::uint64_t> to = time_of("time_us", "bar", length);
            if (!to)
                return refusal(400, "a seek needs 'time_us' or 'bar'");
            song_->seek(*to);
        } else if (name == "loop") {
            // A comes before the song's end, B at the latest at it.
            const std::optional<std::uint64_t> a = time_of("a_us", "a_bar", length == 0 ? 0 : length - 1);
            const std::optional<std::uint64_t> b = time_of("b_us", "b_bar", length, true);
            if (!a && !b) {
                // Both bounds at 0 stand for no loop; the position stays where it is.
                song_->set_loop(0, 0);
            } else {
                // Also refuses one bound without the other, and equal times: A and B both at 5000
                // us would enclose nothing.
                if (!a || !b || *b <= *a)
                    return refusal(400, "a loop needs A before B ('a_us' and 'b_us', or 'a_bar' and 'b_bar'); "
                                        "{\"command\": \"loop\"} alone ends it");
                song_->set_loop(*a, *b);
                // Playing goes on from A at once, wherever the song was before.
                song_->seek(*a);
            }
        } else {
            const std::optional<std::uint64_t> percent = number_of(body, "percent");
            if (!percent || *percent < min_tempo_percent || *percent > max_tempo_percent)
                return refusal(400, "a tempo needs 'percent', from " + std::to_string(min_tempo_percent) + " to " +
                                        std::to_string(max_tempo_percent));
            song_->set_tempo(unsigned(*percent));
        }
    } catch (const std::invalid_argument& e) {
        return refusal(400, e.what());
    }
    // Every refusal has returned by now, so the version moves on just for a command that was
    // carried out.
    changed();
    return {200, {{"done", name}}};
}

// Called by song_command with mutex_ held and practice_ set; taking the lock again here would
// deadlock.
web_reply_t serve_t::practice_command(const std::string& name, const json& body)
{
    const kg_practice::engine_status_t now = practice_->status();
    kg_practice::engine_command_t command;
    if (name == "pause" || name == "resume") {
        // The engine has one command for both directions, carrying no wanted state, so it is sent
        // just when the state differs. A pause while already paused is answered as done without
        // being sent.
        if (now.paused == (name == "pause"))
            return {200, {{"done", name}}};
        command.kind = kg_practice::engine_command_t::kind_t::pause;
    } else if (name == "tempo") {
        std::optional<std::uint64_t> percent;
        try {
            percent = number_of(body, "percent");
        } catch (const std::invalid_argument& e) {
            return refusal(400, e.what());
        }
        // The bounds are the practice engine's, not those that song_command applies to a song.
        if (!percent || *percent < kg_practice::min_tempo || *percent > kg_practice::max_tempo)
            return refusal(400, "a practice's tempo needs 'percent', from " + std::to_string(kg_practice::min_tempo) +
                                    " to " + std::to_string(kg_practice::max_tempo));
        command.kind = kg_practice::engine_command_t::kind_t::set_tempo;
        command.value = std::uint32_t(*percent);
    } else {
        return refusal(409, "a practice moves on as you play: " + name + " is for a song that plays");
    }
    // The engine may decline a command. That is reported as a passing condition, and the version
    // stays as it was.
    if (!practice_->command(command))
        return refusal(503, "the practice has too many commands waiting: try again");
    changed();
    return {200, {{"done", name}}};
}

json serve_t::transport_state()
{
    const std::lock_guard lock(mutex_);
    // Indexed by kind_t's value, so the names must keep the order of its enumerators; a new kind
    // needs its name at the same place.
    static const char* const names[] = {"none", "live", "song", "practice"};
    json state = {{"playing", names[int(playing_)]}, {"song", playing_song_}, {"title", playing_title_},
                  {"error", last_error_}, {"keys", request_.run.setup.keys}, {"lowest", request_.run.setup.lowest_note},
                  {"pending", pending_.has_value()}, {"sound", !request_.midi_out.empty()}};
    kg_web::feed_snapshot_t now;
    // The feed's position serves any run and is the starting value; a song or a practice replaces
    // it below with its own, more detailed status.
    feed_->snapshot(now);
    state["position_us"] = now.elapsed_us;
    state["length_us"] = now.total_us;
    // These members are present just while a song plays, so a reader of the state must expect them
    // to be missing.
    if (song_) {
        const transport_status_t s = song_->status();
        state["position_us"] = s.position_us;
        state["length_us"] = s.length_us;
        state["bar"] = s.bar;
        state["bars"] = s.bars;
        state["paused"] = s.paused;
        state["tempo_percent"] = s.tempo_percent;
        state["loop"] = {{"a_us", s.loop_a_us}, {"b_us", s.loop_b_us}};
    }
    if (practice_) {
        const kg_practice::engine_status_t s = practice_->status();
        // The length is not replaced here: in a practice it remains the feed's.
        state["position_us"] = s.piece_us;
        state["bar"] = s.bar;
        state["paused"] = s.paused;
        state["tempo_percent"] = s.tempo_percent;
        state["score"] = {{"right", s.right}, {"wrong", s.wrong}, {"missed", s.missed}, {"loops", s.loops}};
        // A copy of what was fixed when the practice started. The hands, loop and bars are added
        // fresh from the engine at each call.
        json practice = practice_about_;
        practice["hands"] = kg_practice::hands_name(s.hands);
        practice["hidden"] = kg_practice::hands_name(s.hidden);
        practice["loop"] = s.loop;
        practice["bars"] = {s.bars.first, s.bars.last};
        state["practice"] = std::move(practice);
    }
    state["legend"] = legend_;
    state["range"] = range_;
    return state;
}

// The title is filled in before the input is built, so that when building it throws, play_one can
// still say which song failed. A command of kind none must not come here; run() filters it out.
std::unique_ptr<kg_run::run_input_t> serve_t::make_input(const command_t& command, std::string& title)
{
    auto say = [this](const std::string& message) {
        if (request_.say)
            request_.say(message);
    };
    if (command.kind == kind_t::live) {
        title = "live input";
        return std::make_unique<kg_run::port_input_t>(request_.port, say);
    }
    title = library_.song(command.song).title;
    const std::filesystem::path path = library_.path_of(command.song);
    if (command.kind == kind_t::song)
        return std::make_unique<song_input_t>(path, title);
    kg_practice::practice_request_t practice = command.practice;
    // Asked of the library again, so the run uses the path as it is at the start and not as it was
    // when the command was queued.
    practice.piece_path = path.string();
    practice.say = say;
    title = "practice: " + title;
    return std::make_unique<kg_practice::practice_input_t>(std::move(practice));
}

bool serve_t::play_one(const command_t& command, const std::function<bool()>& stop_requested)
{
    std::string title;
    // Declared outside the try so that it is still alive in the catch below, where song_ and
    // practice_, which may point into it, are cleared. The run, which refers to it, is declared
    // later and is destroyed first.
    std::unique_ptr<kg_run::run_input_t> input;
    // A copy for this run: the set-up and output port put in below do not carry over to the next
    // one.
    kg_run::run_request_t request = request_.run;
    request.setup = current_setup();
    if (command.kind != kind_t::live && !request_.midi_out.empty()) {
        request.midi_out = request_.midi_out;
        request.midi_out_label = "--midi-out";
    }
    // The page is told of a failure with the library's files named by their titles; the
    // service's own log names them by their paths.
    auto fail = [&](const std::string& message) {
        // Worked out before the lock is taken, since it may have to list the library.
        std::string for_page = client_text(message);
        const std::lock_guard lock(mutex_);
        last_error_ = std::move(for_page);
        changed();
        if (request_.say && command.kind != kind_t::none)
            request_.say(message);
    };
    try {
        input = make_input(command, title);
        kg_run::run_t run(std::move(request), *input);
        // Done without the lock, so requests are answered meanwhile. The page's state is filled in
        // just after it succeeds; a run that cannot be prepared does not appear as playing.
        run.prepare();
        {
            const std::lock_guard lock(mutex_);
            playing_ = command.kind;
            playing_song_ = command.song;
            playing_title_ = title;
            // The casts below rely on make_input pairing each kind with exactly this type; a
            // change there must be matched here.
            song_ = command.kind == kind_t::song ? static_cast<song_input_t*>(input.get()) : nullptr;
            practice_ = command.kind == kind_t::practice ? static_cast<kg_practice::practice_input_t*>(input.get())
                                                         : nullptr;
            legend_ = json::array();
            range_ = json::array();
            practice_about_ = json::object();
            if (practice_) {
                // A practice's colours may be codes of its own (the hands dimmed for the steps
                // ahead), which the page's palette has not: each goes with its colour.
                for (const kg_colour::legend_entry_t& entry : input->legend(run.setup()))
                    legend_.push_back({{"code", entry.code},
                                       {"label", entry.label},
                                       {"dark", entry.code == 0},
                                       {"rgb", kg_setup::hex_rgb(kg_setup::colour_rgb(run.setup(), entry.code))}});
                const kg_practice::engine_options_t& o = practice_->options();
                practice_about_ = {{"about", practice_->intro()},
                                   {"mode", o.mode == kg_practice::mode_t::follow ? "follow" : "wait"},
                                   {"look_ahead", o.look_ahead},
                                   {"tempo_up_percent", o.tempo_up_percent},
                                   {"history", !practice_->request().history.text.empty()}};
            }
            if (const kg_midi::midi_sequence_t* piece = input->piece()) {
                for (const kg_colour::legend_entry_t& entry :
                     kg_setup::legend_of(run.setup(), kg_run::piece_channel_names(*piece), kg_run::piece_channels(*piece)))
                    legend_.push_back({{"code", entry.code}, {"label", entry.label}, {"dark", entry.code == 0}});
            }
            // The keys the page zooms to. A practice gives the run no piece: it has its own range.
            std::pair<unsigned, unsigned> range{1, 0};
            if (practice_)
                range = practice_->note_range();
            else if (const kg_midi::midi_sequence_t* piece = input->piece())
                range = kg_run::piece_note_range(*piece);
            // The starting pair 1, 0 is an empty range, so range_ stays an empty array when
            // neither branch gives one. A single key, 60 to 60, passes and gives [60, 60].
            if (range.first <= range.second)
                range_ = {range.first, range.second};
            // The last failure is kept until another run has been prepared, so the page can show
            // it in the meantime.
            last_error_.clear();
            changed();
        }
        const kg_run::run_outcome_t outcome = run.play([&] {
            // Asked before the lock is taken, so the caller's function does not run under mutex_.
            if (stop_requested())
                return true;
            const std::lock_guard lock(mutex_);
            // Looks without taking: the command stays in pending_ for run() to pick up after this
            // run has ended.
            return pending_.has_value();
        });
        {
            const std::lock_guard lock(mutex_);
            // The pointers go before the input does. From here on song_command answers 409 and
            // transport_state falls back to the feed's position.
            song_ = nullptr;
            practice_ = nullptr;
            playing_ = kind_t::none;
            playing_song_.clear();
            playing_title_.clear();
            legend_ = json::array();
            range_ = json::array();
            changed();
        }
        std::string failures;
        // Joins the messages with "; " into one. A run that played but reported any failure counts
        // as failed.
        for (const kg_run::run_failure_t& failure : outcome.failures)
            failures += (failures.empty() ? "" : "; ") + failure.message;
        if (!failures.empty()) {
            fail(title + ": " + failures);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        {
            // In a block of its own because fail locks mutex_ itself, and a std::mutex must not be
            // locked twice by one thread.
            const std::lock_guard lock(mutex_);
            song_ = nullptr;
            practice_ = nullptr;
            playing_ = kind_t::none;
        }
        // A failure that begins with the song's file names the song already.
        const std::string what = e.what();
        // "/srv/songs/a.mid: bad" goes on as it is and reaches the page as "Waltz: bad"; with the
        // title in front it would read "Waltz: Waltz: bad".
        const bool names_song = !command.song.empty() && what.starts_with((library_.folder() / command.song).string() + ": ");
        fail(title.empty() || names_song ? what : title + ": " + what);
        return false;
    }
}

std::size_t serve_t::run(const std::function<bool()>& stop_requested)
{
    std::size_t failed = 0;
    bool live_failed = false; // the port input could not start: not again until a run ends
    while (!stop_requested()) {
        command_t command;
        {
            std::unique_lock lock(mutex_);
            if (pending_) {
                command = std::move(*pending_);
                // Emptied before the run starts: left filled, it would end the new run at its
                // first turn.
                pending_.reset();
            } else if (request_.live && !live_failed) {
                command.kind = kind_t::live;
            } else {
                // A command wakes the wait early; otherwise it ends after one loop period, so
                // stop_requested is asked regularly. The loop then looks at everything afresh, so
                // a wake-up without cause does no harm.
                command_ready_.wait_for(lock, kg_run::loop_period);
                continue;
            }
        }
        // A stop has done its work by ending the run before it. It also lets live input be tried
        // again after a failure.
        if (command.kind == kind_t::none) {
            live_failed = false;
            continue;
        }
        // Called with the lock released, since play_one and the callbacks of the run take it
        // themselves.
        const bool ok = play_one(command, stop_requested);
        if (!ok)
            ++failed;
        // A live run that failed is not started again at once, which would repeat the same failure
        // turn after turn; a song, a practice or a stop clears the mark.
        if (command.kind == kind_t::live)
            live_failed = !ok;
        else
            live_failed = false;
    }
    // The last run has ended by now, so the page is served until its outputs are done with.
    http_->stop();
    return failed;
}

} // namespace kg_serve
