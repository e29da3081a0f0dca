/*
 * Plays the host on both sides of an agent. Input sources push events and data in on the fast
 * thread; on the far side the consumer root makes a wire per output source, whose sink callbacks
 * and queue listener fill a record owned by that root. Records are written and copied out on the
 * fast thread, which replaces a lock. The log and abort hooks put back the previous handler when
 * destroyed, so nested ones must go in reverse order.
 */
#include "tests/agent/harness.h"

#include "kuw/kuw_tsd.h"

#include <algorithm>
#include <utility>

namespace kgtest {

// ---- log_capture_t ------------------------------------------------------------------------

log_capture_t::log_capture_t() : previous_(kuc::set_thread_logger(this)) {}

log_capture_t::~log_capture_t() { kuc::set_thread_logger(previous_); }

void log_capture_t::write(std::string_view text) noexcept { lines_.emplace_back(text); }

std::vector<std::string> log_capture_t::take() { return std::exchange(lines_, {}); }

// ---- abort_catcher_t ----------------------------------------------------------------------

namespace {

// Leaves the failed check by unwinding instead of returning, so the code behind it does not run
// and the test can catch the message.
[[noreturn]] void throw_abort(const char* message, const char*, int) { throw abort_error_t(message); }

} // namespace

abort_catcher_t::abort_catcher_t() : previous_(kuc::set_abort_handler(&throw_abort)) {}

abort_catcher_t::~abort_catcher_t() { kuc::set_abort_handler(previous_); }

// ---- data ---------------------------------------------------------------------------------

kuw::data_nb_t blob(std::uint64_t time, std::initializer_list<std::uint8_t> bytes)
{
    return kuw::makeblob_nb(time, bytes.begin(), bytes.size());
}

kuw::data_nb_t blob(std::uint64_t time, const std::vector<std::uint8_t>& bytes)
{
    return kuw::makeblob_nb(time, bytes.data(), bytes.size());
}

// ---- input_source_t -----------------------------------------------------------------------

input_source_t::input_source_t(std::string_view path, std::uint64_t mask)
    : kuw::event_data_source_real_t(kuw::makestring(path)), mask_(mask), buffer_(mask, 128)
{
}

// Runs before the members go, because ending an open event can lead to source_ended, which writes
// ended_.
input_source_t::~input_source_t() { source_shutdown(); }

void input_source_t::start(unsigned seq, const kuw::data_nb_t& id)
{
    kuw::fastcall([&] {
        // Replaced before the event starts, so that later write calls reach the queues the sinks
        // were given. A datum written before the first start lands in the constructor's buffer and
        // belongs to no event.
        buffer_ = kuw::xevent_data_buffer_t(mask_, 128);
        evtsource()->event_start(seq, id, buffer_);
    });
}

void input_source_t::write(unsigned signal, const kuw::data_nb_t& datum)
{
    kuw::fastcall([&] { buffer_.queue(signal).write_fast(datum); });
}

bool input_source_t::end(std::uint64_t time)
{
    return kuw::fastcall([&] { return evtsource()->event_end(time); }) != 0;
}

void input_source_t::reset(unsigned signal, std::uint64_t time, const std::vector<kuw::data_nb_t>& data)
{
    kuw::dataqueue_t fresh(128);
    // Filling the queue and announcing it share one fast-thread call, so sinks meet the new queue
    // with its data already in it.
    kuw::fastcall([&] {
        for (const kuw::data_nb_t& datum : data)
            fresh.write_fast(datum);
        evtsource()->buffer_reset(signal, time, fresh);
    });
}

std::vector<unsigned> input_source_t::ended() const
{
    std::vector<unsigned> copy;
    // Copied on the fast thread because source_ended appends there; the caller then owns a copy
    // that later events cannot change.
    kuw::fastcall([&] { copy = ended_; });
    return copy;
}

kuw::xevent_data_buffer_t input_source_t::buffer() const
{
    kuw::xevent_data_buffer_t copy;
    kuw::fastcall([&] { copy = buffer_; });
    return copy;
}

void input_source_t::source_ended(unsigned seq) { ended_.push_back(seq); }

// ---- consumer_wire_t ----------------------------------------------------------------------

// Records one output source. Thread: construction and destruction [host callback thread]; the
// sink and listener callbacks [fast thread].
class consumer_wire_t final : public kuw::wire_t, public kuw::event_data_sink_t, public kuw::dataqueue_listener_t {
public:
    consumer_wire_t(consumer_root_t* root, output_record_t* record) : root_(root), record_(record) {}

    // Detaches the listeners (a ring keeps a plain pointer to its listener) and marks the record.
    ~consumer_wire_t() override
    {
        // Comes first so that no further event_start can add a queue after the listeners are
        // cleared.
        unsubscribe();
        kuw::fastcall([this] {
            // The queues can outlive this wire, since the record keeps each event's buffer; a
            // listener left in place would point to a destroyed object.
            for (const kuw::dataqueue_t& queue : queues_)
                queue.set_listener(nullptr);
            queues_.clear();
            record_->closed = true;
        });
        // The root's destructor loops until wires_ is empty and relies on this removal to finish.
        std::erase(root_->wires_, this);
    }

    void wire_closed() override { delete this; }

    void event_start(unsigned seq, const kuw::data_nb_t& id, const kuw::xevent_data_buffer_t& buffer) override
    {
        out_event_t event;
        event.seq = seq;
        event.id_null = id.is_null();
        event.id_time = id.time();
        event.buffer = buffer;
        record_->events.push_back(event);
        note("out_start", seq);
        const kuw::dataqueue_t& queue = buffer.queue(1);
        // Skips an empty queue and one already listened to, so a queue that comes again with a
        // later event is kept once.
        if (queue && std::find(queues_.begin(), queues_.end(), queue) == queues_.end()) {
            queue.set_listener(this);
            queues_.push_back(queue);
        }
    }

    bool event_end(std::uint64_t time) override
    {
        // The end belongs to the newest event, so an event_start must have come before; with no
        // events, back() would be undefined.
        out_event_t& event = record_->events.back();
        event.ended = true;
        event.end_time = time;
        note("out_end", event.seq);
        // Reports the end upstream at once. The agent's wire passes it on through source_ended,
        // and the number shows up in input_source_t::ended.
        event_ended(event.seq);
        return true;
    }

    // Only queues handed over by event_start get the listener; a reset adds none.
    void event_buffer_reset(unsigned, std::uint64_t, const kuw::dataqueue_t&, const kuw::dataqueue_t&) override {}

    void queue_written(const kuw::dataqueue_t&, const kuw::data_nb_t& datum) noexcept override
    {
        out_datum_t out;
        out.is_blob = datum.is_blob();
        out.time = datum.time();
        // The bytes are copied into the record; for a datum that is no blob they stay empty.
        if (out.is_blob)
            out.bytes.assign(datum.blob_data(), datum.blob_data() + datum.blob_size());
        record_->data.push_back(std::move(out));
        if (root_->journal)
            root_->journal->push_back("out_datum " + record_->path);
    }

private:
    void note(const char* what, unsigned seq)
    {
        if (root_->journal)
            root_->journal->push_back(std::string(what) + " " + record_->path + " " + std::to_string(seq));
    }

    consumer_root_t* root_;
    output_record_t* record_;
    std::vector<kuw::dataqueue_t> queues_; // the signal-1 queues listened to; [fast thread]
};

// ---- consumer_root_t ----------------------------------------------------------------------

consumer_root_t::consumer_root_t() : kuw::root_t(0) {}

consumer_root_t::~consumer_root_t()
{
    tracked_invalidate();
    // Each delete removes the wire from wires_ and marks its record closed, so this must happen
    // while both containers still exist.
    while (!wires_.empty())
        delete wires_.back();
}

kuw::wire_t* consumer_root_t::root_wire(const kuw::event_data_source_t& source)
{
    // Counts down before throwing, and before a record or wire is made: with refused_wires at 2,
    // two calls fail without a trace and the third succeeds.
    if (refused_wires) {
        --refused_wires;
        throw std::bad_alloc();
    }
    output_record_t* record = nullptr;
    const std::string path(source.path().as_string());
    kuw::fastcall([&] {
        records_.emplace_back();
        // The pointer stays valid for the wire's life because a deque does not move its elements
        // when it grows at the end.
        record = &records_.back();
        record->path = path;
    });
    auto* wire = new consumer_wire_t(this, record);
    wires_.push_back(wire);
    // Comes last, as callbacks may arrive once subscribed and need the record in place.
    wire->subscribe_and_ping(source);
    return wire;
}

output_record_t consumer_root_t::snapshot(std::string_view path) const
{
    output_record_t copy;
    copy.path = std::string(path);
    // The answer for an unknown path: closed without events, so a test asking whether an output is
    // gone needs no special case.
    copy.closed = true;
    kuw::fastcall([&] {
        // Walks newest first. If a path was offered twice, the first match is the second record,
        // not the closed one of the earlier wire.
        for (auto record = records_.rbegin(); record != records_.rend(); ++record)
            if (record->path == path) {
                copy = *record;
                break;
            }
    });
    return copy;
}

std::vector<output_record_t> consumer_root_t::snapshot_all() const
{
    std::vector<output_record_t> copy;
    kuw::fastcall([&] { copy.assign(records_.begin(), records_.end()); });
    return copy;
}

// ---- probe_sink_t -------------------------------------------------------------------------

probe_sink_t::probe_sink_t(kuw::clockdomain_ctl_t& domain, const char* name, std::vector<std::string>* order)
    : name_(name), order_(order)
{
    domain.sink(handle(), name);
    // Enabled only once name_ and order_ are set, because a tick on the fast thread reads both.
    tick_enable(true);
}

// Given the same vector as an agent's tick_order, the names show which sink was ticked first.
void probe_sink_t::clocksink_ticked(std::uint64_t, std::uint64_t) { order_->push_back(name_); }

} // namespace kgtest
