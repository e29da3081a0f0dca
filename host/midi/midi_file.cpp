#include "host/midi/midi_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kg_midi {
namespace {

constexpr std::uint32_t default_us_per_quarter = 500000; // 120 beats a minute

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | std::uint32_t(p[0]);
}

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

std::string hex_byte(std::uint8_t b)
{
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Chunk ids are four letters.
bool is_chunk_id(const std::uint8_t* p)
{
    return std::all_of(p, p + 4, [](std::uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

// A track's name as text to show: at most max_track_name bytes of valid UTF-8, other bytes
// read as Latin-1 (what older files use), control characters as spaces.
constexpr std::size_t max_track_name = 64;

std::string track_name_text(const std::uint8_t* p, std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n && text.size() < max_track_name; ++i) {
        const std::uint8_t b = p[i];
        std::size_t follow = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
        if (b >= 0x80 && follow != 0 && i + follow < n) {
            bool valid = true;
            for (std::size_t k = 1; k <= follow; ++k)
                valid = valid && (p[i + k] & 0xC0) == 0x80;
            if (valid) {
                text.append(reinterpret_cast<const char*>(p + i), follow + 1);
                i += follow;
                continue;
            }
        }
        if (b < 0x20 || b == 0x7F)
            text += ' ';
        else if (b < 0x80)
            text += char(b);
        else { // Latin-1
            text += char(0xC0 | b >> 6);
            text += char(0x80 | (b & 0x3F));
        }
    }
    const std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A tempo change: from tick on, a quarter note lasts us_per_quarter microseconds.
struct tempo_t {
    std::uint64_t tick;
    std::uint32_t us_per_quarter;
};

// A time signature at a tick (denominator as its power of two, as the file holds it).
struct meter_t {
    std::uint64_t tick;
    std::uint8_t numerator;
    std::uint8_t denominator_power;
};

// Sorts v by less, stably, where v is made of runs that are each sorted already: run i holds
// v[bounds[i]] to v[bounds[i + 1]] (bounds starts at 0 and ends at v.size()). Adjacent runs are
// merged pairwise, so equal elements keep the order of their runs: one pass over v per doubling
// of the number of runs, none when v is sorted as it stands. tags, when not null, holds one tag
// for each element of v and moves with it.
template <class T, class Less>
void merge_runs(std::vector<T>& v, std::vector<std::uint16_t>* tags, std::vector<std::size_t> bounds, Less less)
{
    if (std::is_sorted(v.begin(), v.end(), less))
        return;
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end()); // no empty runs
    std::vector<T> other(v.size());
    std::vector<std::uint16_t> other_tags(tags ? tags->size() : 0);
    auto take = [&](std::size_t from, std::size_t to) {
        other[to] = v[from];
        if (tags)
            other_tags[to] = (*tags)[from];
    };
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged{0};
        std::size_t i = 0;
        for (; i + 2 < bounds.size(); i += 2) {
            std::size_t a = bounds[i], b = bounds[i + 1], out = bounds[i];
            const std::size_t a_end = bounds[i + 1], b_end = bounds[i + 2];
            while (a < a_end && b < b_end)
                take(less(v[b], v[a]) ? b++ : a++, out++);
            while (a < a_end)
                take(a++, out++);
            while (b < b_end)
                take(b++, out++);
            merged.push_back(bounds[i + 2]);
        }
        if (i + 1 < bounds.size()) { // an odd run out
            for (std::size_t k = bounds[i]; k < bounds[i + 1]; ++k)
                take(k, k);
            merged.push_back(bounds[i + 1]);
        }
        v.swap(other);
        if (tags)
            tags->swap(other_tags);
        bounds = std::move(merged);
    }
}

// Turns ascending ticks into microseconds, exactly: a tick lasts per_tick / den microseconds
// (metrical time: the tempo over the ticks a quarter note, the tempo changing along the tempo
// map; SMPTE time: fixed). The time of a tick is the sum over the stretches before it of their
// ticks times per_tick, over den, rounded, plus the start. Times past max_piece_us give nullopt.
class tick_clock_t {
public:
    // tempos sorted by tick, or empty; it must outlive the clock.
    tick_clock_t(std::uint64_t per_tick, std::uint64_t den, const std::vector<tempo_t>& tempos, std::uint64_t start_us)
        : per_tick_(per_tick), den_(den), max_num_(max_piece_us * den), num_(start_us * den),
          next_(tempos.begin()), end_(tempos.end())
    {
    }

    // Returns: the time of tick, at or after the ticks asked before, or nullopt past max_piece_us.
    std::optional<std::uint64_t> time_us(std::uint64_t tick)
    {
        for (; next_ != end_ && next_->tick <= tick; ++next_) {
            const std::optional<std::uint64_t> at = num_at(next_->tick);
            if (!at)
                return std::nullopt;
            num_ = *at;
            tick_ = next_->tick;
            per_tick_ = next_->us_per_quarter;
        }
        const std::optional<std::uint64_t> at = num_at(tick);
        if (!at)
            return std::nullopt;
        return (*at + den_ / 2) / den_;
    }

private:
    // max_num_ is at most max_piece_us times 30000 * 255 (SMPTE 29.97 at 255 ticks a frame):
    // below 2^63, so no sum overflows.
    std::optional<std::uint64_t> num_at(std::uint64_t tick) const
    {
        const std::uint64_t ticks = tick - tick_;
        if (ticks > (max_num_ - num_) / per_tick_)
            return std::nullopt;
        return num_ + ticks * per_tick_;
    }

    std::uint64_t per_tick_;
    const std::uint64_t den_;
    const std::uint64_t max_num_;
    std::uint64_t num_;       // the time of tick_, times den_
    std::uint64_t tick_ = 0;  // where the current stretch starts
    std::vector<tempo_t>::const_iterator next_, end_;
};

// Reads one file. The events of every track go into one list as they are read, with their
// tick in time_us, and are then merged and timed.
class file_reader_t {
public:
    file_reader_t(const std::uint8_t* data, std::size_t size, const std::string& name)
        : data_(data), size_(size), name_(name)
    {
    }

    midi_sequence_t read()
    {
        if (size_ == 0)
            refuse("the file is empty");
        if (size_ > max_midi_file_size)
            refuse("the file is too large for a MIDI file (" + std::to_string(size_) + " bytes)");
        std::size_t at = 0, end = size_;
        if (size_ >= 4 && std::memcmp(data_, "RIFF", 4) == 0)
            unwrap_rmid(at, end);
        read_header(at, end);
        // Room for as many messages as the file could hold (each takes 2 bytes or more), so that
        // no message is ever copied: the pages that no message reaches are never touched.
        events_.reserve((end - at) / 2);
        event_tracks_.reserve((end - at) / 2);
        read_chunks(end);
        if (format_ == 2)
            time_sequences();
        else
            time_tracks();
        result_.channel_count = unsigned(std::popcount(channels_));
        result_.track_count = unsigned(tracks_.size());
        return std::move(result_);
    }

private:
    [[noreturn]] void refuse(const std::string& reason) const { throw midi_file_error(name_ + ": " + reason); }
    void warn(const std::string& text) { result_.warnings.push_back(name_ + ": " + text); }

    // Effects: narrows [at, end) to the MIDI file in the data chunk of an RMID file. A data
    // chunk that claims more than the file holds is read as far as it goes (the MIDI reader
    // then finds the file cut short).
    void unwrap_rmid(std::size_t& at, std::size_t& end) const
    {
        if (size_ < 12 || std::memcmp(data_ + 8, "RMID", 4) != 0)
            refuse("not a MIDI file (a RIFF file, but not of type RMID)");
        for (std::size_t chunk = 12; size_ - chunk >= 8;) {
            const std::uint32_t length = le32(data_ + chunk + 4);
            const std::size_t body = chunk + 8;
            if (std::memcmp(data_ + chunk, "data", 4) == 0) {
                at = body;
                end = body + std::min<std::size_t>(length, size_ - body);
                return;
            }
            if (length >= size_ - body)
                break;
            chunk = body + length + (length & 1); // chunks are padded to an even length
        }
        refuse("an RMID file without a MIDI data chunk");
    }

    // Effects: reads the header chunk at at, leaving next_ at the chunk after it.
    void read_header(std::size_t at, std::size_t end)
    {
        if (end - at < 4 || std::memcmp(data_ + at, "MThd", 4) != 0)
            refuse("not a MIDI file (it does not start with an MThd header)");
        if (end - at < 14)
            refuse("the MIDI header is cut short");
        const std::uint32_t length = be32(data_ + at + 4);
        if (length < 6)
            refuse("the MIDI header has length " + std::to_string(length) + ", less than 6");
        if (length > end - at - 8)
            refuse("the MIDI header is cut short (it claims " + std::to_string(length) + " bytes)");
        format_ = be16(data_ + at + 8);
        declared_tracks_ = be16(data_ + at + 10);
        const std::uint16_t division = be16(data_ + at + 12);
        if (format_ > 2)
            refuse("unknown MIDI file format " + std::to_string(format_));
        if (declared_tracks_ == 0)
            refuse("the MIDI header declares no tracks");
        if (division & 0x8000) {
            // SMPTE: the negated frame rate, then ticks a frame. 29 stands for 30 drop-frame,
            // 29.97 frames a second: a tick lasts 1001000000 / (30000 * ticks a frame) us.
            const int frames = -int(std::int8_t(division >> 8));
            const unsigned ticks = division & 0xFF;
            if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
                refuse("unknown SMPTE frame rate " + hex_byte(std::uint8_t(division >> 8)) +
                       " in the time division (24, 25, 29 or 30 frames a second are known)");
            if (ticks == 0)
                refuse("the SMPTE time division has 0 ticks a frame");
            smpte_per_tick_ = frames == 29 ? 1001000000 : 1000000;
            den_ = frames == 29 ? 30000 * std::uint64_t(ticks) : std::uint64_t(frames) * ticks;
        } else {
            if (division == 0)
                refuse("the time division is 0 ticks per quarter note");
            den_ = division;
        }
        next_ = at + 8 + length;
    }

    // Effects: reads the declared number of track chunks from next_ on, skipping chunks of
    // other kinds; chunks after the last track, and bytes after the last chunk, are left out.
    void read_chunks(std::size_t end)
    {
        unsigned found = 0;
        while (found < declared_tracks_) {
            if (next_ >= end) {
                if (found == 0)
                    refuse("the file holds no track (its header declares " + std::to_string(declared_tracks_) + ")");
                warn("the header declares " + std::to_string(declared_tracks_) + " tracks, the file holds " +
                     std::to_string(found));
                return;
            }
            const std::string where = "at byte " + std::to_string(next_);
            if (end - next_ < 8 || !is_chunk_id(data_ + next_)) {
                const std::string what = end - next_ < 8 ? "the file is cut short in the chunk header "
                                                         : "corrupt chunk header ";
                if (found == 0)
                    refuse(what + where + ", before any track");
                warn(what + where + "; the file holds " + std::to_string(found) + " of " +
                     std::to_string(declared_tracks_) + " tracks");
                return;
            }
            const bool is_track = std::memcmp(data_ + next_, "MTrk", 4) == 0;
            const std::uint32_t length = be32(data_ + next_ + 4);
            const std::size_t body = next_ + 8;
            const std::size_t remain = end - body;
            if (is_track) {
                ++found;
                const bool cut = length > remain;
                if (cut)
                    warn("the file is cut short in track " + std::to_string(found) + " (its chunk claims " +
                         std::to_string(length) + " bytes, " + std::to_string(remain) + " remain)");
                read_track(body, body + std::min<std::size_t>(length, remain), found, cut);
                if (cut)
                    return;
            } else if (length > remain) {
                if (found == 0)
                    refuse("the file is cut short in a chunk " + where + ", before any track");
                warn("the file is cut short in a chunk " + where + "; it holds " + std::to_string(found) + " of " +
                     std::to_string(declared_tracks_) + " tracks");
                return;
            }
            next_ = body + length;
        }
    }

    // How reading an event went: on to the next one, the end-of-track event, the track's bytes
    // ending inside the event, or a defect (warned about) that ends the track.
    enum class step_t { more, ended, cut, defect };

    // A place in a track chunk: the bytes left ([pos, end) of the file), the tick of the last
    // event read, the running status, where the event being read starts, and the track's
    // number.
    struct cursor_t {
        std::size_t pos = 0, end = 0;
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        std::size_t event_start = 0;
        unsigned track = 0;
        std::string name;               // the track's first name event
        bool named = false;
        std::uint16_t note_channels = 0; // the channels of its note ons
    };

    // Effects: reads the events of the track in [at, end), the number-th: its channel messages
    // into events_ (and its index into event_tracks_), its tempo changes into tempos_, its time
    // signatures into meters_, its extent into tracks_. cut: the file ends inside the chunk,
    // which has been warned about, so a missing end is not warned about again.
    void read_track(std::size_t at, std::size_t end, unsigned number, bool cut)
    {
        const std::size_t first_event = events_.size(), first_tempo = tempos_.size(), first_meter = meters_.size();
        cursor_t c;
        c.pos = at;
        c.end = end;
        c.track = number;
        step_t step = step_t::more;
        while (step == step_t::more && c.pos < c.end)
            step = read_event(c);
        const std::string name = "track " + std::to_string(number);
        if (!cut && step == step_t::more)
            warn(name + " has no end-of-track event");
        else if (!cut && step == step_t::cut)
            warn(name + " ends in the middle of an event at byte " + std::to_string(c.event_start));
        tracks_.push_back({first_event, events_.size(), first_tempo, tempos_.size(), first_meter, meters_.size(), c.tick});
        result_.track_names.push_back(c.name);
        for (unsigned channel = 0; channel < 16; ++channel)
            if ((c.note_channels >> channel & 1) && result_.channel_names[channel].empty())
                result_.channel_names[channel] = c.name;
    }

    // Effects: warns about a defect at byte where of c's track, which ends the track there.
    step_t defect(const cursor_t& c, const std::string& what, std::size_t where)
    {
        warn("track " + std::to_string(c.track) + ": " + what + " at byte " + std::to_string(where) +
             "; the rest of the track is left out");
        return step_t::defect;
    }

    // Effects: reads a variable-length number at c.pos into value.
    step_t varlen(cursor_t& c, std::uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (c.pos >= c.end)
                return step_t::cut;
            const std::uint8_t b = data_[c.pos++];
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                return step_t::more;
        }
        return defect(c, "variable-length number longer than four bytes", c.pos - 4);
    }

    // Effects: reads the event at c.pos, its delta time first, and keeps what the player uses.
    // c.tick moves to the event's tick once the event is whole.
    step_t read_event(cursor_t& c)
    {
        c.event_start = c.pos;
        auto left = [&c] { return c.end - c.pos; };
        std::uint32_t delta;
        if (const step_t s = varlen(c, delta); s != step_t::more)
            return s;
        if (left() < 1)
            return step_t::cut;
        const std::uint64_t tick = c.tick + delta;
        const std::uint8_t b = data_[c.pos];
        step_t result = step_t::more;
        if (b == 0xFF) {
            ++c.pos;
            if (left() < 1)
                return step_t::cut;
            const std::uint8_t type = data_[c.pos++];
            std::uint32_t length;
            if (const step_t s = varlen(c, length); s != step_t::more)
                return s;
            if (left() < length)
                return step_t::cut;
            if (type == 0x2F)
                result = step_t::ended;
            if (type == 0x03 && !c.named) {
                c.name = track_name_text(data_ + c.pos, length);
                c.named = true;
            }
            if (type == 0x51 && length >= 3) {
                const std::uint8_t* p = data_ + c.pos;
                const std::uint32_t tempo = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
                if (tempo != 0) // a tempo of 0 means nothing; it is passed over
                    tempos_.push_back({tick, tempo});
            }
            if (type == 0x58 && length >= 2) {
                const std::uint8_t* p = data_ + c.pos;
                if (p[0] != 0 && p[1] <= 7) // a bar of no beats, or beats shorter than 1/128, mean nothing
                    meters_.push_back({tick, p[0], p[1]});
            }
            c.pos += length;
        } else if (b == 0xF0 || b == 0xF7) {
            ++c.pos; // system exclusive, or its escape form: a length, then bytes to leave out
            std::uint32_t length;
            if (const step_t s = varlen(c, length); s != step_t::more)
                return s;
            if (left() < length)
                return step_t::cut;
            c.pos += length;
        } else if (b > 0xF0) {
            // A system common or real-time message, which has no place in a file: left out.
            if (b == 0xF4 || b == 0xF5)
                return defect(c, "undefined status byte " + hex_byte(b), c.pos);
            const std::size_t n = b == 0xF2 ? 3 : b == 0xF1 || b == 0xF3 ? 2 : 1;
            if (left() < n)
                return step_t::cut;
            c.pos += n;
        } else {
            // A channel message, with its status byte or in running status, which meta and
            // system exclusive events leave in place: conforming files never lean on that, and
            // some real files do.
            if (b >= 0x80) {
                c.running = b;
                ++c.pos;
            } else if (c.running == 0) {
                return defect(c, "data byte without a status byte", c.pos);
            }
            const std::uint8_t kind = c.running & 0xF0;
            const std::size_t data_bytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (left() < data_bytes)
                return step_t::cut;
            timed_midi_t m;
            m.time_us = tick;
            m.size = std::uint8_t(1 + data_bytes);
            m.bytes[0] = c.running;
            for (std::size_t i = 0; i < data_bytes; ++i) {
                const std::uint8_t d = data_[c.pos + i];
                if (d >= 0x80)
                    return defect(c, "channel message cut short by status byte " + hex_byte(d), c.pos + i);
                m.bytes[1 + i] = d;
            }
            c.pos += data_bytes;
            events_.push_back(m);
            event_tracks_.push_back(std::uint16_t(c.track - 1));
            channels_ = std::uint16_t(channels_ | 1u << (c.running & 0x0F));
            if (kind == 0x90 && m.bytes[2] != 0)
                c.note_channels = std::uint16_t(c.note_channels | 1u << (c.running & 0x0F));
        }
        c.tick = tick;
        return result;
    }

    // Effects: formats 0 and 1: merges the tracks' events and tempo changes by tick and times
    // them with one tempo map; the piece ends where the last track does.
    void time_tracks()
    {
        std::vector<std::size_t> event_bounds{0}, tempo_bounds{0}, meter_bounds{0};
        std::uint64_t end_tick = 0;
        for (const track_t& t : tracks_) {
            event_bounds.push_back(t.end_event);
            tempo_bounds.push_back(t.end_tempo);
            meter_bounds.push_back(t.end_meter);
            end_tick = std::max(end_tick, t.end_tick);
        }
        merge_runs(events_, &event_tracks_, std::move(event_bounds),
                   [](const timed_midi_t& a, const timed_midi_t& b) { return a.time_us < b.time_us; });
        merge_runs(tempos_, nullptr, std::move(tempo_bounds),
                   [](const tempo_t& a, const tempo_t& b) { return a.tick < b.tick; });
        merge_runs(meters_, nullptr, std::move(meter_bounds),
                   [](const meter_t& a, const meter_t& b) { return a.tick < b.tick; });
        tick_clock_t clock = make_clock(tempos_, 0);
        const std::size_t kept = time_events(clock, 0, events_.size());
        events_.resize(kept);
        event_tracks_.resize(kept);
        result_.duration_us = end_time(clock, end_tick);
        result_.messages = std::move(events_);
        result_.message_tracks = std::move(event_tracks_);
        if (smpte_per_tick_ == 0)
            time_meter(result_.duration_us);
    }

    // Effects: times the tempo map and the time signatures (metrical formats 0 and 1) into the
    // result, up to the piece's end.
    void time_meter(std::uint64_t end_us)
    {
        tick_clock_t tempo_clock = make_clock(tempos_, 0);
        for (const tempo_t& t : tempos_) {
            const std::optional<std::uint64_t> at = tempo_clock.time_us(t.tick);
            if (!at || *at > end_us)
                break;
            result_.tempo_changes.push_back({*at, t.us_per_quarter});
        }
        tick_clock_t meter_clock = make_clock(tempos_, 0);
        for (const meter_t& m : meters_) {
            const std::optional<std::uint64_t> at = meter_clock.time_us(m.tick);
            if (!at || *at > end_us)
                break;
            result_.time_signatures.push_back({*at, m.numerator, std::uint8_t(1u << m.denominator_power)});
        }
    }

    // Effects: format 2: times each track with its own tempo map, from where the one before
    // it ends.
    void time_sequences()
    {
        std::uint64_t start_us = 0;
        std::size_t kept = 0;
        for (const track_t& t : tracks_) {
            const std::vector<tempo_t> tempos(tempos_.begin() + std::ptrdiff_t(t.first_tempo),
                                              tempos_.begin() + std::ptrdiff_t(t.end_tempo));
            tick_clock_t clock = make_clock(tempos, start_us);
            const std::size_t n = time_events(clock, t.first_event, t.end_event);
            std::move(events_.begin() + std::ptrdiff_t(t.first_event), events_.begin() + std::ptrdiff_t(t.first_event + n),
                      events_.begin() + std::ptrdiff_t(kept));
            std::move(event_tracks_.begin() + std::ptrdiff_t(t.first_event),
                      event_tracks_.begin() + std::ptrdiff_t(t.first_event + n),
                      event_tracks_.begin() + std::ptrdiff_t(kept));
            kept += n;
            start_us = end_time(clock, t.end_tick);
            if (n < t.end_event - t.first_event)
                break;
        }
        events_.resize(kept);
        event_tracks_.resize(kept);
        result_.duration_us = start_us;
        result_.messages = std::move(events_);
        result_.message_tracks = std::move(event_tracks_);
    }

    tick_clock_t make_clock(const std::vector<tempo_t>& tempos, std::uint64_t start_us) const
    {
        static const std::vector<tempo_t> none;
        if (smpte_per_tick_ != 0)
            return tick_clock_t(smpte_per_tick_, den_, none, start_us); // tempo changes do not apply
        return tick_clock_t(default_us_per_quarter, den_, tempos, start_us);
    }

    // Effects: replaces the ticks of events_[first, end) by their times. Returns: how many of
    // them fall within max_piece_us; past it the rest is left out, with a warning.
    std::size_t time_events(tick_clock_t& clock, std::size_t first, std::size_t end)
    {
        for (std::size_t i = first; i < end; ++i) {
            const std::optional<std::uint64_t> t = clock.time_us(events_[i].time_us);
            if (!t) {
                warn_too_long();
                return i - first;
            }
            events_[i].time_us = *t;
        }
        return end - first;
    }

    // Returns: the time of end_tick, or max_piece_us (with a warning) past it.
    std::uint64_t end_time(tick_clock_t& clock, std::uint64_t end_tick)
    {
        const std::optional<std::uint64_t> t = clock.time_us(end_tick);
        if (!t)
            warn_too_long();
        return t.value_or(max_piece_us);
    }

    void warn_too_long()
    {
        if (!too_long_warned_)
            warn("the piece runs on past 300 hours; what comes after is left out");
        too_long_warned_ = true;
    }

    // Where a track's messages, tempo changes and time signatures lie in events_, tempos_ and
    // meters_, and where it ends.
    struct track_t {
        std::size_t first_event, end_event;
        std::size_t first_tempo, end_tempo;
        std::size_t first_meter, end_meter;
        std::uint64_t end_tick;
    };

    const std::uint8_t* data_;
    const std::size_t size_;
    const std::string& name_;
    std::uint16_t format_ = 0;
    std::uint16_t declared_tracks_ = 0;
    std::uint64_t den_ = 1;            // ticks a quarter note, or SMPTE ticks a second (times 1001 / 1000 at 29.97)
    std::uint64_t smpte_per_tick_ = 0; // SMPTE: microseconds a tick times den_; 0: metrical time
    std::size_t next_ = 0;             // file offset of the next chunk
    std::vector<timed_midi_t> events_; // in time_us: the tick, until timed
    std::vector<std::uint16_t> event_tracks_; // the track of each of events_, from 0
    std::vector<tempo_t> tempos_;
    std::vector<meter_t> meters_;
    std::vector<track_t> tracks_;
    std::uint16_t channels_ = 0;
    bool too_long_warned_ = false;
    midi_sequence_t result_;
};

} // namespace

midi_sequence_t load_midi_bytes(const std::uint8_t* data, std::size_t size, const std::string& name)
{
    return file_reader_t(data, size, name).read();
}

midi_sequence_t load_midi_file(const std::filesystem::path& path)
{
    const std::string name = path.string();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        throw midi_file_error(name + ": no such file");
    if (ec)
        throw midi_file_error(name + ": cannot open: " + ec.message());
    if (std::filesystem::is_directory(status))
        throw midi_file_error(name + ": is a directory, not a MIDI file");
    if (!std::filesystem::is_regular_file(status))
        throw midi_file_error(name + ": not a regular file");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        throw midi_file_error(name + ": cannot read: " + ec.message());
    if (size > max_midi_file_size)
        throw midi_file_error(name + ": the file is too large for a MIDI file (" + std::to_string(size) + " bytes)");

    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw midi_file_error(name + ": cannot open" + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file.gcount() != std::streamsize(bytes.size()))
        throw midi_file_error(name + ": cannot read the whole file");
    return load_midi_bytes(bytes.data(), bytes.size(), name);
}

} // namespace kg_midi
