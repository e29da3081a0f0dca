// minimal-host: the smallest host of its own on the keyglow SDK.
//
// It makes a manual host (the main thread is its fast thread and host time moves only when the
// main thread ticks), loads the key-lighting agent with 88 keys (key 1 is A0, MIDI note 21),
// gives MIDI channels 1 and 2 the colours 1 and 2, and plays a few note messages into it through
// one input source, one message per tick. The output consumer's observer copies every LED
// matrix that the agent sends; after each tick the main thread prints them, one line each:
// the tick's time and the lit keys as KEY:COLOUR. The agent's log lines go to standard error
// (this host installs no logger of its own).
//
// Exit status: 0, or 1 when standard output cannot be written or memory runs out.
//
// Build against an install (see CMakeLists.txt), or with a plain compiler line:
//   c++ -std=c++20 main.cpp $(pkg-config --cflags --libs keyglow) -o minimal-host
#include "host/runtime/khost_consumer.h"
#include "host/runtime/khost_manual.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"
#include "plg_keyglow/src/keyglow.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned key_count = 88;
constexpr unsigned lowest_midi_note = 21; // the MIDI note of key 1

// The LED matrices that the agent sent during one tick, kept until the main thread prints
// them. Contract: at most matrices_per_tick per tick; more are counted as lost.
// Thread: blob_written runs on the [fast thread] and copies into fixed storage (no allocation,
// no lock); print runs on the main thread, which on a manual host is the fast thread itself
// between ticks, so the two never overlap.
class matrix_recorder_t final : public khost::blob_observer_t {
public:
    void blob_written(unsigned, const kuw::data_nb_t& datum) noexcept override
    {
        if (!datum.is_blob())
            return;
        if (count_ == kept_.size()) {
            ++lost_;
            return;
        }
        matrix_t& m = kept_[count_++];
        m.size = datum.blob_size();
        std::memcpy(m.cells.data(), datum.blob_data(), std::min<std::size_t>(m.size, key_count));
    }

    // Effects: prints the matrices kept since the last call, stamped time, and forgets them.
    // Returns: false when the output could not be written.
    bool print(std::FILE* out, std::uint64_t time)
    {
        bool ok = true;
        for (std::size_t i = 0; i < count_; ++i) {
            const matrix_t& m = kept_[i];
            ok = std::fprintf(out, "t=%llu matrix of %zu keys:", static_cast<unsigned long long>(time), m.size) > 0 && ok;
            bool lit = false;
            for (unsigned k = 0; k < std::min<std::size_t>(m.size, key_count); ++k) {
                if (m.cells[k] != 0) {
                    ok = std::fprintf(out, " %u:%u", k + 1, unsigned(m.cells[k])) > 0 && ok;
                    lit = true;
                }
            }
            ok = std::fputs(lit ? "\n" : " none lit\n", out) != EOF && ok;
        }
        if (lost_ != 0)
            ok = std::fprintf(out, "t=%llu %u matrices lost\n", static_cast<unsigned long long>(time), lost_) > 0 && ok;
        count_ = 0;
        lost_ = 0;
        return ok;
    }

private:
    static constexpr std::size_t matrices_per_tick = 4;
    struct matrix_t {
        std::size_t size = 0;
        std::array<unsigned char, key_count> cells{};
    };
    std::array<matrix_t, matrices_per_tick> kept_{};
    std::size_t count_ = 0;
    unsigned lost_ = 0;
};

// One MIDI message of the input and its host time in microseconds.
struct note_message_t {
    std::uint64_t time;
    unsigned char bytes[3];
};

} // namespace

int main()
{
    // Declared in the order the graph is built; it is torn down in reverse: the agent first
    // (its wires go, and with them the consumer's), the host last.
    khost::manual_host_t host; // the main thread is the fast thread from here on
    matrix_recorder_t recorder;
    khost::blob_consumer_t consumer(&recorder);
    kuw::root_ctl_t input;
    kuw::event_data_source_real_t source(kuw::makestring("keyboard"));
    kuw::wire_ctl_t wire;
    keyglow_plg::keyglow_t agent(&host.domain(), consumer.cookie(), key_count);

    // Keys to notes (the agent numbers notes from 1: MIDI note n is n + 1), re-deriving the key
    // colours once, with the last key. Then the colours of the notes of channels 1 and 2.
    for (unsigned k = 1; k <= key_count; ++k)
        agent.set_note_for_key(k, lowest_midi_note + k, k == key_count);
    agent.set_channel_color(1, 1);
    agent.set_channel_color(2, 2);

    // The input: one source offered to the agent, one event on it whose signal 1 carries one
    // MIDI message per datum.
    input.connect(agent.cookie());
    input.connect_wire(&wire, source.source());
    const kuw::xevent_data_buffer_t buffer(std::uint64_t(1) << (1 - 1), 64);
    source.evtsource()->event_start(1, kuw::data_nb_t(), buffer);

    const note_message_t messages[] = {
        {100, {0x90, 60, 100}}, // C4 on, channel 1: key 40 lights in colour 1
        {200, {0x91, 64, 90}},  // E4 on, channel 2: key 44 in colour 2
        {300, {0x90, 67, 80}},  // G4 on, channel 1: key 47 in colour 1
        {400, {0x80, 60, 0}},   // C4 off
        {500, {0x91, 64, 0}},   // E4 on with velocity 0: off
        {600, {0x80, 67, 64}},  // G4 off: nothing lit
    };
    bool ok = true;
    for (const note_message_t& m : messages) {
        const kuw::data_nb_t datum = kuw::makeblob_nb(m.time, m.bytes, sizeof m.bytes);
        if (!datum.rep()) {
            std::fputs("minimal-host: out of memory\n", stderr);
            return 1;
        }
        buffer.queue(1).write_fast(datum);
        const std::uint64_t tick = m.time + 50;
        host.tick(tick);
        ok = recorder.print(stdout, tick) && ok;
    }
    source.evtsource()->event_end(700);
    host.tick(750);
    ok = recorder.print(stdout, 750) && ok;

    if (std::fflush(stdout) != 0 || !ok) {
        std::fputs("minimal-host: cannot write to standard output\n", stderr);
        return 1;
    }
    return 0;
}
