/*
 * Gives note-playing tracks their own channels in two passes over the messages. The first marks
 * those tracks in channel_of, and a loop replaces each mark with a channel. The second rewrites
 * the status bytes in the copy and gathers names and the channel count from the result.
 */
#include "host/midi/track_channels.h"

#include <bit>
#include <vector>

namespace kg_midi {
namespace {

constexpr unsigned drum_channel = 9; // MIDI channel 10, from 0

} // namespace

midi_sequence_t channels_by_track(const midi_sequence_t& piece)
{
    midi_sequence_t out = piece;
    // Both passes index message_tracks by message, so the two lists must be equally long.
    if (piece.message_tracks.size() != piece.messages.size())
        return out;
    // The channel of each track that plays notes, in file order; -1: it keeps its own.
    std::vector<int> channel_of(piece.track_names.size(), -1);
    for (std::size_t i = 0; i < piece.messages.size(); ++i) {
        const timed_midi_t& m = piece.messages[i];
        const unsigned track = piece.message_tracks[i];
        if ((m.bytes[0] & 0xF0) == 0x90 && m.size >= 3 && m.bytes[2] != 0 && (m.bytes[0] & 0x0F) != drum_channel) {
            if (track >= channel_of.size())
                channel_of.resize(track + 1, -1);
            channel_of[track] = 0; // plays notes; its channel is given below
        }
    }
    unsigned next = 0;
    for (int& channel : channel_of) {
        if (channel < 0)
            continue;
        channel = int(next);
        // Channels run 0 to 8, 10 to 15, then 0 again: the tenth marked track gets 10.
        do
            next = (next + 1) % 16;
        while (next == drum_channel);
    }
    out.channel_names = {};
    std::uint16_t channels = 0;
    for (std::size_t i = 0; i < out.messages.size(); ++i) {
        timed_midi_t& m = out.messages[i];
        const unsigned track = piece.message_tracks[i];
        // Note offs and controllers move along with their notes: on a track given channel 1, 0x83
        // becomes 0x81.
        if (track < channel_of.size() && channel_of[track] >= 0 && (m.bytes[0] & 0x0F) != drum_channel)
            m.bytes[0] = std::uint8_t((m.bytes[0] & 0xF0) | unsigned(channel_of[track]));
        const unsigned channel = m.bytes[0] & 0x0Fu;
        channels = std::uint16_t(channels | 1u << channel);
        if ((m.bytes[0] & 0xF0) == 0x90 && m.size >= 3 && m.bytes[2] != 0 && out.channel_names[channel].empty() &&
            track < piece.track_names.size())
            out.channel_names[channel] = piece.track_names[track];
    }
    out.channel_count = unsigned(std::popcount(channels));
    return out;
}

} // namespace kg_midi
