/*
 * Encodes tracks of tick-stamped events as the bytes of a Standard MIDI File, in memory or on
 * disk. write_midi_bytes checks the header values and writes the header, then track_body encodes
 * each track into its own buffer, because the chunk's length goes before its content. Input that
 * fails a check throws std::invalid_argument; write_midi_file encodes everything before it opens
 * the path, so such input leaves an existing file untouched.
 */
#include "host/midi/midi_writer.h"

#include "host/midi/smf_varlen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kg_midi {
namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_be16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A delta time or a length, refused beyond what a file can hold.
void put_checked_varlen(std::vector<uint8_t>& out, uint32_t v)
{
    if (v > max_varlen)
        throw std::invalid_argument("MIDI writer: delta time or length beyond 0x0FFFFFFF");
    put_varlen(out, v);
}

size_t channel_message_size(uint8_t status)
{
    // The low four bits are the channel: 0xC5 masks to 0xC0 and gives 2, status byte included.
    uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

std::vector<uint8_t> track_body(const midi_track_t& track, bool running_status)
{
    std::vector<track_event_t> events = track.events;
    // Events at the same tick keep the caller's order, which matters for a note-off and note-on of
    // one key. Ascending ticks also keep the unsigned subtraction below from wrapping.
    std::stable_sort(events.begin(), events.end(),
                     [](const track_event_t& a, const track_event_t& b) { return a.tick < b.tick; });

    std::vector<uint8_t> body;
    uint32_t now = 0;
    uint8_t running = 0;
    for (const track_event_t& e : events) {
        if (e.bytes.empty())
            throw std::invalid_argument("MIDI writer: empty event");
        // Events hold absolute ticks, the file holds differences: ticks 0, 480, 480 are written as
        // 0, 480, 0.
        put_checked_varlen(body, e.tick - now);
        now = e.tick;
        uint8_t status = e.bytes[0];
        if (status >= 0x80 && status < 0xF0) {
            if (e.bytes.size() != channel_message_size(status))
                throw std::invalid_argument("MIDI writer: channel message of the wrong length");
            if (std::any_of(e.bytes.begin() + 1, e.bytes.end(), [](uint8_t b) { return b >= 0x80; }))
                throw std::invalid_argument("MIDI writer: data byte of 0x80 or more");
            // With running status, 90 3C 40 followed by 90 3E 40 writes only 3E 40 for the second.
            // The initial 0 matches no status, so a track's first channel message has its status
            // byte.
            if (!running_status || status != running)
                body.push_back(status);
            running = status;
            body.insert(body.end(), e.bytes.begin() + 1, e.bytes.end());
        } else if (status == 0xFF) {
            if (e.bytes.size() < 2)
                throw std::invalid_argument("MIDI writer: meta event without a type");
            body.push_back(0xFF);
            body.push_back(e.bytes[1]);
            // The length leaves out 0xFF and the type: a five-byte tempo event gets 3.
            put_checked_varlen(body, uint32_t(e.bytes.size() - 2));
            body.insert(body.end(), e.bytes.begin() + 2, e.bytes.end());
            // Meta and system exclusive events cancel running status, so the next channel message
            // must repeat its status byte.
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            body.push_back(status);
            put_checked_varlen(body, uint32_t(e.bytes.size() - 1));
            body.insert(body.end(), e.bytes.begin() + 1, e.bytes.end());
            running = 0;
        } else {
            throw std::invalid_argument("MIDI writer: event is not a channel, meta or system "
                                        "exclusive message");
        }
    }
    // An end_tick before the last event gives a delta of 0 instead of wrapping.
    put_checked_varlen(body, std::max(track.end_tick, now) - now);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    return body;
}

} // namespace

track_event_t tempo_event(uint32_t tick, uint32_t us_per_quarter)
{
    // The payload has three bytes: 500000 is written as 07 A1 20.
    if (us_per_quarter > 0xFFFFFF)
        throw std::invalid_argument("MIDI writer: tempo beyond 24 bits");
    return {tick,
            {0xFF, 0x51, uint8_t(us_per_quarter >> 16), uint8_t(us_per_quarter >> 8),
             uint8_t(us_per_quarter)}};
}

track_event_t time_signature_event(uint32_t tick, uint8_t numerator, uint8_t denominator_power)
{
    // The denominator is stored as a power of two: 6/8 takes 6 and 3.
    return {tick, {0xFF, 0x58, numerator, denominator_power, 24, 8}};
}

std::vector<uint8_t> write_midi_bytes(const std::vector<midi_track_t>& tracks,
                                      const midi_writer_options_t& options)
{
    if (tracks.size() > 0xFFFF)
        throw std::invalid_argument("MIDI writer: more than 65535 tracks");
    // A set top bit would mark the division as SMPTE time.
    if (options.ticks_per_quarter == 0 || options.ticks_per_quarter > 0x7FFF)
        throw std::invalid_argument("MIDI writer: ticks per quarter note must be 1 to 32767");

    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    put_be32(out, 6);
    put_be16(out, options.format);
    put_be16(out, uint16_t(tracks.size()));
    put_be16(out, options.ticks_per_quarter);
    for (const midi_track_t& track : tracks) {
        std::vector<uint8_t> body = track_body(track, options.running_status);
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

void write_midi_file(const std::filesystem::path& path, const std::vector<midi_track_t>& tracks,
                     const midi_writer_options_t& options)
{
    std::vector<uint8_t> bytes = write_midi_bytes(tracks, options);
    // Cleared so that the message below can't report an error left by an earlier call.
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes buffered bytes while a failure can still be seen; the destructor would hide
    // it.
    if (file)
        file.close();
    if (!file)
        throw std::runtime_error(path.string() + ": cannot write the file" +
                                 (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

} // namespace kg_midi
