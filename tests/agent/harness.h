// The host's side of an agent, for tests: input sources, the consumer of the agent's output, a
// log capture, a clock probe and an abort catcher.
//
// kgtest::input_source_t is a host source offered to an agent through a kuw::root_ctl_t; it
// starts, feeds, resets and ends events and records what the agent reports back (source_ended).
// kgtest::consumer_root_t is the consumer that the agent's output is connected to: for every
// output source it is offered it makes a wire that records the output events and, through a
// queue listener on signal 1 of every output buffer it is given, every datum written there in
// order (the LED matrix blobs). Records live in the root and outlive the wires.
//
// Thread: the operations that drive sources run on the fast thread through kuw::fastcall, so
// they are [any thread]; the records are written on the fast thread and read there too (the
// snapshot functions hop there), so a test may read them from any thread. Root and wire
// callbacks are [host callback thread]; a test that offers or closes wires from several threads
// serialises them, as a host runs one root's callbacks one at a time.
#pragma once

#include "kucross/kuc_abort.h"
#include "kucross/kuc_log.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_sink.h"
#include "kuw/kuw_source.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kgtest {

// The log lines of the thread that constructed it, for its lifetime.
class log_capture_t final : public kuc::logger_t {
public:
    log_capture_t();
    ~log_capture_t();
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    void write(std::string_view text) noexcept override;

    // Returns: the lines captured since the last take, and forgets them.
    std::vector<std::string> take();

private:
    kuc::logger_t* previous_;
    std::vector<std::string> lines_;
};

// What kuc::maybe_abort reports while an abort_catcher_t lives: thrown instead of aborting.
struct abort_error_t : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Installs a process-wide abort handler that throws abort_error_t with the message, for its
// lifetime. [any thread]; one at a time.
class abort_catcher_t {
public:
    abort_catcher_t();
    ~abort_catcher_t();
    abort_catcher_t(const abort_catcher_t&) = delete;
    abort_catcher_t& operator=(const abort_catcher_t&) = delete;

private:
    kuc::abort_handler_t previous_;
};

// Returns: a blob of bytes with timestamp time (a MIDI message, say).
kuw::data_nb_t blob(std::uint64_t time, std::initializer_list<std::uint8_t> bytes);
kuw::data_nb_t blob(std::uint64_t time, const std::vector<std::uint8_t>& bytes);

// A host source. Every event gets a fresh buffer with a queue of 128 for each signal of mask.
class input_source_t final : public kuw::event_data_source_real_t {
public:
    explicit input_source_t(std::string_view path, std::uint64_t mask = 0xF);
    // Effects: shuts the source down (an open event ends at the host time) while whole.
    ~input_source_t() override;

    // Effects: event seq starts with id. [any thread]
    void start(unsigned seq, const kuw::data_nb_t& id = kuw::data_nb_t());
    // Effects: appends datum to signal's queue of the current buffer. [any thread]
    void write(unsigned signal, const kuw::data_nb_t& datum);
    // Effects: the current event ends at time. Returns: whether one was open. [any thread]
    bool end(std::uint64_t time);
    // Effects: signal's queue becomes a fresh one that holds data, from time on (buffer reset).
    // [any thread]
    void reset(unsigned signal, std::uint64_t time, const std::vector<kuw::data_nb_t>& data);

    // Returns: the sequence numbers reported back through source_ended, in order. [any thread]
    std::vector<unsigned> ended() const;
    // Returns: the buffer of the latest event. [any thread]
    kuw::xevent_data_buffer_t buffer() const;

    // [fast thread]
    void source_ended(unsigned seq) override;

private:
    const std::uint64_t mask_;
    kuw::xevent_data_buffer_t buffer_; // [fast thread]
    std::vector<unsigned> ended_;      // [fast thread]
};

// An input source and the control of the wire that the agent made for it. The control goes
// first (closing the wire), then the source.
struct input_t {
    explicit input_t(std::string_view path, std::uint64_t mask = 0xF) : source(path, mask) {}
    input_source_t source;
    kuw::wire_ctl_t ctl;
};

// One output event as the consumer saw it.
struct out_event_t {
    unsigned seq = 0;
    bool id_null = true;
    std::uint64_t id_time = 0;
    bool ended = false;
    std::uint64_t end_time = 0;
    kuw::xevent_data_buffer_t buffer;
};

// One datum written to signal 1 of an output buffer.
struct out_datum_t {
    bool is_blob = false;
    std::vector<std::uint8_t> bytes;
    std::uint64_t time = 0;
};

// Everything that reached the consumer through one output wire.
struct output_record_t {
    std::string path;
    std::vector<out_event_t> events;
    std::vector<out_datum_t> data; // in write order, across every buffer the wire was given
    bool closed = false;           // the output wire has gone
};

class consumer_wire_t;

// The consumer of an agent's output.
class consumer_root_t final : public kuw::root_t {
public:
    consumer_root_t();
    // Effects: destroys the consumer wires still live.
    ~consumer_root_t() override;

    kuw::cookie_t cookie() { return kuw::cookie_t(this); }

    // Effects: a consumer wire subscribed to source, with a new record. [host callback thread]
    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override;

    // Returns: a copy of the newest record of path (an empty record with closed set when there
    // is none), and of every record. [any thread]
    output_record_t snapshot(std::string_view path) const;
    std::vector<output_record_t> snapshot_all() const;

    // Where event and datum lines go as they arrive ("out_start PATH SEQ", "out_end PATH SEQ",
    // "out_datum PATH"), when set. Written on the fast thread.
    std::vector<std::string>* journal = nullptr;
    // The next refused_wires calls of root_wire throw std::bad_alloc, as a consumer out of memory
    // would. [host callback thread]
    unsigned refused_wires = 0;

private:
    friend class consumer_wire_t;

    std::deque<output_record_t> records_;  // [fast thread]
    std::vector<consumer_wire_t*> wires_;  // live wires; [host callback thread]
};

// A clock sink of the host that appends its name to order on every tick.
class probe_sink_t final : public kuw::clocksink_t {
public:
    // Effects: registered in domain under name and enabled.
    probe_sink_t(kuw::clockdomain_ctl_t& domain, const char* name, std::vector<std::string>* order);
    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override;

private:
    std::string name_;
    std::vector<std::string>* order_;
};

} // namespace kgtest
