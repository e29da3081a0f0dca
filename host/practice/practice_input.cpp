/*
 * Runs a piano practice as the input of a run, joining a piece, a player's messages and the
 * practice engine. Preparation loads the piece, derives hands, steps, passage and colours, builds
 * the engine, and opens the port watch last, or loads a recorded take in its place. The player
 * then drives the engine tick by tick through the fast input's calls, and the engine calls back
 * into the same object to light keys, send notes and hand over scores. Commands and scores cross
 * between threads in rings, while the state shown elsewhere goes through separate atomics.
 * Finishing closes the port first, then collects the scores still waiting, then closes the
 * history.
 */
#include "host/practice/practice_input.h"

#include "host/midi/midi_file.h"
#include "host/practice/practice_page.h"
#include "host/run/off_keyboard.h"
#include "host/run/repeated_warnings.h"
#include "host/run/run_checks.h"
#include "host/run/run_error.h"
#include "host/setup/colour_names.h"
#include "host/setup/note_name.h"
#include "plg_keyglow/src/keyglow.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace kg_practice {
namespace {

// Stands for no due time. Being the largest value, it loses every std::min against a real time in
// next_tick.
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// The dimmed colour of the steps ahead: this share of the hand's.
constexpr unsigned ahead_percent = 25;

// The agent's channels (from 0) on which a hand not practised lights.
constexpr std::array<std::uint8_t, 2> light_channels{0, 1};

// One bit each, so that publish can store the four states in a single atomic byte and status can
// take them apart again: looped and paused is 1 + 2 = 3.
enum flag_t : std::uint8_t { flag_loop = 1, flag_paused = 2, flag_waiting = 4, flag_finished = 8 };

// Whole seconds, rounded down, as minutes and two-digit seconds: 125900000 us gives 125 s, so
// "2:05". Minutes are not folded into hours: 3600 s is "60:00".
std::string clock_text(std::uint64_t us)
{
    const std::uint64_t s = us / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
    return text;
}

// Returns: the code of the option's colour in setup. Throws run_error naming the option.
unsigned colour_code(kg_setup::setup_t& setup, const option_text_t& colour)
{
    try {
        const unsigned code = kg_setup::resolve_colour(setup, colour.text);
        // Code 0 is off, which would leave the keys dark. Thrown inside the try so that it leaves
        // with the option's label in front, as a colour that does not resolve does.
        if (code == 0)
            throw std::invalid_argument("must be a colour that shows, not off");
        return code;
    } catch (const std::invalid_argument& e) {
        throw kg_run::run_error(colour.label + ": " + e.what(), 2);
    }
}

// Returns: the code of code's colour dimmed to ahead_percent, a new code when no code has it.
unsigned dimmed_code(kg_setup::setup_t& setup, unsigned code, const std::string& label)
{
    const std::uint32_t rgb = kg_setup::colour_rgb(setup, code);
    std::uint32_t dim = 0;
    // Each of red, green and blue is scaled by itself and rounded down, then put back in its
    // place: FF8000 has 255, 128 and 0, which become 63, 32 and 0, so 3F2000.
    for (const unsigned shift : {16u, 8u, 0u})
        dim |= ((rgb >> shift & 0xFF) * ahead_percent / 100) << shift;
    try {
        return kg_setup::resolve_colour(setup, kg_setup::hex_rgb(dim));
    } catch (const std::invalid_argument& e) {
        throw kg_run::run_error(label + ": its colour dimmed for the steps ahead: " + e.what(), 2);
    }
}

} // namespace

practice_input_t::practice_input_t(practice_request_t request) : request_(std::move(request)), inbox_(4096) {}

// Stops the port watch while the members are still whole, also when the run ended without finish.
practice_input_t::~practice_input_t() { close_port(); }

namespace {

// What prepare makes of a request before it opens anything: the piece, its hands, its steps, the
// engine's options; setup given the practice's colours. Throws as prepare.
struct plan_t {
    kg_midi::midi_sequence_t piece;
    hand_map_t hands;
    practice_piece_t prepared;
    engine_options_t options;
};

// Fills out in an order that matters: the piece, the hands found in it, the steps made from both,
// then the options, which need the hands' note counts and the number of bars. The colours are
// written straight into setup, so setup is complete for a practice only once this returns.
void plan(const practice_request_t& request, kg_setup::setup_t& setup, const kg_run::warn_t& warn, plan_t& out)
{
    out.piece = kg_midi::load_midi_file(request.piece_path);
    for (const std::string& warning : kg_run::fold_repeated_warnings(out.piece.warnings))
        warn(warning);

    hand_request_t wanted;
    // An empty text gives nullopt, which leaves that hand for find_hands to settle. A text is read
    // against the piece, so the piece must be loaded before this is called, and an error names the
    // option the text came from.
    auto part = [&out](const option_text_t& text) -> std::optional<part_t> {
        if (text.text.empty())
            return std::nullopt;
        try {
            return parse_part(text.text, out.piece);
        } catch (const part_error& e) {
            throw kg_run::run_error(text.label + ": " + e.what(), 2);
        }
    };
    wanted.right = part(request.right);
    wanted.left = part(request.left);
    wanted.split = request.split;
    try {
        out.hands = find_hands(out.piece, wanted);
    } catch (const part_error& e) {
        throw kg_run::run_error(request.piece_path + ": " + e.what(), 2);
    }
    out.prepared = prepare_piece(out.piece, out.hands, request.step_window_us);

    engine_options_t& options = out.options;
    options = request.engine;
    const hands_t hands = options.hands;
    // A hand can be judged only now that find_hands has counted its notes. With both hands chosen,
    // one without notes is enough to refuse the run, and the message adds how the hands were
    // found, since that is often the reason.
    for (const hand_t h : {hand_t::right, hand_t::left})
        if (has(hands, h) && out.hands.notes[unsigned(h)] == 0)
            throw kg_run::run_error(request.hands_label + " " + hands_name(hands) + ": the " +
                                        (h == hand_t::right ? "right" : "left") + " hand has no notes (" +
                                        out.hands.how + ")",
                                    2);
    const std::size_t bar_count = out.prepared.bars.count();
    // Bars count from 1 and both ends belong to the passage, so a piece of 32 bars starts as {1,
    // 32}. An option's text replaces this whole range.
    options.bars = {1, bar_count};
    if (!request.bars.text.empty()) {
        try {
            options.bars = parse_bar_range(request.bars.text, bar_count);
        } catch (const std::invalid_argument& e) {
            throw kg_run::run_error(request.bars.label + ": " + e.what(), 2);
        }
    }

    // The practice's colours, and the set-up's sources arranged for them.
    light_codes_t& codes = options.codes;
    codes.now[0] = std::uint8_t(colour_code(setup, request.right_colour));
    codes.now[1] = std::uint8_t(colour_code(setup, request.left_colour));
    codes.wrong = std::uint8_t(colour_code(setup, request.wrong_colour));
    codes.hint = std::uint8_t(colour_code(setup, request.hint_colour));
    // Dimmed from the codes resolved just above, so the two hands' own colours have to be settled
    // first. The hand's label is passed on because the dimmed colour has no option of its own to
    // name in an error.
    codes.ahead[0] = std::uint8_t(dimmed_code(setup, codes.now[0], request.right_colour.label));
    codes.ahead[1] = std::uint8_t(dimmed_code(setup, codes.now[1], request.left_colour.label));
    // Clears the whole table first, so that a colour the set-up gave another channel does not
    // light. The table's index is the channel from 0 plus one: channels 0 and 1 fill entries 1 and
    // 2.
    setup.channel_colour.fill(0);
    setup.channel_colour[light_channels[0] + 1] = codes.now[0];
    setup.channel_colour[light_channels[1] + 1] = codes.now[1];
    // A colour the set-up disabled for a source would keep the practice's lights from showing, so
    // the six codes are taken off each source's disabled list. Erasing a code that is not there
    // changes nothing.
    for (const kg_setup::source_t s : kg_setup::sources)
        for (const unsigned code : {codes.now[0], codes.now[1], codes.ahead[0], codes.ahead[1], codes.wrong, codes.hint})
            setup.of(s).disabled.erase(code);
    if (!request.priorities_given) {
        setup.of(kg_setup::source_t::scale).priority = 1;
        setup.of(kg_setup::source_t::midi).priority = 2;
    }
    options.light_channel = light_channels;
    options.transpose = setup.transpose;
    // The colour each key goes back to when the practice lights nothing on it: the scale's where
    // it has one, otherwise 0. Notes from 128 up are passed over, as MIDI notes end at 127.
    options.base.fill(0);
    for (const auto& [note, code] : setup.scale)
        if (note < 128)
            options.base[note] = std::uint8_t(code);
}

} // namespace

// Runs the same plan as prepare, so the two cannot disagree on what is accepted. setup is taken by
// value: the colours and priorities plan writes go away with the copy, and the piece's warnings
// are dropped.
void practice_input_t::check(const practice_request_t& request, kg_setup::setup_t setup)
{
    plan_t planned;
    plan(request, setup, [](std::string_view) {}, planned);
}

void practice_input_t::prepare(kg_setup::setup_t& setup, const kg_run::warn_t& warn)
{
    plan_t planned;
    plan(request_, setup, warn, planned);
    // Moved into the members before the engine is made, because planned ends with this call while
    // the engine and the page live on.
    piece_ = std::move(planned.piece);
    hands_ = std::move(planned.hands);
    prepared_ = std::move(planned.prepared);
    options_ = planned.options;
    const hands_t hands = options_.hands;
    const std::size_t bar_count = prepared_.bars.count();
    // Kept for started, which turns the agent's master enable off for a moment and must put back
    // what the set-up asked for without having setup at hand.
    enable_ = setup.enable ? 1 : 0;
    engine_ = std::make_unique<practice_engine_t>(prepared_, options_);
    note_range_ = kg_run::piece_note_range(piece_);
    publish(0); // as it stands before it starts, for the page
    page_ = std::make_unique<practice_page_t>(*this);

    if (!request_.take_path.empty()) {
        take_ = kg_midi::load_midi_file(request_.take_path);
        for (const std::string& warning : kg_run::fold_repeated_warnings(take_.warnings))
            warn(warning);
    }
    if (!request_.history.text.empty()) {
        try {
            history_.open(request_.history.text);
        } catch (const history_error& e) {
            throw kg_run::run_error(request_.history.label + ": " + e.what(), 2);
        }
    }

    intro_.push_back(hands_.how);
    const bar_range_t& bars = options_.bars;
    const std::uint64_t from = prepared_.bars.start_of(bars.first);
    // A passage ends where the bar after it starts. The last bar has none after it, so there the
    // piece's own end is taken: in 32 bars, 5-8 ends at the start of bar 9, and 30-32 at the
    // duration.
    const std::uint64_t to = bars.last >= bar_count ? prepared_.duration_us : prepared_.bars.start_of(bars.last + 1);
    intro_.push_back("practising: " + hands_words(hands) + ", " +
                     (options_.mode == mode_t::follow ? "keeping time" : "waiting for each step") +
                     (bars.first == bars.last ? ", bar " + std::to_string(bars.first)
                                              : ", bars " + std::to_string(bars.first) + "-" + std::to_string(bars.last)) +
                     " of " +
                     std::to_string(bar_count) + " (" + clock_text(from) + " to " + clock_text(to) + "), tempo " +
                     std::to_string(options_.tempo_percent) + "%" + (options_.loop ? ", looped" : ""));
    // A take replaces the port altogether, so watch_ stays empty with one, and the code that uses
    // it has to test it first. It comes last, so that the port is not opened for a run that a bad
    // take or history file has already refused. A missing say becomes one that does nothing.
    if (request_.take_path.empty()) {
        watch_.emplace(request_.port, inbox_, request_.say ? request_.say : [](const std::string&) {},
                       request_.ports ? request_.ports() : kg_live::rtmidi_input_ports());
        watch_->start();
    }
}

std::vector<std::string> practice_input_t::files() const
{
    std::vector<std::string> files{request_.piece_path};
    if (!request_.take_path.empty())
        files.push_back(request_.take_path);
    if (!request_.history.text.empty())
        files.push_back(request_.history.text);
    return files;
}

// The practice's six codes come first, then the colours of the scale and the keys as setup has
// them. The codes are read from options_, so the legend is right only after prepare.
std::vector<kg_colour::legend_entry_t> practice_input_t::legend(const kg_setup::setup_t& setup) const
{
    const light_codes_t& codes = options_.codes;
    std::vector<kg_colour::legend_entry_t> legend{
        {codes.now[0], "right hand"},         {codes.now[1], "left hand"},   {codes.ahead[0], "right hand, next"},
        {codes.ahead[1], "left hand, next"}, {codes.wrong, "wrong key"}, {codes.hint, "hint"},
    };
    for (const auto& [source, label] : {std::pair{kg_setup::source_t::scale, "scale"}, std::pair{kg_setup::source_t::keys, "keys"}})
        for (const unsigned code : kg_setup::codes_of(setup, source))
            legend.push_back({code, label});
    return legend;
}

std::string practice_input_t::title() const
{
    return request_.title.empty() ? std::filesystem::path(request_.piece_path).filename().string() : request_.title;
}

std::string practice_input_t::played() const
{
    std::string by = request_.take_path.empty() ? (watch_ && !watch_->port_label().empty()
                                                       ? "from " + watch_->port_label()
                                                       : std::string("from a MIDI input"))
                                                : "from the take " + request_.take_path;
    // The hands of the passages scored, in turn ("right hand, then both hands"); with none, the
    // hands chosen last.
    std::string hands;
    // Starts as none, so the first score with a hand is written. Only a change of hands adds
    // words: scores for right, right, both, right read as right hand, then both hands, then right
    // hand.
    hands_t last = hands_t::none;
    for (const loop_score_t& score : scores_)
        if (score.hands != last) {
            hands += (hands.empty() ? "" : ", then ") + hands_words(score.hands);
            last = score.hands;
        }
    if (hands.empty())
        hands = hands_words(status().hands);
    return "practice of " + request_.piece_path + ", " + hands + " " + by;
}

void practice_input_t::warn_before_run(const kg_setup::setup_t& setup, bool, const kg_run::warn_t& warn) const
{
    if (const std::string off = kg_run::notes_off_keyboard_warning(title(), piece_, setup); !off.empty())
        warn(off);
}

// Takes the tap before the player exists, since to_sound needs it from the first tick. The
// terminal's keys are read only when the request wants them and the run is not played as fast as
// possible. The player gets this object as its fast input, so the object must outlive it.
std::unique_ptr<kg_session::player_t> practice_input_t::make_player(const kg_session::player_config_t& config)
{
    tap_ = config.tap;
    keys_owner_ = std::make_unique<terminal_keys_t>(request_.keys && !config.fast);
    keys_ = keys_owner_.get();
    return std::make_unique<kg_session::player_t>(config, static_cast<kg_session::fast_input_t&>(*this));
}

void practice_input_t::turn(kg_session::player_t&)
{
    if (keys_)
        for (const key_t key : keys_->take()) {
            using kind_t = engine_command_t::kind_t;
            // Indexed by the key's number, so the order here must be that of key_t. A key added
            // there needs its entry at the same place here.
            static constexpr kind_t kinds[] = {kind_t::pause,    kind_t::bar_back,   kind_t::bar_ahead, kind_t::loop,
                                               kind_t::tempo_up, kind_t::tempo_down, kind_t::quit};
            command({kinds[unsigned(key)], 0, 0});
        }
    take_scores();
}

// Called each turn and once more by finish. Scores are kept in scores_ whether or not there is a
// history file, as the summary and played read them from there.
void practice_input_t::take_scores()
{
    while (const loop_score_t* waiting = waiting_scores_.front()) {
        // Copied before the pop, because popping gives the slot back to the fast thread, which may
        // then write the next score into it.
        const loop_score_t score = *waiting;
        waiting_scores_.pop();
        scores_.push_back(score);
        if (history_.is_open())
            history_.append(history_row(score, local_date_now(), title()));
    }
}

void practice_input_t::close_port()
{
    if (watch_)
        watch_->stop();
}

void practice_input_t::stop() { close_port(); }

// The order counts: the port stops first, keys_ is cleared before its owner is destroyed so that
// turn cannot use a dead pointer, and scores from after the last turn are collected while the
// history is still open. A failure to close is kept for failures to report.
void practice_input_t::finish()
{
    close_port();
    keys_ = nullptr;
    keys_owner_.reset();
    take_scores();
    if (history_.is_open())
        history_failure_ = history_.close();
}

void practice_input_t::player_summary(std::vector<std::string>& lines) const
{
    if (scores_.empty())
        lines.push_back("score: nothing played");
    for (const loop_score_t& score : scores_)
        lines.push_back("score: " + score_line(score));
    if (!request_.history.text.empty())
        lines.push_back("history: " + std::to_string(scores_.size()) + (scores_.size() == 1 ? " row" : " rows") +
                        " appended to " + request_.history.text);
}

void practice_input_t::summary(std::vector<std::string>& lines) const
{
    // Counts what loop_ended could not place in the full ring. Those scores are missing from
    // player_summary and from the history as well, so the run says how many there were.
    if (waiting_scores_.dropped() != 0)
        lines.push_back("scores lost (more passages than could wait): " + std::to_string(waiting_scores_.dropped()));
}

void practice_input_t::failures(std::vector<std::pair<std::string, int>>& out) const
{
    if (!history_failure_.empty())
        out.emplace_back(history_failure_, 2);
}

kg_web::practice_backend_t* practice_input_t::practice_panel() { return page_.get(); }

void practice_input_t::transport_status(kg_frames::run_status_t& status) const
{
    // Written with this-> because the parameter has the method's name and hides it.
    const engine_status_t s = this->status();
    status.paused = s.paused;
    status.tempo_percent = s.tempo_percent;
}

// Each value is loaded by itself in relaxed order, so a reading taken during publish can mix two
// ticks, such as a new bar with the old count of steps. The four flags share a byte and so belong
// together. Good for display, not for decisions that need several values to agree.
engine_status_t practice_input_t::status() const noexcept
{
    engine_status_t s;
    s.piece_us = piece_us_.load(std::memory_order_relaxed);
    s.bar = bar_.load(std::memory_order_relaxed);
    s.bars = {first_bar_.load(std::memory_order_relaxed), last_bar_.load(std::memory_order_relaxed)};
    s.tempo_percent = tempo_.load(std::memory_order_relaxed);
    s.hands = hands_t(hands_now_.load(std::memory_order_relaxed));
    s.hidden = hands_t(hidden_now_.load(std::memory_order_relaxed));
    s.steps = steps_.load(std::memory_order_relaxed);
    s.steps_played = steps_played_.load(std::memory_order_relaxed);
    const std::uint8_t flags = flags_.load(std::memory_order_relaxed);
    s.loop = flags & flag_loop;
    s.paused = flags & flag_paused;
    s.waiting = flags & flag_waiting;
    s.finished = flags & flag_finished;
    s.loops = loops_.load(std::memory_order_relaxed);
    s.right = right_.load(std::memory_order_relaxed);
    s.wrong = wrong_.load(std::memory_order_relaxed);
    s.missed = missed_.load(std::memory_order_relaxed);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The fast thread's.

void practice_input_t::publish(std::uint64_t now) noexcept
{
    const engine_status_t s = engine_->status(now);
    piece_us_.store(s.piece_us, std::memory_order_relaxed);
    bar_.store(std::uint32_t(s.bar), std::memory_order_relaxed);
    tempo_.store(s.tempo_percent, std::memory_order_relaxed);
    loops_.store(s.loops, std::memory_order_relaxed);
    right_.store(s.right, std::memory_order_relaxed);
    wrong_.store(s.wrong, std::memory_order_relaxed);
    missed_.store(s.missed, std::memory_order_relaxed);
    first_bar_.store(std::uint32_t(s.bars.first), std::memory_order_relaxed);
    last_bar_.store(std::uint32_t(s.bars.last), std::memory_order_relaxed);
    steps_.store(s.steps, std::memory_order_relaxed);
    steps_played_.store(s.steps_played, std::memory_order_relaxed);
    hands_now_.store(std::uint8_t(s.hands), std::memory_order_relaxed);
    hidden_now_.store(std::uint8_t(s.hidden), std::memory_order_relaxed);
    flags_.store(std::uint8_t((s.loop ? flag_loop : 0) | (s.paused ? flag_paused : 0) | (s.waiting ? flag_waiting : 0) |
                              (s.finished ? flag_finished : 0)),
                 std::memory_order_relaxed);
}

void practice_input_t::started(std::uint64_t start, port_t& port) noexcept
{
    // Set before the engine runs, as light and to_agent reach the agent through port_ and the
    // engine may call them from within start.
    port_ = &port;
    start_ = start;
    now_ = start;
    keyglow_plg::keyglow_t& agent = port.agent();
    // Once, before anything is lit: the practice's colours enabled for the direct notes, and
    // every note's entries made in the agent (lit and put back while the master enable is off,
    // which shows nothing), so that lighting a note later allocates nothing there.
    const light_codes_t& codes = options_.codes;
    for (const unsigned code : {codes.now[0], codes.now[1], codes.ahead[0], codes.ahead[1], codes.wrong, codes.hint})
        agent.set_enable_direct_notes_for_color(code, true);
    agent.set_enable(false);
    for (unsigned note = 0; note < 128; ++note) {
        // The hint's colour first, then the resting one, so that each of the 128 notes has been
        // lit once and ends showing its base colour. The agent's notes are one higher than MIDI's,
        // as in light.
        agent.set_note(note + 1, codes.hint);
        agent.set_note(note + 1, options_.base[note]);
    }
    agent.set_enable(enable_ != 0);
    engine_->start(start, *this);
    publish(start);
}

// One step of the practice up to time to: commands first, then the player's messages, then the
// passing of time, so that a key played by now counts before the engine moves on. now_ is set
// ahead of each engine call because to_sound stamps the sounds with it. Returns false once the
// engine has finished.
bool practice_input_t::ticked(std::uint64_t to, port_t& port) noexcept
{
    port_ = &port;
    while (const engine_command_t* command = commands_.front()) {
        // Copied and popped before use, so the slot is free for the producers while the engine
        // works.
        const engine_command_t c = *command;
        commands_.pop();
        now_ = to;
        engine_->command(c, to, *this);
    }
    const bool from_take = !request_.take_path.empty();
    if (from_take) {
        // Take messages keep their own times even when a tick comes late: with a start at 1000000
        // and a message at 250000, the engine gets it as 1250000 in the first tick that reaches
        // that time. Messages due together are all given in one tick, in the take's order.
        while (next_take_ < take_.messages.size() && start_ + take_.messages[next_take_].time_us <= to) {
            const kg_midi::timed_midi_t& m = take_.messages[next_take_++];
            now_ = start_ + m.time_us;
            engine_->input(now_, m.bytes, m.size, *this);
        }
    } else {
        kg_session::midi_message_t m;
        while (inbox_.pop(m)) {
            // Messages from the port count as played at the tick that finds them, unlike a take's.
            now_ = to;
            engine_->input(to, m.bytes, m.size, *this);
        }
    }
    now_ = to;
    engine_->advance(to, *this);
    // Checked after the messages and the advance, so notes at the very end of the take are still
    // scored before the engine stops.
    if (from_take && to >= start_ + take_.duration_us)
        engine_->stop(to, *this);
    publish(to);
    return !engine_->finished();
}

// Stops the engine at the run's end, also when the practice was not through, and publishes once
// more so that status shows the final state.
void practice_input_t::ended(std::uint64_t time, port_t& port) noexcept
{
    port_ = &port;
    now_ = time;
    engine_->stop(time, *this);
    publish(time);
}

// The earliest of the engine's next due time, the take's next message and the take's end: with
// 9000, 7000 and 20000 it is 7000. A time already past becomes now, so the answer never lies
// behind the caller's clock. Port messages have no part in it, as their coming cannot be foreseen.
std::uint64_t practice_input_t::next_tick(std::uint64_t now) noexcept
{
    std::uint64_t next = engine_->next_due(now);
    if (!request_.take_path.empty()) {
        if (next_take_ < take_.messages.size())
            next = std::min(next, start_ + take_.messages[next_take_].time_us);
        next = std::min(next, start_ + take_.duration_us);
    }
    return next == never ? never : std::max(next, now);
}

std::uint64_t practice_input_t::position_us() const noexcept { return piece_us_.load(std::memory_order_relaxed); }

// The agent counts notes from 1, so MIDI note 60 is its note 61.
void practice_input_t::light(std::uint8_t note, std::uint8_t code) { port_->agent().set_note(note + 1u, code); }

void practice_input_t::to_agent(const std::uint8_t* bytes, std::size_t size) { port_->write(bytes, size); }

// Without a tap the sounds go nowhere and the practice runs the same. The time is now_, that of
// the engine call under way, which for a take's message can be earlier than the tick.
void practice_input_t::to_sound(const std::uint8_t* bytes, std::size_t size)
{
    if (tap_)
        tap_->fed(now_, bytes, size);
}

// Runs on the fast thread, so it never waits for room: when the ring is full the score is dropped
// and counted, and summary reports the count.
void practice_input_t::loop_ended(const loop_score_t& score)
{
    waiting_scores_.try_push([&score](loop_score_t& slot) { slot = score; });
}

} // namespace kg_practice
