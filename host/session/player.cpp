#include "host/session/player.h"

#include "host/handover/spsc_ring.h"
#include "host/handover/wake_signal.h"
#include "host/midi/note_release.h"
#include "host/runtime/khost_consumer.h"
#include "host/runtime/khost_manual.h"
#include "host/runtime/khost_threaded.h"
#include "host/session/frame_ring.h"
#include "host/session/latest_frame.h"
#include "kucross/kuc_log.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"
#include "kuw/kuw_tsd.h"
#include "host/setup/setup_applier.h"
#include "plg_keyglow/src/keyglow.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kg_session {

namespace {

// Room that the feeder keeps free in the input queue: the note offs of a release of every note,
// so that a stop can always send them at once, and what one more message may bring.
constexpr std::size_t queue_reserve = kg_midi::note_release_t::max_release + kg_midi::note_release_t::max_per_message;
// Input queue capacity of the input event: the reserve and some 3,800 messages undelivered.
constexpr std::size_t input_queue_size = 8192;
static_assert(input_queue_size > queue_reserve + 1);
// How far ahead of the clock the feeder writes, in host microseconds.
constexpr std::uint64_t feed_ahead_us = 2000;

// The (note, channel) pairs that a stream of MIDI messages leaves sounding, as the agent counts
// them: a note on with velocity 0 is a note off, a note off ends every on of its pair.
// Fixed size, no allocation: [any thread], one at a time.
class sounding_notes_t {
public:
    void take(const std::uint8_t* bytes, std::size_t size) noexcept
    {
        if (size < 2)
            return;
        const unsigned kind = bytes[0] & 0xF0u;
        if (kind != 0x80 && kind != 0x90)
            return;
        const std::size_t pair = (bytes[0] & 0x0Fu) * 256u + bytes[1];
        on_.set(pair, kind == 0x90 && !(size >= 3 && bytes[2] == 0));
    }
    std::uint64_t count() const noexcept { return on_.count(); }

private:
    std::bitset<16 * 256> on_;
};

// The hand-over of a live recording from the fast thread to the [consumer thread]: a ring of
// timed messages (kg_handover::spsc_ring_t), allocated once; a message that finds it full is
// counted, and so is one that finds the recording at its limit. push is [fast thread], take and
// dropped the [consumer thread]'s; wait-free, no allocation but take's for out.
class record_ring_t {
public:
    explicit record_ring_t(std::size_t capacity) : ring_(capacity) {}

    void push(const kg_midi::timed_midi_t& m) noexcept
    {
        ring_.try_push([&m](kg_midi::timed_midi_t& slot) { slot = m; });
    }

    // Effects: moves the messages queued into out while it holds fewer than limit; counts the
    // others as dropped.
    void take(std::vector<kg_midi::timed_midi_t>& out, std::size_t limit)
    {
        while (const kg_midi::timed_midi_t* m = ring_.front()) {
            if (out.size() < limit)
                out.push_back(*m);
            else
                ++over_limit_;
            ring_.pop();
        }
    }

    std::uint64_t dropped() const noexcept { return ring_.dropped() + over_limit_; }

private:
    kg_handover::spsc_ring_t<kg_midi::timed_midi_t> ring_;
    std::uint64_t over_limit_ = 0;
};

// Room for the messages of a few seconds of hard playing between two takes.
constexpr std::size_t record_ring_capacity = 16384;

// The agent's log lines in manual mode, where there is no real-time constraint: written at
// once, or counted and discarded. [consumer thread]
class direct_logger_t final : public kuc::logger_t {
public:
    explicit direct_logger_t(std::FILE* out) : out_(out) {}
    direct_logger_t& operator=(const direct_logger_t&) = default;
    void write(std::string_view text) noexcept override
    {
        ++lines;
        if (out_) {
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fputc('\n', out_);
        }
    }
    std::uint64_t lines = 0;

private:
    std::FILE* out_;
};

// The host's input source: the piece, or the live input, is one event on it.
class piece_source_t final : public kuw::event_data_source_real_t {
public:
    piece_source_t() : kuw::event_data_source_real_t(kuw::makestring("play")) {}
};

} // namespace

struct player_t::graph_t {
    // The feeder: a clock sink upstream of the agent's, so on every tick it has written the data
    // up to the tick's end before the agent's wire reads them. [fast thread]
    class feeder_t final : public kuw::clocksink_t {
    public:
        explicit feeder_t(graph_t& graph) : graph_(graph) {}
        ~feeder_t() override { tracked_invalidate(); }
        void clocksink_ticked(std::uint64_t, std::uint64_t to) override { graph_.feed(to); }

    private:
        graph_t& graph_;
    };

    // Hands every blob that the agent writes, with its host time, to the graph. [fast thread]
    class frame_observer_t final : public khost::blob_observer_t {
    public:
        explicit frame_observer_t(graph_t& graph) : graph_(graph) {}
        void blob_written(unsigned, const kuw::data_nb_t& datum) noexcept override
        {
            if (datum.is_blob())
                graph_.frame_written(kuw::tsd_time(), datum.blob_data(), datum.blob_size());
        }

    private:
        graph_t& graph_;
    };

    // What a fast input may do, at the time of the feeder's call. [fast thread]
    class fast_port_t final : public fast_input_t::port_t {
    public:
        explicit fast_port_t(graph_t& graph) : graph_(graph) {}
        void write(const std::uint8_t* bytes, std::size_t size) noexcept override
        {
            if (graph_.queue_has_room())
                graph_.pass(now, bytes, size);
        }
        keyglow_plg::keyglow_t& agent() noexcept override { return *graph_.agent; }
        std::uint64_t now = 0;

    private:
        graph_t& graph_;
    };

    graph_t(const player_config_t& config_, const kg_midi::midi_sequence_t* piece_, midi_inbox_t* inbox_,
            fast_input_t* driven_ = nullptr)
        : config(config_), piece(piece_), inbox(inbox_), driven(driven_), fast_port(*this),
          frames(ring_used() ? frame_ring_capacity(config_.setup.keys) : 1, ring_used() ? config_.setup.keys : 0),
          latest(latest_used() ? config_.setup.keys : 0), frame_observer(*this), consumer(&frame_observer), feeder(*this)
    {
        if (config.fast) {
            manual = std::make_unique<khost::manual_host_t>();
            previous_logger = kuc::set_thread_logger(&direct_log);
        } else {
            khost::threaded_options_t options;
            options.log_file = config.log_file;
            threaded = std::make_unique<khost::threaded_host_t>(options);
        }
    }

    khost::host_t& host() { return manual ? static_cast<khost::host_t&>(*manual) : *threaded; }

    // Effects: builds the agent and connects it: the set-up's keyboard and colours given (keys
    // mapped, re-deriving on the last one only), the feeder upstream of the agent, the source
    // offered. [consumer thread]
    void connect()
    {
        agent = std::make_unique<keyglow_plg::keyglow_t>(&host().domain(), consumer.cookie(), config.setup.keys);
        applier.emplace(*agent, config.setup.keys);
        applier->apply(config.setup, kg_setup::apply_part_t::layout);

        host().domain().sink(feeder.handle(), "player");
        feeder.tick_enable(true);
        input.set_clock(feeder.handle());
        input.connect(agent->cookie());
        input.connect_wire(&wire, source.source());
    }

    // Effects: starts the input event at host time start, then lights the set-up's direct
    // notes and keys, so that their blob goes out in the event: one blob for all of them, as
    // they are set while the master enable is off (nothing lit yet, so nothing is sent) and
    // the enable then shows them at once. [fast thread], while the [consumer thread] waits in
    // start() holding apply_mutex, so the applier has no other user.
    void start_event(std::uint64_t start)
    {
        start_time = start;
        buffer.emplace(std::uint64_t(1), input_queue_size);
        event_open = true;
        source.evtsource()->event_start(1, kuw::makereal_nb(0, start), *buffer);
        if (!config.setup.scale.empty() || !config.setup.direct_keys.empty()) {
            agent->set_enable(false);
            applier->apply(config.setup, kg_setup::apply_part_t::direct);
            agent->set_enable(config.setup.enable);
        }
        if (driven) {
            fast_port.now = start;
            driven->started(start, fast_port);
        }
    }

    // Returns: whether the input queue can take one more message and what it brings, and keep
    // its reserve, without overwriting an undelivered datum.
    bool queue_has_room() const
    {
        const kuw::dataqueue_t& queue = buffer->queue(1);
        return queue.written() - queue.consumed() + queue_reserve < input_queue_size - 1;
    }

    // Effects: writes a message into the input queue, stamped time, and counts the notes it
    // leaves sounding. [fast thread]
    void write(std::uint64_t time, const std::uint8_t* bytes, std::size_t size)
    {
        buffer->queue(1).write_fast(kuw::makeblob_nb(time, bytes, size));
        written_sounding.take(bytes, size);
        last_written = time;
    }

    // Effects: passes a message through the note bookkeeping into the input queue, with the
    // note offs it implies, all stamped time. [fast thread]
    void pass(std::uint64_t time, const std::uint8_t* bytes, std::size_t size)
    {
        notes.take(bytes, size, [&](const std::uint8_t* b, std::size_t n) { write(time, b, n); });
    }

    // Effects: piece: writes every message due by to + feed_ahead_us that the queue has room
    // for, and ends the event once the piece is over. Live: writes the messages waiting in the
    // inbox, stamped to. [fast thread]
    void feed(std::uint64_t to)
    {
        if (!event_open)
            return;
        if (driven) {
            fast_port.now = to;
            const bool more = driven->ticked(to, fast_port);
            position_us.store(driven->position_us(), std::memory_order_relaxed);
            if (!more)
                end_event(to);
            return;
        }
        if (inbox) {
            feed_live(to);
            position_us.store(to > start_time ? to - start_time : 0, std::memory_order_relaxed);
            return;
        }
        while (next < piece->messages.size() && queue_has_room()) {
            const kg_midi::timed_midi_t& m = piece->messages[next];
            const std::uint64_t t = host_time_of(m.time_us);
            if (t > to + feed_ahead_us)
                break;
            if (config.tap)
                config.tap->fed(t, m.bytes, m.size);
            pass(t, m.bytes, m.size);
            ++next;
        }
        position_us.store(piece_time_of(to), std::memory_order_relaxed);
        const std::uint64_t end = host_time_of(piece->duration_us);
        if (next == piece->messages.size() && to >= end)
            end_event(end);
    }

    // Effects: moves the inbox's messages into the queue while it has room, stamped time.
    // [fast thread]
    void feed_live(std::uint64_t time)
    {
        midi_message_t m;
        while (queue_has_room() && inbox->pop(m)) {
            if (config.tap)
                config.tap->fed(time, m.bytes, m.size);
            pass(time, m.bytes, m.size);
            if (recording) {
                kg_midi::timed_midi_t timed{time > start_time ? time - start_time : 0, {}, m.size};
                std::copy(m.bytes, m.bytes + m.size, timed.bytes);
                recording->push(timed);
            }
        }
    }

    // Effects: ends the input event at time, or at the latest time written if that is later (a
    // stop comes while messages are written ahead of the clock): live input first feeds what
    // is waiting, then every note still sounding is released (the queue's reserve has room for
    // that), and the wire delivers everything written before the event ends. [fast thread]
    void end_event(std::uint64_t time)
    {
        if (!event_open)
            return;
        if (inbox)
            feed_live(time);
        time = std::max(time, last_written);
        if (driven) {
            fast_port.now = time;
            driven->ended(time, fast_port);
        }
        notes.release_all([&](const std::uint8_t* b, std::size_t n) { write(time, b, n); });
        event_open = false;
        end_time = time;
        source.evtsource()->event_end(time);
        delivered = buffer->queue(1).consumed();
        done.store(true, std::memory_order_release);
        handed_over.notify();
    }

    // Whether the frames go through the latest-frame slot (only the newest, on either host) or
    // the ring (every frame kept, on the threaded host); on the manual host kept frames go into
    // taken.
    bool latest_used() const { return !config.keep_frames; }
    bool ring_used() const { return config.keep_frames && !config.fast; }

    // Effects: hands an LED frame over to the [consumer thread]. Without waiting: only the newest
    // through the latest-frame slot, or every frame through the ring (one that finds it full is
    // counted as dropped). On the manual host the fast thread is the player's own thread, so a
    // kept frame goes straight into taken (one that finds no memory is counted as dropped).
    // [fast thread]; allocates only for a kept frame on the manual host.
    void frame_written(std::uint64_t time, const unsigned char* bytes, std::size_t size) noexcept
    {
        if (latest_used()) {
            latest.publish(time, bytes, size);
            handed_over.notify();
            return;
        }
        if (ring_used()) {
            frames.push(time, bytes, size);
            handed_over.notify();
            return;
        }
        try {
            kg_frames::led_frame_t frame{time, std::vector<std::uint8_t>(config.setup.keys, 0)};
            std::copy(bytes, bytes + std::min<std::size_t>(size, config.setup.keys), frame.matrix.begin());
            taken.push_back(std::move(frame));
        } catch (const std::bad_alloc&) {
            ++direct_frames_dropped;
        }
    }

    // Effects: plays the whole piece on the manual host, one tick per message time.
    // [consumer thread], the manual host's fast thread
    void run_fast()
    {
        start_event(0);
        if (driven)
            manual->tick(0); // what the input wrote as it started reaches the agent at the start
        while (driven && !done.load(std::memory_order_relaxed)) {
            const std::uint64_t to = driven->next_tick(manual->time());
            if (to == std::numeric_limits<std::uint64_t>::max())
                end_event(manual->time());
            else
                manual->tick(std::max(to, manual->time()));
        }
        while (!done.load(std::memory_order_relaxed)) {
            const std::uint64_t to = next < piece->messages.size() ? host_time_of(piece->messages[next].time_us)
                                                                    : host_time_of(piece->duration_us);
            manual->tick(std::max(to, manual->time()));
        }
    }

    std::uint64_t host_time_of(std::uint64_t piece_us) const
    {
        return start_time + static_cast<std::uint64_t>(static_cast<double>(piece_us) / speed());
    }
    std::uint64_t piece_time_of(std::uint64_t host_us) const
    {
        if (host_us <= start_time)
            return 0;
        const double t = static_cast<double>(host_us - start_time) * speed();
        return std::min(piece->duration_us, static_cast<std::uint64_t>(t));
    }
    double speed() const { return config.fast || config.speed <= 0 ? 1.0 : config.speed; }

    player_config_t config;
    const kg_midi::midi_sequence_t* piece; // the piece, or null for live input
    midi_inbox_t* inbox;                   // live input, or null for a piece
    fast_input_t* driven;                  // a fast input, or null
    fast_port_t fast_port;
    frame_ring_t frames;    // every frame, on the threaded host when kept; else one empty slot
    latest_frame_t latest;  // the newest frame, when not kept; else empty
    // Frames kept on the manual host and not handed out yet, and those that found no memory.
    std::vector<kg_frames::led_frame_t> taken;
    std::uint64_t direct_frames_dropped = 0;

    // Declared first, destroyed last: everything below leaves the host in its destructor.
    std::unique_ptr<khost::threaded_host_t> threaded;
    std::unique_ptr<khost::manual_host_t> manual;
    direct_logger_t direct_log{nullptr};
    kuc::logger_t* previous_logger = nullptr;

    frame_observer_t frame_observer;
    khost::blob_consumer_t consumer;
    feeder_t feeder;
    kuw::root_ctl_t input;
    piece_source_t source;
    kuw::wire_ctl_t wire;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
    // What the agent has of the set-up; used under the player's apply_mutex_ (and by the fast
    // thread in start_event while start() holds it).
    std::optional<kg_setup::setup_applier_t> applier;
    bool started = false;                                // under apply_mutex_
    const std::thread::id owner = std::this_thread::get_id(); // the [consumer thread]

    // State of the input, on the fast thread.
    std::optional<kuw::xevent_data_buffer_t> buffer;
    std::size_t next = 0;
    bool event_open = false;
    std::uint64_t delivered = 0;
    std::uint64_t start_time = 0;
    std::uint64_t end_time = 0;
    std::uint64_t last_written = 0; // the time of the latest message written
    kg_midi::note_release_t notes{config.setup.sustain};
    // The notes that what was written leaves sounding, as the agent counts them; by the end of
    // the event everything written has been delivered.
    sounding_notes_t written_sounding;
    std::unique_ptr<record_ring_t> recording; // live input with config.record

    std::atomic<std::uint64_t> position_us{0};
    std::atomic<bool> done{false};
    // Notified by the fast thread for every frame handed over and at the input's end; the
    // [consumer thread]'s ticket of it, read when its last wait returned.
    kg_handover::wake_signal_t handed_over;
    std::uint32_t ticket = 0;
};

player_t::player_t(const player_config_t& config, const kg_midi::midi_sequence_t& piece)
    : graph_(std::make_unique<graph_t>(config, &piece, nullptr))
{
    graph_->direct_log = direct_logger_t(config.fast ? config.log_file : nullptr);
}

player_t::player_t(const player_config_t& config, fast_input_t& input)
    : graph_(std::make_unique<graph_t>(config, nullptr, nullptr, &input))
{
    graph_->direct_log = direct_logger_t(config.fast ? config.log_file : nullptr);
}

player_t::player_t(const player_config_t& config, midi_inbox_t& inbox)
{
    if (config.fast)
        throw std::invalid_argument("live input plays in real time only");
    graph_ = std::make_unique<graph_t>(config, nullptr, &inbox);
    if (config.record)
        graph_->recording = std::make_unique<record_ring_t>(record_ring_capacity);
}

void player_t::take_recording(std::vector<kg_midi::timed_midi_t>& out)
{
    if (graph_->recording)
        graph_->recording->take(out, max_recorded_messages);
}

player_t::~player_t()
{
    if (graph_)
        finish();
}

void player_t::start()
{
    graph_t& g = *graph_;
    std::unique_lock lock(apply_mutex_);
    if (g.manual) {
        g.connect();
        g.started = true;
        lock.unlock(); // only this thread may apply a set-up, and it plays the piece now
        g.run_fast();
        return;
    }
    g.threaded->start();
    g.connect();
    kuw::fastcall([&g] { g.start_event(kuw::tsd_time()); });
    g.started = true;
}

bool player_t::apply_setup(const kg_setup::setup_t& setup)
{
    const std::lock_guard lock(apply_mutex_);
    if (!graph_ || !graph_->started || !graph_->agent)
        return false;
    graph_t& g = *graph_;
    if (g.manual && std::this_thread::get_id() != g.owner)
        throw std::logic_error("a set-up goes to a player that plays as fast as possible from its own thread only");
    g.applier->apply(setup);
    return true;
}

bool player_t::finished() const noexcept { return graph_->done.load(std::memory_order_acquire); }

void player_t::stop_early()
{
    graph_t& g = *graph_;
    kuw::fastcall([&g] { g.end_event(std::max(kuw::tsd_time(), g.start_time)); });
}

void player_t::wait_for_frames(std::chrono::steady_clock::time_point deadline)
{
    graph_t& g = *graph_;
    g.handed_over.wait_until(g.ticket, deadline);
    g.ticket = g.handed_over.ticket();
}

void player_t::take_frames(std::vector<kg_frames::led_frame_t>& out)
{
    graph_t& g = *graph_;
    if (g.latest_used()) {
        kg_frames::led_frame_t frame;
        if (g.latest.take(frame))
            out.push_back(std::move(frame));
    } else if (g.ring_used()) {
        g.frames.take(out);
    } else {
        for (kg_frames::led_frame_t& frame : g.taken)
            out.push_back(std::move(frame));
        g.taken.clear();
    }
}

bool player_t::keeps_frames() const noexcept { return graph_->config.keep_frames; }
bool player_t::fast() const noexcept { return graph_->config.fast; }

std::uint64_t player_t::start_host_time() const noexcept { return graph_->start_time; }
std::uint64_t player_t::end_host_time() const noexcept { return graph_->end_time; }

std::uint64_t player_t::elapsed_us() const noexcept { return graph_->position_us.load(std::memory_order_relaxed); }
std::uint64_t player_t::host_time() const noexcept { return graph_->threaded ? graph_->threaded->time() : 0; }

std::uint64_t player_t::total_us() const noexcept
{
    return graph_->piece ? graph_->piece->duration_us : graph_->driven ? graph_->driven->length_us() : 0;
}

player_stats_t player_t::finish()
{
    const std::lock_guard lock(apply_mutex_);
    graph_t& g = *graph_;
    player_stats_t stats;
    g.applier.reset();
    g.agent.reset(); // its wires go, and with them the consumer's
    stats.messages_delivered = g.delivered;
    stats.notes_sounding = g.written_sounding.count();
    stats.blobs = g.consumer.blobs();
    stats.frames_dropped = g.frames.dropped() + g.direct_frames_dropped;
    stats.recorded_dropped = g.recording ? g.recording->dropped() : 0;
    if (g.threaded) {
        g.threaded->stop();
        stats.log_lines = g.threaded->logger().written() + g.threaded->logger().dropped();
        stats.log_lines_dropped = g.threaded->logger().dropped();
    } else {
        stats.log_lines = g.direct_log.lines;
        kuc::set_thread_logger(g.previous_logger);
    }
    graph_.reset();
    return stats;
}

} // namespace kg_session
