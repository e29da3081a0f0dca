/*
 * Gets channel messages out of a MIDI file in stages. load_midi_file checks the path and reads the
 * bytes; load_midi_bytes has normalise_smf check and rewrite them, lets libsmf decode the result,
 * and holds what libsmf found against the counts normalise_smf took. It then flattens the tracks
 * into one list ordered by tick. The log catcher lives from just before the decoding until the
 * return, so that part runs for one load at a time, while the file reading and normalising before
 * it can overlap.
 */
#include "host/play/midi_file.h"

#include "host/play/smf_normalise.h"

#include <smf.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kg_play {
namespace {

// libsmf reports through glib in the "libsmf" log domain. While a load runs, this catches those
// messages on the loading thread, keeps the last one as the reason for a failure, and passes
// other threads' messages on to glib's default handler. Loads hold the mutex, so only one
// catcher exists at a time.
class smf_log_catcher_t {
public:
    smf_log_catcher_t()
        : lock_(mutex()),
          thread_(std::this_thread::get_id()),
          handler_id_(g_log_set_handler(
              "libsmf", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
              &smf_log_catcher_t::on_message, this))
    {
    }
    ~smf_log_catcher_t() { g_log_remove_handler("libsmf", handler_id_); }
    // glib holds this object's address as the handler's user data, so a copy would not receive the
    // messages and would remove the handler a second time.
    smf_log_catcher_t(const smf_log_catcher_t&) = delete;
    smf_log_catcher_t& operator=(const smf_log_catcher_t&) = delete;

    const std::string& last_message() const { return last_; }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    // Only the loading thread gets as far as last_, so the string needs no lock of its own.
    static void on_message(const gchar* domain, GLogLevelFlags level, const gchar* text,
                           gpointer self_ptr)
    {
        auto* self = static_cast<smf_log_catcher_t*>(self_ptr);
        if (std::this_thread::get_id() != self->thread_) {
            g_log_default_handler(domain, level, text, nullptr);
            return;
        }
        self->last_ = text != nullptr ? text : "";
    }

    // Members are initialised in this order: the lock is taken before the handler goes in, and
    // thread_ is set before on_message can run. The destructor body removes the handler before the
    // lock is released.
    std::unique_lock<std::mutex> lock_;
    std::thread::id thread_;
    guint handler_id_;
    std::string last_;
};

struct smf_deleter_t {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
// messages two. Meant for statuses 0x80 to 0xEF.
size_t channel_message_size(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

// Rounds to the nearest microsecond; a negative time or a NaN fails the comparison and becomes 0.
uint64_t to_us(double seconds)
{
    return seconds > 0 ? uint64_t(std::llround(seconds * 1e6)) : 0;
}

} // namespace

midi_sequence_t load_midi_bytes(const uint8_t* data, size_t size, const std::string& name)
{
    const smf_normalised_t plain = normalise_smf(data, size);
    if (!plain.defect.empty())
        throw midi_file_error(name + ": " + plain.defect);

    // Declared before smf and so destroyed after it: whatever libsmf logs while it frees the file
    // is still caught.
    smf_log_catcher_t catcher;
    std::unique_ptr<smf_t, smf_deleter_t> smf(
        smf_load_from_memory(plain.bytes.data(), int(plain.bytes.size())));
    // Builds the error and leaves the throw to the caller, with libsmf's last message in brackets
    // if there was one.
    auto refused = [&](const std::string& what) {
        std::string text = name + ": " + what;
        if (!catcher.last_message().empty())
            text += " (" + catcher.last_message() + ")";
        return midi_file_error(text);
    };
    if (!smf)
        throw refused("the MIDI file reader refused the file");
    // The reader skips what it cannot parse instead of failing; compare with what it must find.
    if (smf->number_of_tracks != int(plain.track_event_counts.size()))
        throw refused("the MIDI file reader found " + std::to_string(smf->number_of_tracks) +
                      " of " + std::to_string(plain.track_event_counts.size()) + " tracks");

    struct pending_t {
        int time_pulses;
        timed_midi_t message;
    };
    std::vector<pending_t> pending;
    midi_sequence_t result;
    result.track_count = unsigned(smf->number_of_tracks);
    uint16_t channels_used = 0;
    // libsmf numbers tracks and events from 1, while track_event_counts starts at 0.
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
        const smf_track_t* track = smf_get_track_by_number(smf.get(), t);
        if (track->number_of_events != plain.track_event_counts[size_t(t - 1)])
            throw refused("the MIDI file reader could not read all of track " + std::to_string(t));
        for (int e = 1; e <= track->number_of_events; ++e) {
            const smf_event_t* event = smf_track_get_event_by_number(track, e);
            if (event->midi_buffer_length < 1)
                continue;
            const uint8_t status = event->midi_buffer[0];
            // Lets through 0x80 to 0xEF, which leaves out system exclusive (0xF0) and meta events
            // (0xFF).
            if (status < 0x80 || status >= 0xF0)
                continue;
            timed_midi_t m;
            m.time_us = to_us(event->time_seconds);
            m.size = uint8_t(channel_message_size(status));
            // Without this check the copy below could read past the end of libsmf's buffer.
            if (event->midi_buffer_length < m.size)
                throw refused("the MIDI file reader returned a short channel message in track " +
                              std::to_string(t));
            std::copy_n(event->midi_buffer, m.size, m.bytes);
            // One bit per channel, so status 0x93 sets bit 3; the number of bits set is the
            // channel count.
            channels_used = uint16_t(channels_used | 1u << (status & 0x0F));
            pending.push_back({event->time_pulses, m});
        }
    }
    // Ticks are compared because two different ticks can round to the same microsecond. Being
    // stable, the sort keeps messages of one tick in track order and, within a track, in file
    // order, so a note off and the note on after it are not swapped.
    std::stable_sort(pending.begin(), pending.end(), [](const pending_t& a, const pending_t& b) {
        return a.time_pulses < b.time_pulses;
    });
    result.messages.reserve(pending.size());
    for (const pending_t& p : pending)
        result.messages.push_back(p.message);
    // The length runs to libsmf's last event, which may be an end of track well after the last
    // message; the maximum keeps the piece from ending before that message.
    result.duration_us = to_us(smf_get_length_seconds(smf.get()));
    if (!result.messages.empty())
        result.duration_us = std::max(result.duration_us, result.messages.back().time_us);
    result.channel_count = unsigned(std::popcount(channels_used));
    return result;
}

midi_sequence_t load_midi_file(const std::filesystem::path& path)
{
    const std::string name = path.string();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Tested before ec, which may also be set for a missing path and would give the less exact
    // reason.
    if (status.type() == std::filesystem::file_type::not_found)
        throw midi_file_error(name + ": no such file");
    if (ec)
        throw midi_file_error(name + ": cannot open: " + ec.message());
    if (std::filesystem::is_directory(status))
        throw midi_file_error(name + ": is a directory, not a MIDI file");
    // A pipe or a device has no size to read up to, and opening one could block.
    if (!std::filesystem::is_regular_file(status))
        throw midi_file_error(name + ": not a regular file");
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        throw midi_file_error(name + ": cannot read: " + ec.message());
    // Refused before the buffer is allocated, so a huge file costs no memory.
    if (size > max_smf_size)
        throw midi_file_error(name + ": the file is too large for a MIDI file (" +
                              std::to_string(size) + " bytes)");

    // Cleared so that an older error is not reported as the reason when the stream fails without
    // setting errno.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw midi_file_error(name + ": cannot open" +
                              (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Catches a file that shrank after its size was taken. An empty file passes here with 0 of 0
    // bytes and is refused by normalise_smf.
    if (file.gcount() != std::streamsize(bytes.size()))
        throw midi_file_error(name + ": cannot read the whole file");
    return load_midi_bytes(bytes.data(), bytes.size(), name);
}

} // namespace kg_play
