#include "host/play/smf_normalise.h"

#include "host/play/smf_varlen.h"

#include <cstring>
#include <limits>
#include <optional>

namespace kg_play {
namespace {

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Chunk ids are four letters; the reader refuses anything else.
bool is_ascii_letter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

std::string hex_byte(uint8_t b)
{
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Length of a system common or real-time message that stands in a track, status included;
// nullopt for the undefined 0xF4 and 0xF5.
std::optional<size_t> system_message_size(uint8_t status)
{
    switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF4:
    case 0xF5: return std::nullopt;
    default: return 1; // 0xF6 and 0xF8 to 0xFE
    }
}

// Reads one track chunk body and rewrites its events. base is the file offset of the body, for
// the messages. One reader per track.
class track_reader_t {
public:
    // The kept events go to out.
    track_reader_t(const uint8_t* body, size_t size, size_t base, unsigned number,
                   std::vector<uint8_t>& out)
        : p_(body), size_(size), base_(base), prefix_("track " + std::to_string(number)), out_(out)
    {
    }

    // Reads the whole track. Returns the defect, or an empty string.
    std::string read()
    {
        uint8_t running = 0;
        while (pos_ < size_) {
            uint32_t delta;
            if (!varlen(delta))
                return defect_;
            tick_ += delta;
            if (tick_ > uint64_t(std::numeric_limits<int32_t>::max()))
                return prefix_ + " is longer than 2147483647 ticks";
            if (pos_ >= size_)
                return cut_short();
            const size_t start = pos_;
            const uint8_t b = p_[pos_];

            if (b == 0xFF) {
                ++pos_;
                if (pos_ >= size_)
                    return cut_short();
                const uint8_t type = p_[pos_++];
                uint32_t length;
                if (!varlen(length))
                    return defect_;
                if (length > size_ - pos_)
                    return cut_short();
                if (type == 0x2F) {
                    if (!begin_event(start))
                        return defect_;
                    out_.insert(out_.end(), {0xFF, 0x2F, 0x00});
                    return {};
                }
                if (keeps_meta(type, length)) {
                    if (!begin_event(start))
                        return defect_;
                    out_.insert(out_.end(), {0xFF, type});
                    append_payload(length);
                }
                pos_ += length;
            } else if (b == 0xF0 || b == 0xF7) {
                ++pos_;
                uint32_t length;
                if (!varlen(length))
                    return defect_;
                if (length > size_ - pos_)
                    return cut_short();
                if (b == 0xF0) {
                    if (!begin_event(start))
                        return defect_;
                    out_.push_back(0xF0);
                    append_payload(length);
                }
                pos_ += length;
            } else if (b > 0xF0) {
                std::optional<size_t> n = system_message_size(b);
                if (!n)
                    return prefix_ + ": undefined status byte " + hex_byte(b) + " at byte " +
                           std::to_string(base_ + start);
                if (*n > size_ - pos_)
                    return cut_short();
                pos_ += *n;
            } else {
                // A channel message, with its status byte or in running status. Meta and
                // system exclusive events leave running status in place: conforming files
                // never lean on that, and some real files do.
                if (b >= 0x80) {
                    running = b;
                    ++pos_;
                } else if (running == 0) {
                    return prefix_ + ": data byte without a status byte at byte " +
                           std::to_string(base_ + start);
                }
                const uint8_t kind = running & 0xF0;
                const size_t data_bytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                if (data_bytes > size_ - pos_)
                    return cut_short();
                for (size_t i = 0; i < data_bytes; ++i)
                    if (p_[pos_ + i] >= 0x80)
                        return prefix_ + ": channel message cut short at byte " +
                               std::to_string(base_ + pos_ + i);
                if (!begin_event(start))
                    return defect_;
                out_.push_back(running);
                out_.insert(out_.end(), p_ + pos_, p_ + pos_ + data_bytes);
                pos_ += data_bytes;
            }
        }
        return prefix_ + " has no end-of-track event (cut short?)";
    }

    // Events written so far, the end-of-track event included.
    int event_count() const { return event_count_; }

private:
    // Writes the delta time of the event at tick_, which starts at byte start of the track,
    // and counts the event. Returns false, with the defect, when the events left out before it
    // make that delta too long for a file.
    bool begin_event(size_t start)
    {
        if (tick_ - last_written_tick_ > max_varlen) {
            defect_ = prefix_ + ": the event at byte " + std::to_string(base_ + start) + " comes " +
                      std::to_string(tick_ - last_written_tick_) +
                      " ticks after the one before it that the player keeps, more than one delta time can hold";
            return false;
        }
        put_varlen(out_, uint32_t(tick_ - last_written_tick_));
        last_written_tick_ = tick_;
        ++event_count_;
        return true;
    }

    // Writes the length and the payload of the meta or system exclusive event at pos_.
    void append_payload(uint32_t length)
    {
        put_varlen(out_, length);
        out_.insert(out_.end(), p_ + pos_, p_ + pos_ + length);
    }

    // Meta events that the reader handles: those it interprets need their exact lengths, and
    // its meta parser reads the length as a single byte.
    static bool keeps_meta(uint8_t type, uint32_t length)
    {
        switch (type) {
        case 0x51: return length == 3; // tempo
        case 0x58: return length == 4; // time signature
        case 0x59: return length == 2; // key signature
        default: return length <= 127;
        }
    }

    bool varlen(uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= size_) {
                defect_ = cut_short();
                return false;
            }
            const uint8_t b = p_[pos_++];
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                return true;
        }
        defect_ = prefix_ + ": variable-length number longer than four bytes at byte " +
                  std::to_string(base_ + pos_ - 4);
        return false;
    }

    std::string cut_short() const
    {
        return prefix_ + " is cut short at byte " + std::to_string(base_ + size_);
    }

    const uint8_t* p_;
    size_t size_;
    size_t base_;
    size_t pos_ = 0;
    std::string prefix_;
    std::string defect_;
    uint64_t tick_ = 0;
    uint64_t last_written_tick_ = 0;
    std::vector<uint8_t>& out_;
    int event_count_ = 0;
};

smf_normalised_t refuse(std::string defect)
{
    smf_normalised_t result;
    result.defect = std::move(defect);
    return result;
}

} // namespace

smf_normalised_t normalise_smf(const uint8_t* data, size_t size)
{
    if (size == 0)
        return refuse("the file is empty");
    if (size > max_smf_size)
        return refuse("the file is too large for a MIDI file (" + std::to_string(size) + " bytes)");
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0)
        return refuse("not a MIDI file (it does not start with an MThd header)");
    if (size < 14)
        return refuse("the MIDI header is cut short");
    const uint32_t header_length = be32(data + 4);
    if (header_length != 6)
        return refuse("the MIDI header has length " + std::to_string(header_length) +
                      ", expected 6");
    const uint16_t format = be16(data + 8);
    const uint16_t track_count = be16(data + 10);
    const uint16_t division = be16(data + 12);
    if (format > 2)
        return refuse("unknown MIDI file format " + std::to_string(format));
    // The reader refuses format 2 (independent sequences) itself, and leaks its state when it does.
    if (format == 2)
        return refuse("MIDI file format 2 (independent sequences) is not supported");
    if (track_count == 0)
        return refuse("the MIDI header declares no tracks");
    if (division & 0x8000)
        return refuse("SMPTE time division is not supported");
    if (division == 0)
        return refuse("the time division is 0 ticks per quarter note");

    smf_normalised_t result;
    result.bytes.assign(data, data + 14);
    size_t offset = 14;
    unsigned tracks_found = 0;
    while (tracks_found < track_count) {
        if (offset >= size)
            return refuse("the file is cut short: it declares " + std::to_string(track_count) +
                          " tracks and holds " + std::to_string(tracks_found));
        if (size - offset < 8)
            return refuse("the file is cut short in a chunk header at byte " +
                          std::to_string(offset));
        const uint8_t* chunk = data + offset;
        for (int i = 0; i < 4; ++i)
            if (!is_ascii_letter(chunk[i]))
                return refuse("corrupt chunk header at byte " + std::to_string(offset));
        const uint32_t length = be32(chunk + 4);
        const size_t body = offset + 8;
        const bool is_track = std::memcmp(chunk, "MTrk", 4) == 0;
        if (length > size - body)
            return refuse("the file is cut short in " +
                          (is_track ? "track " + std::to_string(tracks_found + 1)
                                    : std::string("a chunk at byte ") + std::to_string(offset)) +
                          " (its chunk claims " + std::to_string(length) + " bytes, " +
                          std::to_string(size - body) + " remain)");
        if (is_track) {
            ++tracks_found;
            std::vector<uint8_t> events;
            track_reader_t reader(data + body, length, body, tracks_found, events);
            std::string defect = reader.read();
            if (!defect.empty())
                return refuse(std::move(defect));
            result.bytes.insert(result.bytes.end(), {'M', 'T', 'r', 'k'});
            const uint32_t n = uint32_t(events.size());
            result.bytes.insert(result.bytes.end(),
                                {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
            result.bytes.insert(result.bytes.end(), events.begin(), events.end());
            result.track_event_counts.push_back(reader.event_count());
        }
        offset = body + length;
    }
    return result;
}

} // namespace kg_play
