/*
 * Runs a practice session as a state machine driven by host timestamps: each call to advance turns
 * the host time into a piece time, sends the messages due by then, judges the steps, ends the
 * passage if it is over, and sends the lights that changed. Input and commands first advance to
 * now, then change state, then advance again so that the effect shows at once. The clock is a pair
 * of anchors plus the tempo, so code that changes the tempo, the pause or the step holding the
 * piece has to re-anchor first. Step indices refer to the list of the hands being played and are
 * recomputed when those hands change.
 */
#include "host/practice/practice_engine.h"

#include <algorithm>
#include <limits>

namespace kg_practice {
namespace {

// Serves both as next_due's answer when no time is due and as the hold time in play_cues when no
// step holds the messages back.
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// A note on with velocity 0 is a release in MIDI, so it fails here and is accepted by is_note_off
// instead. The channel bits are masked off, so the keys may arrive on any channel.
bool is_note_on(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
}
bool is_note_off(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 3 && ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0));
}

// Returns the index of the first step at or after the time, or the list's size when there is none.
// The binary search relies on the steps being sorted by time.
std::size_t first_step_at(const step_list_t& list, std::uint64_t time_us)
{
    return std::size_t(std::lower_bound(list.steps.begin(), list.steps.end(), time_us,
                                        [](const step_t& s, std::uint64_t t) { return s.time_us < t; }) -
                       list.steps.begin());
}

} // namespace

double loop_score_t::accuracy() const noexcept
{
    // The counters are widened before they are added, so the sum cannot wrap. With 3 right, 1
    // wrong and 0 missed the result is 75.
    const double all = double(right) + double(wrong) + double(missed);
    return all == 0 ? 100.0 : 100.0 * double(right) / all;
}

// The buffers take the size of most_step_notes, whichever hands are chosen now, so that a later
// set_hands needs no allocation. A choice of no hands becomes both. set_section comes last because
// it reads the step list through hands_.
practice_engine_t::practice_engine_t(const practice_piece_t& piece, const engine_options_t& options)
    : piece_(piece), options_(options), hands_(options.hands == hands_t::none ? hands_t::both : options.hands),
      hidden_(options.hidden), tempo_(std::clamp(options.tempo_percent, min_tempo, max_tempo)), loop_(options.loop)
{
    note_state_.assign(piece.most_step_notes(), 0);
    errors_.assign(piece.most_step_notes(), 0);
    const std::size_t bars = piece.bars.count();
    // The piece must have at least one bar, or the clamp's bounds would cross. A last bar before
    // the first is raised to it: in a piece of 10 bars, 8 to 3 becomes bar 8 alone.
    const std::size_t first = std::clamp<std::size_t>(options.bars.first, 1, bars);
    const std::size_t last = options.bars.last == 0 ? bars : std::clamp<std::size_t>(options.bars.last, first, bars);
    set_section(first, last);
}

// ---------------------------------------------------------------------------------------------
// The piece's clock.

std::uint64_t practice_engine_t::window_piece_us() const noexcept
{
    // The window is given in the player's time and compared with piece times, so it shrinks at
    // slow tempos: 150000 us at 50 percent is 75000 us of the piece.
    return options_.follow_window_us * tempo_ / 100;
}

// The farthest piece time the clock may reach. In wait mode that is the current step's time, which
// is what makes the piece stop there. Each result is at least piece_anchor_, so the clock does not
// run backwards when a limit falls behind it.
std::uint64_t practice_engine_t::limit() const noexcept
{
    const step_list_t& l = list();
    if (options_.mode == mode_t::wait) {
        if (current_ < end_step_)
            return std::max(l.steps[current_].time_us, piece_anchor_);
        return std::max(end_us_, piece_anchor_);
    }
    std::uint64_t end = end_us_;
    // The last step's window may outlast the passage, so the end is pushed out until that window
    // has closed. The extra 1 matches open_and_close, which closes a step strictly after its
    // window.
    if (end_step_ > first_step_)
        end = std::max(end, l.steps[end_step_ - 1].time_us + window_piece_us() + 1);
    return std::max(end, piece_anchor_);
}

// With anchors of 1000000 (piece) and 2000000 (host) at 80 percent, a now of 2500000 gives
// 1400000. The early return also keeps the unsigned subtraction from wrapping when now is before
// the host anchor.
std::uint64_t practice_engine_t::piece_at(std::uint64_t now) const noexcept
{
    if (paused_ || now <= host_anchor_)
        return std::min(piece_anchor_, limit());
    return std::min(piece_anchor_ + (now - host_anchor_) * tempo_ / 100, limit());
}

// The inverse of piece_at, rounded up so that the piece has really arrived at the returned time.
// At 30 percent, 100 us of the piece take 334 us: piece_at gives 100 for 334 but 99 for 333.
std::uint64_t practice_engine_t::host_at(std::uint64_t piece_us) const noexcept
{
    if (piece_us <= piece_anchor_)
        return host_anchor_;
    return host_anchor_ + ((piece_us - piece_anchor_) * 100 + tempo_ - 1) / tempo_;
}

// Makes the current position the new origin. The piece anchor must be computed before the host
// anchor moves, since piece_at reads both, and callers must rebase before changing the tempo, or
// the time already elapsed would be recounted at the new one.
void practice_engine_t::rebase(std::uint64_t now) noexcept
{
    piece_anchor_ = piece_at(now);
    host_anchor_ = std::max(now, host_anchor_);
}

// ---------------------------------------------------------------------------------------------
// Passages.

void practice_engine_t::set_section(std::size_t first_bar, std::size_t last_bar) noexcept
{
    // hands_ must already be final here, because list() depends on it. Callers follow up with
    // begin_passage, or start does, since the playing indices still refer to the former section.
    bars_ = {first_bar, last_bar};
    start_us_ = piece_.bars.start_of(first_bar);
    const bool to_the_end = last_bar >= piece_.bars.count();
    end_us_ = to_the_end ? piece_.duration_us : piece_.bars.start_of(last_bar + 1);
    const step_list_t& l = list();
    first_step_ = first_step_at(l, start_us_);
    // A passage that reaches the piece's end takes every remaining step, including one timed at or
    // after the duration. Otherwise a step exactly on the next bar line is left out.
    end_step_ = to_the_end ? l.steps.size() : first_step_at(l, end_us_);
}

// Resets score, clock and step state for a passage whose section is already set. from_us may lie
// after the section's start, which marks the passage as skipped. The caller must have released the
// sounding notes and, where wanted, scored the former passage, because its score is overwritten
// here.
void practice_engine_t::begin_passage(std::uint64_t now, std::uint64_t from_us, engine_output_t& out)
{
    score_ = loop_score_t{};
    score_.skipped = from_us > start_us_;
    score_.loop = loops_ + 1;
    score_.bars = bars_;
    score_.hands = hands_;
    score_.mode = options_.mode;
    score_.steps = std::uint32_t(end_step_ - first_step_);
    passage_host_start_ = now;
    passage_paused_us_ = 0;
    paused_since_ = now; // a passage begun while paused starts its pause here
    error_count_ = 0;
    std::fill(note_state_.begin(), note_state_.end(), std::uint8_t(0));
    // All the indices start at the same step, so no step is open and no hint is live. The clamp
    // keeps them inside the section even when from_us falls after its last step.
    current_ = open_first_ = open_end_ = hint_until_ = std::clamp(first_step_at(list(), from_us), first_step_, end_step_);
    hint_ = false;
    piece_anchor_ = from_us;
    host_anchor_ = now;
    next_cue_ = std::size_t(std::lower_bound(piece_.cues.begin(), piece_.cues.end(), from_us,
                                             [](const cue_t& c, std::uint64_t t) { return c.time_us < t; }) -
                            piece_.cues.begin());
    chase(from_us, out);
}

// Tells whether a passage is worth reporting: when it is interrupted with every counter at zero,
// it is dropped without a score.
bool practice_engine_t::played_any() const noexcept
{
    return score_.steps_played + score_.right + score_.wrong + score_.missed != 0;
}

// Moves within the passage and keeps its score and number. The skipped mark stays until the next
// passage, so a loop with a jump in it does not raise the tempo.
void practice_engine_t::jump_to(std::uint64_t piece_us, std::uint64_t now, engine_output_t& out)
{
    release(out);
    score_.skipped = true;
    piece_anchor_ = piece_us;
    host_anchor_ = now;
    const step_list_t& l = list();
    current_ = open_first_ = open_end_ = hint_until_ = std::clamp(first_step_at(l, piece_us), first_step_, end_step_);
    // Clears both bits from the target step on, so that notes replayed after a jump back can be
    // struck and counted again. The states of earlier steps are kept.
    for (std::size_t k = current_; k < end_step_; ++k)
        for (std::uint32_t i = 0; i < l.steps[k].count; ++i)
            note_state_[l.steps[k].first + i] = 0;
    hint_ = false;
    next_cue_ = std::size_t(std::lower_bound(piece_.cues.begin(), piece_.cues.end(), piece_us,
                                             [](const cue_t& c, std::uint64_t t) { return c.time_us < t; }) -
                            piece_.cues.begin());
    chase(piece_us, out);
}

// Fills in what is known only at the end, reports the score and counts the passage. It must run
// before tempo_ is raised, as the score carries the tempo at the passage's end.
void practice_engine_t::score_passage(std::uint64_t now, bool complete, engine_output_t& out)
{
    score_.complete = complete;
    // A pause still under way is not yet in passage_paused_us_, so the time is then measured up to
    // where that pause began.
    score_.time_us = (paused_ ? paused_since_ : now) - passage_host_start_ - passage_paused_us_;
    score_.tempo_percent = tempo_;
    score_.timed = error_count_;
    if (error_count_ != 0) {
        const auto begin = errors_.begin(), end = errors_.begin() + error_count_;
        // For an even count this picks the upper of the two middle errors. The signed median has
        // to be taken before the loop below replaces the errors by their sizes.
        const auto mid = begin + error_count_ / 2;
        std::nth_element(begin, mid, end);
        score_.median_error_us = *mid;
        for (auto it = begin; it != end; ++it)
            *it = *it < 0 ? -*it : *it;
        // The rank is 90 percent of the count, rounded up, less 1 for the index: 10 errors give
        // index 8, the ninth smallest, and a single error gives index 0.
        const auto p90 = begin + (std::ptrdiff_t(error_count_) * 9 + 9) / 10 - 1;
        std::nth_element(begin, p90, end);
        score_.p90_error_us = *p90;
    }
    ++loops_;
    out.loop_ended(score_);
}

// Scores the passage and silences it, then either starts it over or finishes the practice.
void practice_engine_t::end_passage(std::uint64_t now, bool complete, engine_output_t& out)
{
    score_passage(now, complete, out);
    release(out);
    // An empty passage is not repeated: with no steps or no length it would be over again as soon
    // as it began.
    const bool again = complete && loop_ && end_step_ > first_step_ && end_us_ > start_us_;
    if (!again) {
        // Must be set before refresh_lights, which then falls back to the base colours for every
        // note.
        finished_ = true;
        held_.reset();
        wrong_held_.reset();
        refresh_lights(now, out);
        return;
    }
    // The test against 100 keeps a faster tempo from being pulled down by the min: 95 plus 10
    // becomes 100, while 120 stays 120.
    if (score_.clean() && options_.tempo_up_percent != 0 && tempo_ < 100)
        tempo_ = std::min(100u, tempo_ + options_.tempo_up_percent);
    begin_passage(now, start_us_, out);
}

// ---------------------------------------------------------------------------------------------
// The piece's messages.

void practice_engine_t::play_cue(const cue_t& cue, engine_output_t& out)
{
    auto sound = [&out](const std::uint8_t* b, std::size_t n) { out.to_sound(b, n); };
    if (cue.role == role_t::other) {
        sound_notes_.take(cue.bytes, cue.size, sound);
        return;
    }
    const hand_t hand = hand_t(cue.role);
    if (has(hands_, hand)) {
        // At 0 percent the practised hand's whole message is dropped, its controllers and programs
        // included.
        if (options_.play_along_percent == 0)
            return;
        std::uint8_t bytes[3] = {cue.bytes[0], cue.bytes[1], cue.bytes[2]};
        // The floor of 1 matters because velocity 0 would turn the strike into a release: velocity
        // 3 at 25 percent would otherwise come out as 0.
        if (is_note_on(bytes, cue.size))
            bytes[2] = std::uint8_t(std::max(1u, bytes[2] * options_.play_along_percent / 100));
        sound_notes_.take(bytes, cue.size, sound);
        return;
    }
    sound_notes_.take(cue.bytes, cue.size, sound);
    // The agent gets note messages alone, and none for a hidden hand. The sound output has already
    // had the message by now.
    if (hidden(hand) || !(is_note_on(cue.bytes, cue.size) || is_note_off(cue.bytes, cue.size)))
        return;
    // Keeps the kind of message and replaces its channel: 0x93 with light channel 1 becomes 0x91.
    const std::uint8_t lit[3] = {std::uint8_t((cue.bytes[0] & 0xF0) | options_.light_channel[unsigned(hand)]),
                                 cue.bytes[1], cue.bytes[2]};
    agent_notes_.take(lit, 3, [&out](const std::uint8_t* b, std::size_t n) { out.to_agent(b, n); });
}

// Sends the messages up to song in order and leaves next_cue_ at the first one held back, so that
// a later call resumes there.
void practice_engine_t::play_cues(std::uint64_t song, engine_output_t& out)
{
    const step_list_t& l = list();
    // Held at a step: what comes with it waits for it.
    const std::uint64_t held_at = options_.mode == mode_t::wait && current_ < end_step_ ? l.steps[current_].time_us : never;
    // When the passage stops before the piece does, messages exactly at its end belong to the next
    // bar and are left out. At the piece's own end they are still sent.
    const bool bounded = end_us_ < piece_.duration_us;
    while (next_cue_ < piece_.cues.size()) {
        const cue_t& cue = piece_.cues[next_cue_];
        if (cue.time_us > song || cue.time_us >= held_at || (bounded && cue.time_us >= end_us_))
            break;
        play_cue(cue, out);
        ++next_cue_;
    }
}

// Restores the controllers and programs that playing from the start would have set by piece_us, so
// a jump or a late start sounds right. Notes begun before that point are not restored.
void practice_engine_t::chase(std::uint64_t piece_us, engine_output_t& out)
{
    if (piece_us == 0)
        return;
    // -1 marks a value not seen. Slots 0 to 119 hold controllers and slot 129 the program.
    for (auto& channel : chased_)
        channel.fill(-1);
    for (std::size_t i = 0; i < piece_.cues.size() && piece_.cues[i].time_us < piece_us; ++i) {
        const cue_t& cue = piece_.cues[i];
        // The same choice as in play_cue: a practised hand without play-along sends nothing, so
        // its settings must not be restored either.
        const bool sounds = cue.role == role_t::other || !has(hands_, hand_t(cue.role)) || options_.play_along_percent;
        const unsigned kind = cue.bytes[0] & 0xF0u, channel = cue.bytes[0] & 0x0Fu;
        if (!sounds)
            continue;
        // Controllers from 120 up are MIDI's channel mode messages, such as all notes off. They
        // are actions rather than settings, so they are not replayed.
        if (kind == 0xB0 && cue.size >= 3 && cue.bytes[1] < 120)
            chased_[channel][cue.bytes[1]] = cue.bytes[2];
        else if (kind == 0xC0 && cue.size >= 2)
            chased_[channel][129] = cue.bytes[1];
    }
    for (unsigned channel = 0; channel < 16; ++channel) {
        if (chased_[channel][129] >= 0) {
            const std::uint8_t program[2] = {std::uint8_t(0xC0 | channel), std::uint8_t(chased_[channel][129])};
            out.to_sound(program, 2);
        }
        for (unsigned number = 0; number < 120; ++number) {
            if (chased_[channel][number] < 0)
                continue;
            const std::uint8_t control[3] = {std::uint8_t(0xB0 | channel), std::uint8_t(number),
                                             std::uint8_t(chased_[channel][number])};
            out.to_sound(control, 3);
        }
    }
}

// Needed before any change of position or hands: the note offs of what sounds now may then be
// jumped over, or dropped by play_cue, and the notes would hang.
void practice_engine_t::release(engine_output_t& out)
{
    agent_notes_.release_all([&out](const std::uint8_t* b, std::size_t n) { out.to_agent(b, n); });
    sound_notes_.release_all([&out](const std::uint8_t* b, std::size_t n) { out.to_sound(b, n); });
}

// ---------------------------------------------------------------------------------------------
// Steps and the player's notes.

void practice_engine_t::open_and_close(std::uint64_t song) noexcept
{
    // Steps are opened before any are closed, so a step whose whole window passed between two
    // calls is still opened, closed and counted as missed. With a window of 150000, a step at
    // 1000000 opens at 850000 and closes at 1150001.
    const step_list_t& l = list();
    const std::uint64_t w = window_piece_us();
    // The window is added to song rather than subtracted from the step's time, which could wrap
    // below zero for a step near the start.
    while (open_end_ < end_step_ && l.steps[open_end_].time_us <= song + w)
        ++open_end_;
    while (open_first_ < open_end_ && l.steps[open_first_].time_us + w < song) {
        const step_t& s = l.steps[open_first_];
        for (std::uint32_t i = 0; i < s.count; ++i)
            if (!(note_state_[s.first + i] & struck_bit))
                ++score_.missed;
        ++score_.steps_played;
        ++open_first_;
    }
    // Every step the hint covered has closed by now, so the hint ends.
    if (open_first_ >= hint_until_)
        hint_ = false;
}

// Looks for a note the stroke can satisfy and returns as soon as it has one; falling through to
// the end means the stroke was wrong. In wait mode only the current step is searched, in follow
// mode the open ones.
void practice_engine_t::note_on(std::uint8_t note, std::uint64_t now) noexcept
{
    held_.set(note);
    const step_list_t& l = list();
    if (options_.mode == mode_t::wait) {
        if (current_ < end_step_) {
            const step_t& s = l.steps[current_];
            for (std::uint32_t i = 0; i < s.count; ++i) {
                if (l.notes[s.first + i].note != note)
                    continue;
                std::uint8_t& state = note_state_[s.first + i];
                // The counted bit outlives a release, so striking the same note again while
                // gathering a chord adds to right just once.
                if (!(state & counted_bit))
                    ++score_.right;
                state |= struck_bit | counted_bit;
                bool all = true;
                for (std::uint32_t k = 0; k < s.count; ++k)
                    all = all && (note_state_[s.first + k] & struck_bit);
                // complete_step moves current_ on, so s is no longer the current step after this
                // and the method has to return.
                if (all)
                    complete_step(now);
                return;
            }
        }
    } else {
        const std::uint64_t song = piece_at(now);
        // The earliest open step wins and notes already struck are passed over. When a note
        // repeats in two overlapping windows, the first stroke goes to the earlier step and the
        // second to the later one.
        for (std::size_t k = open_first_; k < open_end_; ++k) {
            const step_t& s = l.steps[k];
            for (std::uint32_t i = 0; i < s.count; ++i) {
                std::uint8_t& state = note_state_[s.first + i];
                if (l.notes[s.first + i].note != note || (state & struck_bit))
                    continue;
                state |= struck_bit | counted_bit;
                ++score_.right;
                // The error is turned back into the player's time: 60000 us of the piece at 50
                // percent are 120000 us. Jumping back can time more notes than the buffer holds;
                // those beyond it still count as right but are not timed.
                if (error_count_ < errors_.size())
                    errors_[error_count_++] = (std::int64_t(song) - std::int64_t(s.time_us)) * 100 / std::int64_t(tempo_);
                return;
            }
        }
    }
    ++score_.wrong;
    wrong_held_.set(note);
    hint_ = true;
    // In wait mode the hint covers the current step. In follow mode it covers the steps open at
    // this moment, and if there are none the next open_and_close drops it.
    hint_until_ = options_.mode == mode_t::wait ? current_ + 1 : open_end_;
}

// In wait mode a release takes back the struck bit, so a step completes only with its notes down
// together. The counted bit stays. Follow mode judges strokes alone, so there a release changes no
// step.
void practice_engine_t::note_off(std::uint8_t note) noexcept
{
    held_.reset(note);
    wrong_held_.reset(note);
    if (options_.mode != mode_t::wait || current_ >= end_step_)
        return;
    const step_list_t& l = list();
    const step_t& s = l.steps[current_];
    for (std::uint32_t i = 0; i < s.count; ++i)
        if (l.notes[s.first + i].note == note)
            note_state_[s.first + i] &= std::uint8_t(~struck_bit);
}

void practice_engine_t::complete_step(std::uint64_t now) noexcept
{
    // limit() reads current_, so the clock must be anchored before it moves on. If the piece
    // reached a step at 2 s when the host was at 10 s and the chord comes at 14 s, the piece goes
    // on from 2 s; without the rebase it would leap to as much as 6 s at full tempo.
    rebase(now); // at the step's limit, before it moves on
    ++score_.steps_played;
    ++current_;
    hint_ = false;
}

// Builds the wanted picture in layers from the base colours up: steps ahead, steps to play now,
// hints, wrong keys. Later layers overwrite earlier ones, so their order is the priority.
void practice_engine_t::refresh_lights(std::uint64_t now, engine_output_t& out)
{
    std::array<std::uint8_t, 128> want = options_.base;
    if (!finished_) {
        const step_list_t& l = list();
        auto light_step = [&](std::size_t k, auto&& code_of) {
            const step_t& s = l.steps[k];
            for (std::uint32_t i = 0; i < s.count; ++i) {
                const step_note_t& n = l.notes[s.first + i];
                const std::uint8_t code = code_of(n, note_state_[s.first + i]);
                // Code 0 leaves the layer beneath as it is, which lets a struck or hidden note
                // show the colour below it.
                if (code != 0)
                    want[n.note] = code;
            }
        };
        const bool wait = options_.mode == mode_t::wait;
        auto ahead = [&](const step_note_t& n, std::uint8_t state) -> std::uint8_t {
            if (hidden(n.hand) || (!wait && (state & struck_bit))) // follow: struck early
                return 0;
            return options_.codes.ahead[unsigned(n.hand)];
        };
        std::size_t first_ahead = current_ + 1, now_first = current_, now_end = current_ + 1;
        // In follow mode a step may be open before its time. It counts as now once song reaches
        // it, and until then it is shown among the steps ahead.
        if (options_.mode == mode_t::follow) {
            const std::uint64_t song = piece_at(now);
            now_first = open_first_;
            now_end = open_first_;
            while (now_end < open_end_ && l.steps[now_end].time_us <= song)
                ++now_end;
            first_ahead = now_end;
        }
        // Runs from the farthest step to the nearest, so that a note in both takes the nearer
        // one's colour. Stopping at 1 keeps the unsigned counter from passing below zero, and a
        // look-ahead of 0 lights nothing.
        for (std::size_t d = std::min(options_.look_ahead, max_look_ahead); d >= 1; --d)
            if (first_ahead + d - 1 < end_step_)
                light_step(first_ahead + d - 1, ahead);
        for (std::size_t k = now_first; k < std::min(now_end, end_step_); ++k)
            light_step(k, [&](const step_note_t& n, std::uint8_t state) -> std::uint8_t {
                if (!wait && (state & struck_bit))
                    return 0;
                return hidden(n.hand) ? 0 : options_.codes.now[unsigned(n.hand)];
            });
        if (hint_)
            for (std::size_t k = now_first; k < std::min(hint_until_, end_step_); ++k)
                light_step(k, [&](const step_note_t&, std::uint8_t state) -> std::uint8_t {
                    return !wait && (state & struck_bit) ? 0 : options_.codes.hint;
                });
        for (unsigned n = 0; n < 128; ++n)
            if (wrong_held_.test(n))
                want[n] = options_.codes.wrong;
    }
    // shown_ mirrors what was last sent, so each call sends just the differences and calling it
    // often costs no extra traffic.
    for (unsigned n = 0; n < 128; ++n) {
        if (want[n] == shown_[n])
            continue;
        shown_[n] = want[n];
        out.light(std::uint8_t(n), want[n]);
    }
}

// ---------------------------------------------------------------------------------------------
// The fast thread's calls.

void practice_engine_t::start(std::uint64_t now, engine_output_t& out)
{
    if (started_)
        return;
    started_ = true;
    shown_ = {};
    for (unsigned n = 0; n < 128; ++n)
        shown_[n] = options_.base[n]; // the base colours are the set-up's, shown already
    begin_passage(now, start_us_, out);
    advance(now, out);
}

// Messages go out before the end is tested, so those due at the close precede the release. When a
// passage starts over here, its lights are refreshed at once but its first messages wait for a
// later call.
void practice_engine_t::advance(std::uint64_t now, engine_output_t& out)
{
    if (!started_ || finished_)
        return;
    const std::uint64_t song = piece_at(now);
    play_cues(song, out);
    if (options_.mode == mode_t::follow)
        open_and_close(song);
    // Wait mode needs the steps played as well as the time reached. In follow mode limit() already
    // covers the last window, so every step has closed by then. While paused, the passage does not
    // end.
    const bool done = options_.mode == mode_t::wait ? current_ >= end_step_ && song >= end_us_ : song >= limit();
    if (done && !paused_)
        end_passage(now, true, out);
    refresh_lights(now, out);
}

// The first advance brings windows and position up to now, so the stroke is judged against the
// steps open at its own time.
void practice_engine_t::input(std::uint64_t now, const std::uint8_t* bytes, std::size_t size, engine_output_t& out)
{
    advance(now, out);
    if (!started_ || finished_)
        return;
    const bool on = is_note_on(bytes, size), off = is_note_off(bytes, size);
    if (!on && !off)
        return;
    // Undoes the transposition of the keys: with transpose 12, key 60 is the piece's note 48.
    const int note = int(bytes[1]) - options_.transpose;
    if (note < 0 || note > 127) {
        if (on && !paused_)
            ++score_.wrong; // a key the piece's notes cannot reach, nor a light show
        return;
    }
    // Releases are handled even while paused, so a key let go then no longer counts towards a held
    // chord. Strokes during a pause are neither scored nor matched to a step.
    if (off)
        note_off(std::uint8_t(note));
    else if (!paused_)
        note_on(std::uint8_t(note), now);
    else
        held_.set(std::size_t(note));
    advance(now, out); // a completed step lets the piece go on at once
}

void practice_engine_t::command(const engine_command_t& command, std::uint64_t now, engine_output_t& out)
{
    advance(now, out);
    if (!started_ || finished_)
        return;
    using kind_t = engine_command_t::kind_t;
    // The bar is read before the command changes anything, because set_hands needs it after the
    // section has been recomputed.
    const std::size_t bar = piece_.bars.bar_at(piece_at(now));
    switch (command.kind) {
    case kind_t::pause:
    case kind_t::set_paused:
        // Asking for the state already in force does nothing; otherwise a repeated request would
        // toggle the pause.
        if (command.kind == kind_t::set_paused && (command.value != 0) == paused_)
            break;
        if (paused_) {
            // The piece anchor was fixed when the pause began, so moving the host anchor to now is
            // enough to leave the paused time out.
            host_anchor_ = now;
            passage_paused_us_ += now - paused_since_;
            paused_ = false;
        } else {
            // Must come before paused_ is set, since piece_at returns the old anchor once paused
            // and the progress since then would be lost.
            rebase(now);
            paused_since_ = now;
            paused_ = true;
        }
        break;
    case kind_t::bar_back:
    case kind_t::bar_ahead: {
        // Both moves stay within the passage. From bar 5, back leads to the start of bar 4; in the
        // first bar it leads to that bar's own start.
        const std::size_t to = command.kind == kind_t::bar_back ? std::max(bars_.first, bar > 1 ? bar - 1 : 1)
                                                                : std::min(bars_.last, bar + 1);
        // In the last bar, moving ahead yields the same bar, and jumping would throw the player
        // back to its start.
        if (to != bar || command.kind == kind_t::bar_back)
            jump_to(piece_.bars.start_of(to), now, out);
        break;
    }
    case kind_t::loop:
        loop_ = !loop_;
        break;
    case kind_t::set_loop:
        loop_ = command.value != 0;
        break;
    case kind_t::tempo_up:
    case kind_t::tempo_down:
    case kind_t::set_tempo: {
        rebase(now);
        // The guard keeps the unsigned subtraction from wrapping before the clamp: stepping down
        // from 12 gives 7, which becomes min_tempo.
        const unsigned wanted = command.kind == kind_t::set_tempo ? command.value
                                : command.kind == kind_t::tempo_up ? tempo_ + tempo_key_step
                                                                   : (tempo_ > tempo_key_step ? tempo_ - tempo_key_step : 0);
        tempo_ = std::clamp(wanted, min_tempo, max_tempo);
        break;
    }
    case kind_t::set_hands:
        // A new passage, from the start of this bar, for the hands now played.
        if (command.value >= 1 && command.value <= 3 && hands_t(command.value) != hands_) {
            // The order matters: score and release under the old hands, switch, recompute the step
            // range from the new list, then begin. Values outside 1 to 3 and the hands already in
            // use are ignored.
            if (played_any())
                score_passage(now, false, out);
            release(out);
            hands_ = hands_t(command.value);
            set_section(bars_.first, bars_.last);
            begin_passage(now, std::clamp(piece_.bars.start_of(bar), start_us_, end_us_), out);
        }
        break;
    case kind_t::set_hidden:
        if (command.value <= 3)
            hidden_ = hands_t(command.value);
        break;
    case kind_t::set_bars: {
        const std::size_t count = piece_.bars.count();
        // A last bar of 0 does not mean the piece's end here as it does in the options: 3 and 0
        // select bar 3 alone.
        const std::size_t first = std::clamp<std::size_t>(command.value, 1, count);
        const std::size_t last = std::clamp<std::size_t>(command.value2, first, count);
        if (played_any())
            score_passage(now, false, out);
        release(out);
        set_section(first, last);
        begin_passage(now, start_us_, out);
        break;
    }
    case kind_t::quit:
        stop(now, out);
        return;
    }
    // Sends the messages due at the new position and lights its steps without waiting for the next
    // timed call.
    advance(now, out);
}

// Windows that have run out by now are closed first in follow mode, so their notes count as missed
// in the score. When nothing was played, the notes and lights are put back without a score.
void practice_engine_t::stop(std::uint64_t now, engine_output_t& out)
{
    if (!started_ || finished_)
        return;
    if (played_any()) {
        if (options_.mode == mode_t::follow)
            open_and_close(piece_at(now));
        end_passage(now, false, out);
        return;
    }
    release(out);
    finished_ = true;
    held_.reset();
    wrong_held_.reset();
    refresh_lights(now, out);
}

// Takes the earliest piece time at which advance would change something, then converts it to host
// time. A new timed effect in advance needs its counterpart here, or it would come late.
std::uint64_t practice_engine_t::next_due(std::uint64_t now) const noexcept
{
    if (!started_ || finished_ || paused_)
        return never;
    const std::uint64_t song = piece_at(now);
    const step_list_t& l = list();
    const std::uint64_t top = limit();
    std::uint64_t due = top;
    // A message past the end of a bounded passage is one play_cues will not send, so counting it
    // would wake the caller for nothing.
    if (next_cue_ < piece_.cues.size() &&
        (end_us_ >= piece_.duration_us || piece_.cues[next_cue_].time_us < end_us_)) // else it waits for the end
        due = std::min(due, std::max(piece_.cues[next_cue_].time_us, song));
    if (options_.mode == mode_t::follow) {
        const std::uint64_t w = window_piece_us();
        // Near the piece's start the window can reach below zero, so the opening time is floored
        // at 0: a step at 100000 with a window of 150000 is due at once.
        if (open_end_ < end_step_)
            due = std::min(due, l.steps[open_end_].time_us > w ? l.steps[open_end_].time_us - w : 0);
        if (open_first_ < open_end_)
            due = std::min(due, l.steps[open_first_].time_us + w + 1);
        // An open step whose time is still to come changes from the ahead colour to the now colour
        // at that time, so it needs a wake-up of its own.
        for (std::size_t k = open_first_; k < open_end_; ++k)
            if (l.steps[k].time_us > song) {
                due = std::min(due, l.steps[k].time_us);
                break;
            }
    }
    due = std::max(due, song);
    // A message due before the held step keeps due below top and is still reported. One at the
    // step's own time does not, as play_cues holds it back too.
    if (due >= top && song >= top && options_.mode == mode_t::wait && current_ < end_step_)
        return never; // held at a step: only the player moves it on
    if (due <= song)
        return now;
    return std::max(now, host_at(std::min(due, top)));
}

engine_status_t practice_engine_t::status(std::uint64_t now) const noexcept
{
    engine_status_t s;
    s.piece_us = piece_at(now);
    s.bar = piece_.bars.bar_at(s.piece_us);
    s.bars = bars_;
    s.tempo_percent = tempo_;
    s.hands = hands_;
    s.hidden = hidden_;
    s.loop = loop_;
    s.paused = paused_;
    s.finished = finished_;
    // True once the piece has reached the current step; while the player is ahead of the piece it
    // is false.
    s.waiting = options_.mode == mode_t::wait && current_ < end_step_ && s.piece_us >= list().steps[current_].time_us;
    s.loops = loops_;
    s.steps = score_.steps;
    s.steps_played = score_.steps_played;
    s.right = score_.right;
    s.wrong = score_.wrong;
    s.missed = score_.missed;
    return s;
}

} // namespace kg_practice
