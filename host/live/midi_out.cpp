/*
 * Parses a channel list into a mask, and plays time-stamped MIDI messages to a port from a thread
 * of its own. A message passes from push through ring_ to thread_main, which holds it until clock_
 * reaches its time and hands it to send. The two threads share the ring, idle_, wake_ and the two
 * end flags; the tallies and the record of what sounds belong to the output thread until finish
 * has joined it. That is why outcome, which takes no lock, is read only after finish.
 */
#include "host/live/midi_out.h"

#include "host/text/ascii_text.h"

#include <chrono>
#include <charconv>
#include <stdexcept>

namespace kg_live {
namespace {

constexpr std::uint8_t control_change = 0xB0;
constexpr std::uint8_t sustain_pedal = 64;
constexpr std::uint8_t all_notes_off = 123;

// Returns: the number text holds whole, or -1.
int number_of(std::string_view text)
{
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring end to reach the end of text refuses trailing characters, so "3x" gives -1. An
    // empty or overflowing text gives -1 too, which the caller's range check then refuses.
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && text[0] != '-' ? value : -1;
}

} // namespace

std::uint16_t parse_midi_channels(std::string_view text, std::string_view label)
{
    const std::string what = std::string(label) + ": must be a list of MIDI channels from 1 to 16 and ranges (1,3-4)";
    std::uint16_t mask = 0;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = kg_text::trimmed(rest.substr(0, comma));
        const std::size_t dash = item.find('-');
        const int first = number_of(kg_text::trimmed(item.substr(0, dash)));
        // A single number is a range from itself to itself; "3-" leaves an empty second half,
        // which becomes -1.
        const int last = dash == std::string_view::npos ? first : number_of(kg_text::trimmed(item.substr(dash + 1)));
        if (first < 1 || first > 16 || last < 1 || last > 16)
            throw std::invalid_argument(what + ", not '" + std::string(text) + "'");
        if (last < first)
            throw std::invalid_argument(what + ", not '" + std::string(text) + "' (" + std::string(item) +
                                        " runs backwards)");
        // For "1,3-4", channel 1 sets bit 0 and channels 3 and 4 set bits 2 and 3, so the mask is
        // 0x000D. Overlapping items set the same bits again harmlessly.
        for (int c = first; c <= last; ++c)
            mask = std::uint16_t(mask | 1u << (c - 1));
        if (comma == std::string_view::npos)
            return mask;
        // After a trailing comma rest is empty, and the next turn refuses it as a missing number.
        rest.remove_prefix(comma + 1);
    }
}

midi_out_t::midi_out_t(std::string name, std::unique_ptr<kg_leds::midi_sender_t> port, std::uint16_t channels,
                       std::size_t capacity)
    : name_(std::move(name)), port_(std::move(port)), channels_(channels), ring_(capacity < 2 ? 2 : capacity)
{
}

midi_out_t::~midi_out_t()
{
    // After finish, or without a start, there is no thread left to join.
    if (!thread_.joinable())
        return;
    stopping_.store(true, std::memory_order_release);
    wake_.notify();
    thread_.join();
}

void midi_out_t::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { thread_main(); });
}

void midi_out_t::push(std::uint64_t time, const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (size == 0 || size > 3)
        return;
    // Only channel messages (status 0x80 to 0xEF) are filtered; system messages pass whatever the
    // mask.
    if (bytes[0] >= 0x80 && bytes[0] < 0xF0 && !(channels_ & 1u << (bytes[0] & 0x0Fu)))
        return;
    const bool queued = ring_.try_push([&](slot_t& slot) {
        slot.time = time;
        slot.size = std::uint8_t(size);
        for (std::size_t i = 0; i < 3; ++i)
            slot.bytes[i] = i < size ? bytes[i] : 0;
    });
    // Either the [MIDI output thread] sees the new message before it sleeps, or this sees it
    // idle: both sides change idle_ by read-modify-writes, one of which reads the other's.
    if (queued && idle_.fetch_add(0, std::memory_order_seq_cst) != 0)
        wake_.notify();
}

void midi_out_t::finish(const kg_frames::run_end_t&)
{
    if (!thread_.joinable())
        return;
    ending_.store(true, std::memory_order_release);
    wake_.notify();
    thread_.join();
    // Cleared only after the join, since the output thread calls clock_ until it returns.
    clock_ = nullptr;
}

void midi_out_t::sleep(std::uint32_t ticket, std::uint64_t due) noexcept
{
    auto deadline = kg_handover::wake_signal_t::clock_t::time_point::max();
    if (due != 0) {
        const std::uint64_t now = clock_();
        if (due <= now)
            return;
        // The host clock may differ from the wake signal's clock, so only the remaining time is
        // carried over.
        deadline = kg_handover::wake_signal_t::clock_t::now() + std::chrono::microseconds(due - now);
    }
    wake_.wait_until(ticket, deadline);
}

void midi_out_t::thread_main() noexcept
{
    for (;;) {
        // The ticket is taken before the flags and the ring are looked at, so a notify that comes
        // after those checks still ends the wait.
        const std::uint32_t ticket = wake_.ticket();
        if (stopping_.load(std::memory_order_acquire))
            return;
        const slot_t* next = ring_.front();
        if (!next) {
            if (ending_.load(std::memory_order_acquire))
                break;
            idle_.exchange(1, std::memory_order_seq_cst);
            // Looks again now that idle_ is set: a push that read idle_ as 0 sent no wake, and its
            // message must be found here.
            if (!ring_.front() && !ending_.load(std::memory_order_acquire))
                sleep(ticket, 0);
            idle_.store(0, std::memory_order_relaxed);
            continue;
        }
        if (next->time > clock_()) {
            sleep(ticket, next->time);
            continue;
        }
        // Copied before pop, which gives the slot back to the fast thread to overwrite.
        const slot_t slot = *next;
        ring_.pop();
        send(slot.bytes, slot.size);
    }
    end_sounds();
}

void midi_out_t::send(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes[0] >= 0x80 && bytes[0] < 0xF0 && size >= 2) {
        const unsigned kind = bytes[0] & 0xF0u, channel = bytes[0] & 0x0Fu;
        used_ = std::uint16_t(used_ | 1u << channel);
        // A note on with velocity 0 counts as a note off. Channel nibble 2 with note 60 is bit 2 *
        // 128 + 60 = 316, which end_sounds splits back into 2 and 60.
        if ((kind == 0x80 || kind == 0x90) && bytes[1] < 128)
            sounding_.set(channel * 128 + bytes[1], kind == 0x90 && size == 3 && bytes[2] != 0);
        if (kind == control_change && bytes[1] == sustain_pedal && size == 3) {
            if (bytes[2] >= 64)
                pedal_ = std::uint16_t(pedal_ | 1u << channel);
            else
                pedal_ = std::uint16_t(pedal_ & ~(1u << channel));
        }
    }
    // The record above is updated before the result is known, so a note whose send failed still
    // gets its note off at the end.
    std::string error = port_->send({bytes, size});
    if (error.empty()) {
        ++sent_;
        return;
    }
    if (failed_++ == 0)
        first_error_ = std::move(error);
}

void midi_out_t::end_sounds()
{
    for (std::size_t pair = 0; pair < sounding_.size(); ++pair)
        if (sounding_.test(pair)) {
            const std::uint8_t off[3] = {std::uint8_t(0x80 | pair / 128), std::uint8_t(pair % 128), 0};
            send(off, 3);
        }
    // The pedal goes up before All Notes Off, as a held pedal can keep released notes ringing.
    for (unsigned channel = 0; channel < 16; ++channel) {
        if (pedal_ & 1u << channel) {
            const std::uint8_t up[3] = {std::uint8_t(control_change | channel), sustain_pedal, 0};
            send(up, 3);
        }
        if (used_ & 1u << channel) {
            const std::uint8_t off[3] = {std::uint8_t(control_change | channel), all_notes_off, 0};
            send(off, 3);
        }
    }
}

kg_frames::sink_outcome_t midi_out_t::outcome() const
{
    kg_frames::sink_outcome_t outcome;
    outcome.summary = "midi-out " + name_ + ": " + std::to_string(sent_) + " messages sent";
    std::string failure;
    if (const std::uint64_t dropped = ring_.dropped())
        failure = std::to_string(dropped) + " messages lost (the output fell behind)";
    // The total leaves out messages lost at the ring: 117 sent and 3 failed reads "3 of 120".
    if (failed_ != 0)
        failure += (failure.empty() ? "" : "; ") + std::to_string(failed_) + " of " + std::to_string(sent_ + failed_) +
                   " messages not sent (the first: " + first_error_ + ")";
    if (!failure.empty()) {
        outcome.failure = "midi-out " + name_ + ": " + failure;
        outcome.status = 1;
    }
    return outcome;
}

} // namespace kg_live
