#include "host/midi/recording.h"

#include "host/midi/midi_writer.h"

#include <algorithm>
#include <bitset>
#include <string>

namespace kg_midi {
namespace {

constexpr std::uint16_t ticks_per_beat = 500;  // at 120 beats a minute, a millisecond each
constexpr std::uint32_t us_per_beat = 500000;

// Rounds down, so 1999 us is tick 1; a time too long for 32 bits sticks at the largest tick
// instead of wrapping round.
std::uint32_t tick_of(std::uint64_t us) { return std::uint32_t(std::min<std::uint64_t>(us / 1000, UINT32_MAX)); }

// Returns: whether m is a channel message whose data bytes are data bytes: what a track holds
// (a sender's malformed message is left out).
bool is_channel_message(const timed_midi_t& m)
{
    const unsigned kind = m.bytes[0] & 0xF0u;
    const std::size_t size = std::min<std::size_t>(m.size, 3);
    return kind >= 0x80 && kind <= 0xE0 && size >= 2 &&
           std::all_of(m.bytes + 1, m.bytes + size, [](std::uint8_t b) { return b < 0x80; });
}

// Returns: the time of the first message played, where the take starts; nullptr for none.
const timed_midi_t* first_played(const std::vector<timed_midi_t>& messages)
{
    const auto first = std::find_if(messages.begin(), messages.end(), is_channel_message);
    return first == messages.end() ? nullptr : &*first;
}

} // namespace

std::uint64_t take_length_us(const std::vector<timed_midi_t>& messages, std::uint64_t end_us)
{
    const timed_midi_t* first = first_played(messages);
    return first && end_us > first->time_us ? end_us - first->time_us : 0;
}

std::vector<std::uint8_t> recording_midi_bytes(const std::vector<timed_midi_t>& messages, std::uint64_t end_us)
{
    midi_track_t tempo;
    const std::string name = "keyglow live";
    std::vector<std::uint8_t> name_event = {0xFF, 0x03};
    name_event.insert(name_event.end(), name.begin(), name.end());
    tempo.events.push_back({0, name_event});
    tempo.events.push_back(tempo_event(0, us_per_beat));

    midi_track_t notes;
    std::bitset<16 * 128> held; // (channel, note) pairs sounding
    const timed_midi_t* first = first_played(messages);
    const std::uint64_t start_us = first ? first->time_us : 0;
    for (const timed_midi_t& m : messages) {
        if (!is_channel_message(m))
            continue; // short system messages have no place in a track
        const unsigned kind = m.bytes[0] & 0xF0u;
        notes.events.push_back(
            {tick_of(m.time_us - std::min(m.time_us, start_us)), std::vector<std::uint8_t>(m.bytes, m.bytes + m.size)});
        if ((kind == 0x80 || kind == 0x90) && m.size == 3)
            held.set((m.bytes[0] & 0x0Fu) * 128u + m.bytes[1], kind == 0x90 && m.bytes[2] != 0);
    }
    const std::uint32_t end =
        std::max(tick_of(take_length_us(messages, end_us)), notes.events.empty() ? 0u : notes.events.back().tick);
    for (std::size_t pair = 0; pair < held.size(); ++pair)
        if (held.test(pair))
            notes.events.push_back({end, {std::uint8_t(0x80 | pair / 128), std::uint8_t(pair % 128), 0x40}});
    notes.end_tick = end;
    return write_midi_bytes({tempo, notes}, {1, ticks_per_beat, false});
}

} // namespace kg_midi
