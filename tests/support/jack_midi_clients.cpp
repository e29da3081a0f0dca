/*
 * Implements both test devices on one class, jack_port_client_t, whose output flag decides which
 * way messages move. For a keyboard, send() puts a message in a ring, and the process callback
 * takes it out, writes it to the port and logs it. For an instrument, the callback logs what the
 * port's buffer holds. The test's thread learns of progress by polling atomic indices, because the
 * callback may not block. Opening and closing the port happens with the client deactivated, so the
 * callback does not run meanwhile.
 */
#include "tests/support/jack_midi_clients.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace kg_test {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t max_message = 16;
constexpr std::size_t queue_capacity = 4096; // a power of two
constexpr std::size_t log_capacity = 65536;

std::int64_t steady_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now().time_since_epoch()).count();
}

struct slot_t {
    std::int64_t time_us = 0, seen_us = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[max_message] = {};
};

// Returns: whether done() held before timeout, checked every millisecond.
template <class Done>
bool wait_for(std::chrono::milliseconds timeout, const Done& done)
{
    // The condition is tested before the deadline, so even a zero timeout looks once.
    const auto deadline = clock_type::now() + timeout;
    while (!done()) {
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// Contract: one JACK client with one MIDI port, output (a keyboard) or input (an instrument),
// active while it lives. The test's thread queues messages and reads the log; the process
// callback, on [JACK's process thread], writes the queue to an output port or reads an input
// port, and logs each message it moved. Both rings are single producer, single consumer.
class jack_port_client_t {
public:
    jack_port_client_t(const jack_server_t& server, const std::string& client, const std::string& port, bool output)
        : output_(output), port_short_(port), queue_(queue_capacity), log_(log_capacity)
    {
        jack_status_t status{};
        // JackUseExactName makes a taken name an error instead of letting JACK choose another, and
        // JackNoStartServer keeps libjack from launching a server of its own.
        client_ = jack_client_open(client.c_str(), jack_options_t(JackNoStartServer | JackServerName | JackUseExactName),
                                   &status, server.name().c_str());
        if (!client_)
            throw std::runtime_error("cannot open the JACK client '" + client + "' on server '" + server.name() +
                                     "' (status " + std::to_string(unsigned(status)) + ")");
        // Added to JACK's times to put them on steady_clock. If steady_clock reads 5000000 when
        // JACK reads 1200000, the offset is 3800000.
        clock_offset_us_ = steady_us() - std::int64_t(jack_get_time());
        port_name_ = std::string(jack_get_client_name(client_)) + ":" + port;
        // The callback has to be set before jack_activate, since JACK refuses to change it on an
        // active client.
        if (jack_set_process_callback(client_, on_process, this) != 0) {
            jack_client_close(client_);
            throw std::runtime_error("cannot set the process callback of the JACK client '" + client + "'");
        }
        if (!register_port() || jack_activate(client_) != 0) {
            // The destructor does not run when a constructor throws, so the client is closed by
            // hand.
            jack_client_close(client_);
            throw std::runtime_error("cannot make the MIDI port '" + port_name_ + "'");
        }
    }

    ~jack_port_client_t()
    {
        // Stops the callback before the rings and indices it uses are destroyed.
        jack_deactivate(client_);
        jack_client_close(client_);
    }

    jack_port_client_t(const jack_port_client_t&) = delete;
    jack_port_client_t& operator=(const jack_port_client_t&) = delete;

    const std::string& port_name() const { return port_name_; }

    bool wait_connected(std::chrono::milliseconds timeout) const
    {
        return wait_for(timeout, [this] {
            jack_port_t* port = port_.load();
            return port && jack_port_connected(port) > 0;
        });
    }

    // Effects: queues message for the process callback. [test thread]
    void queue(const std::vector<std::uint8_t>& message)
    {
        if (message.empty() || message.size() > max_message) {
            ADD_FAILURE() << "a test keyboard sends 1 to " << max_message << " bytes, not " << message.size();
            return;
        }
        const std::size_t head = queue_head_.load(std::memory_order_relaxed);
        // The indices only count up and are masked when used, so their difference is the number of
        // messages waiting. The acquire pairs with the release in process(): a slot is filled
        // again only after the callback has finished reading it.
        if (head - queue_tail_.load(std::memory_order_acquire) == queue_capacity) {
            ADD_FAILURE() << "the test keyboard's queue is full";
            return;
        }
        slot_t& slot = queue_[head & (queue_capacity - 1)];
        slot.size = std::uint8_t(message.size());
        std::copy(message.begin(), message.end(), slot.bytes);
        // Publishes the slot; it must come after the bytes are written, or the callback could send
        // a half-filled message.
        queue_head_.store(head + 1, std::memory_order_release);
    }

    bool wait_queue_empty(std::chrono::milliseconds timeout) const
    {
        return wait_for(timeout, [this] { return queue_tail_.load() == queue_head_.load(); });
    }

    std::size_t logged() const { return logged_.load(std::memory_order_acquire); }

    std::vector<jack_message_t> log() const
    {
        EXPECT_EQ(lost_.load(), 0u) << port_name_ << ": messages beyond the log's " << log_capacity
                                    << " or longer than " << max_message << " bytes";
        // Entries below this count are never written again, so they can be copied while the
        // callback goes on adding more.
        const std::size_t count = logged();
        std::vector<jack_message_t> events;
        events.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            events.push_back({log_[i].time_us, log_[i].seen_us, {log_[i].bytes, log_[i].bytes + log_[i].size}});
        return events;
    }

    void close_port()
    {
        // Deactivating also drops the port's connections. While port_ is null, process() returns
        // early and leaves the queue as it is.
        jack_deactivate(client_);
        if (jack_port_t* port = port_.exchange(nullptr))
            jack_port_unregister(client_, port);
        jack_activate(client_);
    }

    void open_port()
    {
        jack_deactivate(client_);
        // Registers only when there is no port, so a second call does not make another one.
        // Programs have to connect again afterwards.
        if (!port_.load() && !register_port())
            ADD_FAILURE() << "cannot make the MIDI port '" << port_name_ << "' again";
        jack_activate(client_);
    }

private:
    bool register_port()
    {
        port_.store(jack_port_register(client_, port_short_.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                       output_ ? JackPortIsOutput : JackPortIsInput, 0));
        return port_.load() != nullptr;
    }

    static int on_process(jack_nframes_t frames, void* self)
    {
        static_cast<jack_port_client_t*>(self)->process(frames);
        return 0;
    }

    // [JACK's process thread]: no lock, no allocation.
    void process(jack_nframes_t frames)
    {
        jack_port_t* port = port_.load(std::memory_order_acquire);
        if (!port)
            return;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_nframes_t cycle_frames = 0;
        jack_time_t cycle_us = 0, next_us = 0;
        float period_us = 0;
        jack_get_cycle_times(client_, &cycle_frames, &cycle_us, &next_us, &period_us);
        // With 256 frames in a cycle of 5333 us, a frame lasts about 20.83 us, so an event at
        // offset 128 is placed 2666 us after the cycle's start.
        const double us_per_frame = frames ? double(next_us - cycle_us) / frames : 0.0;
        auto time_of = [&](jack_nframes_t offset) {
            return std::int64_t(cycle_us) + std::int64_t(offset * us_per_frame) + clock_offset_us_;
        };
        if (output_) {
            // JACK does not empty an output buffer between cycles, so this is needed even when
            // nothing is queued.
            jack_midi_clear_buffer(buffer);
            std::size_t tail = queue_tail_.load(std::memory_order_relaxed);
            const std::size_t head = queue_head_.load(std::memory_order_acquire);
            for (; tail != head; ++tail) {
                const slot_t& slot = queue_[tail & (queue_capacity - 1)];
                // All messages go at offset 0; JACK wants offsets that do not decrease, and equal
                // ones keep their order.
                if (jack_midi_event_write(buffer, 0, slot.bytes, slot.size) != 0)
                    break; // the port's buffer is full: the rest go next cycle
                record(time_of(0), slot.bytes, slot.size);
            }
            // Stored after the messages are logged, so once wait_sent() returns true, sent()
            // already includes them.
            queue_tail_.store(tail, std::memory_order_release);
            return;
        }
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            ::jack_midi_event_t event;
            // The event's bytes lie in the port's buffer, which is valid for this cycle only;
            // record() copies them.
            if (jack_midi_event_get(&event, buffer, i) == 0)
                record(time_of(event.time), event.buffer, event.size);
        }
    }

    // [JACK's process thread]
    void record(std::int64_t time_us, const std::uint8_t* bytes, std::size_t size)
    {
        const std::size_t at = logged_.load(std::memory_order_relaxed);
        // A message that does not fit is counted, not logged, because a test failure cannot be
        // raised from this thread without locking or allocating. log() reports the count.
        if (at == log_capacity || size > max_message) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        slot_t& slot = log_[at];
        slot.time_us = time_us;
        slot.seen_us = steady_us();
        slot.size = std::uint8_t(size);
        std::copy(bytes, bytes + size, slot.bytes);
        // The release makes the finished entry visible to logged() and log() on the test's thread.
        logged_.store(at + 1, std::memory_order_release);
    }

    const bool output_;
    const std::string port_short_;
    jack_client_t* client_ = nullptr;
    std::string port_name_;
    std::int64_t clock_offset_us_ = 0; // steady_clock's microseconds less JACK's
    // Set while the client is inactive; an atomic so that the process thread's reads are ordered.
    std::atomic<jack_port_t*> port_{nullptr};

    std::vector<slot_t> queue_; // the test's messages for an output port
    // The alignment puts the two indices on separate cache lines, so that the threads do not slow
    // each other down.
    alignas(64) std::atomic<std::size_t> queue_head_{0}; // the test's thread's
    alignas(64) std::atomic<std::size_t> queue_tail_{0}; // the process thread's

    // Unlike the queue it never wraps: entry 0 stays the first message.
    std::vector<slot_t> log_; // filled from 0 by the process thread
    alignas(64) std::atomic<std::size_t> logged_{0};
    std::atomic<std::uint64_t> lost_{0};
};

jack_keyboard_t::jack_keyboard_t(const jack_server_t& server, const std::string& client, const std::string& port)
    : client_(std::make_unique<jack_port_client_t>(server, client, port, true))
{
}
// Defined here because unique_ptr needs the complete jack_port_client_t to delete it.
jack_keyboard_t::~jack_keyboard_t() = default;
const std::string& jack_keyboard_t::port_name() const { return client_->port_name(); }
bool jack_keyboard_t::wait_connected(std::chrono::milliseconds timeout) const { return client_->wait_connected(timeout); }
void jack_keyboard_t::send(const std::vector<std::uint8_t>& message) { client_->queue(message); }
bool jack_keyboard_t::wait_sent(std::chrono::milliseconds timeout) const { return client_->wait_queue_empty(timeout); }
std::vector<jack_message_t> jack_keyboard_t::sent() const { return client_->log(); }
void jack_keyboard_t::close_port() { client_->close_port(); }
void jack_keyboard_t::open_port() { client_->open_port(); }

jack_instrument_t::jack_instrument_t(const jack_server_t& server, const std::string& client, const std::string& port)
    : client_(std::make_unique<jack_port_client_t>(server, client, port, false))
{
}
jack_instrument_t::~jack_instrument_t() = default;
const std::string& jack_instrument_t::port_name() const { return client_->port_name(); }
bool jack_instrument_t::wait_connected(std::chrono::milliseconds timeout) const
{
    return client_->wait_connected(timeout);
}
std::vector<jack_message_t> jack_instrument_t::received() const { return client_->log(); }
bool jack_instrument_t::wait_received(std::size_t count, std::chrono::milliseconds timeout) const
{
    // Counts logged messages only, so one that was lost does not help to reach count.
    return wait_for(timeout, [&] { return client_->logged() >= count; });
}
void jack_instrument_t::close_port() { client_->close_port(); }
void jack_instrument_t::open_port() { client_->open_port(); }

} // namespace kg_test
