#include "host/validate/vld_run.h"

#include "host/agent/agent_settings.h"
#include "host/runtime/khost_threaded.h"
#include "host/validate/vld_consumer.h"
#include "host/validate/vld_model.h"
#include "kucross/kuc_nbmalloc.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"
#include "kuw/kuw_tsd.h"
#include "plg_keyglow/src/keyglow.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace kg_validate {
namespace {

using clock_type = std::chrono::steady_clock;

// Eight setter loops, two wire loops, the rebuild loop and the cycle loop make twelve load
// threads, and the wire loops share six sources, three each.
constexpr unsigned setter_thread_count = 8;
constexpr unsigned wire_thread_count = 2;
constexpr unsigned sources_per_wire_thread = 3;
constexpr std::size_t input_queue_size = 128;
constexpr std::uint64_t agent_cycles_per_minute = 1000;
constexpr std::uint64_t wire_cycles_per_minute = 10000;
constexpr std::uint32_t max_main_keys = 160;
constexpr std::uint32_t max_cycle_keys = 64;


// What the wire threads write into their events.
enum datum_kind_t {
    // The values index datum_names and counters_t::data, and write_datum draws one uniformly below
    // datum_kind_count, so that enumerator must stay last and a new kind needs a name in the same
    // position.
    note_on,
    note_on_velocity_0,
    note_off,
    other_status,
    data_byte_first,
    status_only,
    two_byte_note, // a note message without its velocity byte
    empty_blob,
    multi_message,
    no_value,
    real_value,
    other_signal,
    datum_kind_count,
};

const char* const datum_names[datum_kind_count] = {
    "note on", "note on velocity 0", "note off", "other status", "data byte first", "status only",
    "two-byte note", "empty", "multi-message", "no value", "real", "signal 2",
};

using counter_t = std::atomic<std::uint64_t>;

struct counters_t {
    std::array<counter_t, kg_agent::setting_count> setters{};
    // Opened counts each successful connection, replacements included. A wire cycle, as compared
    // with the target, is a replacement or a close, so a first open alone completes none.
    counter_t wires_opened{0};
    counter_t wires_replaced{0};
    counter_t wires_closed{0};
    counter_t opens_declined{0};
    counter_t events_started{0};
    // Counts the explicit ends made through end_event by the wire threads and quiesce. An event
    // followed by another start without such an end is missing here, so this number may stay below
    // events_started.
    counter_t events_ended{0};
    counter_t resets{0};
    counter_t wire_ops_in_time{0}; // operations of the wire threads before the time was over
    std::array<counter_t, datum_kind_count> data{};
    counter_t rebuilds{0};
    counter_t agent_cycles{0};
    counter_t cycle_wires{0};
    counter_t cycle_rootcloses{0};
    // Of consumers that are gone.
    counter_t blobs{0};
    counter_t bad_data{0};
    counter_t out_events{0};
};

// Values for the setters: mostly in range, often at an edge, sometimes anything.
class values_t {
public:
    explicit values_t(std::uint64_t seed) : rng_(seed) {}

    bool flag() { return rng_() & 1; }
    // The result is 0 to n - 1; n must not be 0, as the remainder would then be undefined.
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(rng_() % n); }

    // A value of a setter argument whose useful range is 0 to useful - 1.
    std::uint32_t arg(std::uint32_t useful)
    {
        // One draw in eight takes a listed edge, one in eight is any 32-bit value, and the other
        // six stay in the useful range. With useful = 12, about three quarters of the arguments
        // are thus sure to be 0 to 11.
        static constexpr std::uint32_t edges[] = {0, 1, 4, 15, 16, 17, 127, 128, 255, 256, 0x7fffffff, 0x80000000, 0xffffffff};
        switch (rng_() % 8) {
        case 0:
            return edges[rng_() % std::size(edges)];
        case 1:
            return std::uint32_t(rng_());
        default:
            return below(useful);
        }
    }

    std::int32_t semitones()
    {
        // One draw in five is an edge, among them INT_MIN, whose negation does not fit in 32 bits.
        // The others run from -20 to 20: a remainder of 0 gives -20, one of 40 gives 20.
        static constexpr std::int32_t edges[] = {INT_MIN, INT_MIN + 1, -129, -128, -127, 126, 127, 128, INT_MAX};
        return rng_() % 5 == 0 ? edges[rng_() % std::size(edges)] : std::int32_t(rng_() % 41) - 20;
    }

private:
    // Not synchronised, so every loop owns its own values_t, seeded with the run's seed mixed with
    // a constant of that loop. The same seed repeats each loop's sequence of draws, but not the
    // interleaving of the threads.
    std::mt19937_64 rng_;
};

// A host source whose events the wire threads drive. Its buffer is the fast thread's.
class chaos_source_t final : public kuw::event_data_source_real_t {
public:
    explicit chaos_source_t(const std::string& path) : kuw::event_data_source_real_t(kuw::makestring(path)) {}
    // Effects: shuts the source down (an open event ends at the host time) while it is whole.
    ~chaos_source_t() override { source_shutdown(); }

    void source_ended(unsigned) override {}

    kuw::xevent_data_buffer_t buffer; // the current event's; [fast thread]
};

// Effects: starts event seq on source with a fresh buffer (made here) and an id of the host
// time, or none. [any thread]; the start runs on the fast thread.
void start_event(chaos_source_t& source, unsigned seq, bool with_id, std::uint64_t mask, std::size_t queue_size)
{
    // Made on the calling thread so that the fast call has only to assign it. source.buffer is
    // replaced before the start, so later writes through it go to the new event's queues.
    const kuw::xevent_data_buffer_t buffer(mask, queue_size);
    kuw::fastcall([&] {
        source.buffer = buffer;
        const kuw::data_nb_t id = with_id ? kuw::makereal_nb(0, kuw::tsd_time()) : kuw::data_nb_t();
        source.evtsource()->event_start(seq, id, buffer);
    });
}

// Effects: ends the current event of source, if one is open, at the host time. Returns: whether
// one was open. [any thread]
bool end_event(chaos_source_t& source)
{
    // The test and the end share one fast call, so the event cannot close between them. Calling
    // this with no open event is harmless and returns false, which cycle_loop and quiesce rely on.
    return kuw::fastcall([&] {
        if (!source.evtsource()->event_open())
            return false;
        source.evtsource()->event_end(kuw::tsd_time());
        return true;
    }) != 0;
}

// Effects: writes the bytes as one blob on signal 1 of source's current event, stamped with the
// host time. [fast thread]
void write_midi(chaos_source_t& source, std::initializer_list<std::uint8_t> bytes)
{
    // Does not test for an open event; the callers either start one just before or check
    // event_open() in the same fast call.
    source.buffer.queue(1).write_fast(kuw::makeblob_nb(kuw::tsd_time(), bytes.begin(), bytes.size()));
}

// The agent the load runs on, with the consumer of its output.
struct generation_t {
    // Declared before the agent, so that plain destruction also removes the agent first: the agent
    // was built on this consumer's cookie.
    std::unique_ptr<check_consumer_t> consumer;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
};

// One validation run: the agent under load, the loops that make it (each on its own thread),
// the quiescence, the final check and the report.
// Thread: run() on the caller's thread, which starts and joins the loops; the counters are
// atomic, gen_ is guarded by agent_mutex_ and root_mutex_, the sources' events live on the fast
// thread.
class run_t {
public:
    // A length of 0 counts as 1 second. The targets scale with the length and are at least 1: 30
    // seconds ask for 500 agent cycles and 5,000 wire cycles, 1 second for 16 and 166. seconds_
    // must stay declared before both targets, since members are initialised in declaration order.
    run_t(const options_t& options, std::FILE* out)
        : options_(options), out_(out), seconds_(std::max(1u, options.seconds)),
          agent_target_(std::max<std::uint64_t>(1, agent_cycles_per_minute * seconds_ / 60)),
          wire_target_(std::max<std::uint64_t>(1, wire_cycles_per_minute * seconds_ / 60))
    {
    }

    int run();

private:
    // Effects: records a failure. [the run's thread, once the loops are joined]
    void fail(const std::string& what) { failures_.push_back(what); }

    // Effects: adds what a consumer that is done with received to the run's counts.
    void add_counts(const check_consumer_t& consumer)
    {
        const check_consumer_t::counts_t c = consumer.counts();
        counts_.blobs += c.blobs;
        counts_.bad_data += c.bad;
        counts_.out_events += c.events;
    }

    // Runs from 0 to 1 and stays at 1 once the time is over. Multiplied by a target it tells how
    // many cycles should be done by now: halfway through, 2,500 of 5,000.
    double elapsed_fraction() const
    {
        const double s = std::chrono::duration<double>(clock_type::now() - started_).count();
        return std::min(1.0, s / seconds_);
    }

    // Effects: sleeps until the time is over or for d, whichever comes first.
    void nap(std::chrono::microseconds d)
    {
        // The predicate makes the sleep end at once when the time is already over, and go on after
        // a spurious wake.
        std::unique_lock lock(stop_mutex_);
        stop_cv_.wait_for(lock, d, [&] { return time_over_.load(); });
    }

    void build_agent(std::uint32_t keys);
    void retire_agent();
    void rebuild_loop();
    void setter_loop(unsigned index);
    void wire_loop(unsigned index);
    void cycle_loop();
    void call_setter(keyglow_plg::keyglow_t& agent, values_t& v, std::uint32_t keys);
    void write_datum(chaos_source_t& source, values_t& v);
    void quiesce();
    void final_check();
    void report(std::int64_t blocks_before, std::int64_t blocks_after);

    const options_t options_;
    std::FILE* const out_;
    const unsigned seconds_;
    const std::uint64_t agent_target_;
    const std::uint64_t wire_target_;
    // Written before the load threads start and not changed afterwards, which is why they may read
    // it without a lock.
    clock_type::time_point started_;

    counters_t counts_;
    std::vector<std::string> failures_;

    std::atomic<bool> time_over_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;

    khost::threaded_host_t* host_ = nullptr;

    // The agent under load. Setters hold agent_mutex_ shared; a rebuild holds it alone and
    // announces itself first, so that the setters let it in.
    std::shared_mutex agent_mutex_;
    // std::shared_mutex does not promise a waiting writer its turn; with eight threads taking the
    // shared side again and again, a rebuild could otherwise wait for long.
    std::atomic<bool> rebuild_waiting_{false};
    // The callbacks of the agent's root and of the consumer's: one at a time.
    std::mutex root_mutex_;
    generation_t gen_;
    kuw::root_ctl_t input_;
    std::uint32_t keys_ = 0; // of gen_; read under either lock

    // The wire threads' sources and the controls of the agent's wires for them.
    struct input_t {
        // The control is declared after the source and therefore destroyed before it.
        explicit input_t(const std::string& path) : source(path) {}
        chaos_source_t source;
        kuw::wire_ctl_t ctl;
    };
    std::vector<std::unique_ptr<input_t>> inputs_;
};

// Needs an empty gen_ and the root lock; while the setters run, agent_mutex_ must be held alone as
// well. The first build, in run(), comes before the threads and takes the root lock only.
void run_t::build_agent(std::uint32_t keys)
{
    // The consumer comes first because the agent's constructor takes its cookie. Connecting input_
    // last points later connect_wire calls at the new agent.
    gen_.consumer = std::make_unique<check_consumer_t>(keys);
    gen_.agent = std::make_unique<keyglow_plg::keyglow_t>(&host_->domain(), gen_.consumer->cookie(), keys);
    keys_ = keys;
    input_.connect(gen_.agent->cookie());
}

// The counts are read after the agent is gone, so that output it sends while going is still
// included, and before the consumer that holds them is freed. build_agent or the end of the run
// must follow, as gen_ is left empty.
void run_t::retire_agent()
{
    gen_.agent.reset(); // its wires go, and the consumer's with them
    add_counts(*gen_.consumer);
    gen_.consumer.reset();
}

void run_t::rebuild_loop()
{
    values_t v(options_.seed ^ 0x5eed0001);
    while (!time_over_) {
        // Waits 1,000 to 3,999 ms. The time is tested again afterwards because the nap may have
        // been cut short by the end of the run, which should not bring one more rebuild.
        nap(std::chrono::milliseconds(1000 + v.below(3000)));
        if (time_over_)
            break;
        rebuild_waiting_ = true;
        // Takes agent_mutex_ before root_mutex_. The setters hold just the first and the wire
        // threads just the second, so no cycle of waiting can arise; code that needs both must
        // keep this order.
        std::unique_lock agent_lock(agent_mutex_);
        std::lock_guard root_lock(root_mutex_);
        // Cleared once both locks are held: setters that go on from here simply block on
        // agent_mutex_ until the new agent is in place.
        rebuild_waiting_ = false;
        retire_agent();
        build_agent(1 + v.below(max_main_keys));
        ++counts_.rebuilds;
    }
}

void run_t::call_setter(keyglow_plg::keyglow_t& agent, values_t& v, std::uint32_t keys)
{
    // Each argument mostly in the range its kind gives a meaning and a little past it, at times
    // an edge or any value (values_t::arg); colours from a dozen, so that enables and colours
    // meet. The master enable is mostly on, and a key's note re-derives the colours at times.
    const kg_agent::setting_t& setting = kg_agent::settings[v.below(kg_agent::setting_count)];
    kg_agent::setting_args_t args{};
    for (std::size_t i = 0; i < setting.arity; ++i) {
        switch (setting.args[i].kind) {
        case kg_agent::arg_kind_t::semitones: args[i] = std::uint32_t(v.semitones()); break;
        case kg_agent::arg_kind_t::flag: args[i] = v.flag(); break;
        case kg_agent::arg_kind_t::priority: args[i] = v.arg(6); break;
        case kg_agent::arg_kind_t::colour: args[i] = v.arg(12); break;
        case kg_agent::arg_kind_t::channel: args[i] = v.arg(18); break;
        case kg_agent::arg_kind_t::key: args[i] = v.arg(keys + 8); break;
        case kg_agent::arg_kind_t::note: args[i] = v.arg(260); break;
        }
    }
    if (setting.id == kg_agent::setting_id_t::enable)
        args[0] = v.below(4) != 0;
    else if (setting.id == kg_agent::setting_id_t::note_for_key)
        args[2] = v.below(8) == 0;
    setting.call(agent, args);
    ++counts_.setters[std::size_t(setting.id)];
}

void run_t::setter_loop(unsigned index)
{
    values_t v(options_.seed ^ (0x5e77e400 + index));
    while (!time_over_) {
        // Stays off the lock while a rebuild is announced. The second condition lets the thread
        // leave when the time ends during the wait.
        while (rebuild_waiting_ && !time_over_)
            std::this_thread::yield();
        {
            // Shared, so the eight setter threads call into the same agent at the same time, which
            // is part of the load. The lock keeps the agent alive during the call and keys_ in
            // step with it.
            std::shared_lock lock(agent_mutex_);
            if (gen_.agent)
                call_setter(*gen_.agent, v, keys_);
        }
        // Sleeps 100 to 899 microseconds with the lock already released, so that the pause does
        // not hold up a rebuild.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + v.below(800)));
    }
}

void run_t::write_datum(chaos_source_t& source, values_t& v)
{
    // All random values are drawn here on the wire thread; the fast call below just uses them, and
    // v is not touched from the fast thread.
    const auto kind = datum_kind_t(v.below(datum_kind_count));
    const std::uint8_t ch = std::uint8_t(v.below(16));
    // Mostly notes a keyboard sends, sometimes a second byte of 0x80 or above.
    const std::uint8_t note = std::uint8_t(v.below(8) ? 21 + v.below(88) : v.below(256));
    // From 1 to 127, never 0, because a note on with velocity 0 is a kind of its own here.
    const std::uint8_t velocity = std::uint8_t(1 + v.below(127));
    const bool written = kuw::fastcall([&] {
        // Without an open event nothing is written and nothing counted, so the data counts hold
        // only what went into a queue.
        if (!source.evtsource()->event_open())
            return false;
        const std::uint64_t now = kuw::tsd_time();
        switch (kind) {
        case note_on:
            write_midi(source, {std::uint8_t(0x90 | ch), note, velocity});
            break;
        case note_on_velocity_0:
            write_midi(source, {std::uint8_t(0x90 | ch), note, 0});
            break;
        case note_off:
            write_midi(source, {std::uint8_t(0x80 | ch), note, velocity});
            break;
        case other_status: {
            static constexpr std::uint8_t statuses[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFF};
            // The note picks the status by its remainder modulo 8: note 60 gives index 4, 0xE0.
            // Only statuses below 0xF0 carry a channel in their low four bits, so with channel 5
            // this one becomes 0xE5, while 0xF8 from note 62 stays as it is.
            const std::uint8_t status = statuses[note % std::size(statuses)];
            write_midi(source, {std::uint8_t(status < 0xF0 ? status | ch : status), note, velocity});
            break;
        }
        case data_byte_first:
            // The mask clears the top bit, so that the first byte is a MIDI data byte and not a
            // status.
            write_midi(source, {std::uint8_t(note & 0x7F), velocity});
            break;
        case status_only:
            // The lowest bit of a value this message does not otherwise send decides between note
            // on and note off; the two-byte case uses the velocity in the same way.
            write_midi(source, {std::uint8_t((note & 1 ? 0x90 : 0x80) | ch)});
            break;
        case two_byte_note:
            write_midi(source, {std::uint8_t((velocity & 1 ? 0x90 : 0x80) | ch), note});
            break;
        case empty_blob:
            write_midi(source, {});
            break;
        case multi_message:
            // A note on and the matching note off in one blob: six bytes where a single note
            // message has three.
            write_midi(source, {std::uint8_t(0x90 | ch), note, velocity, std::uint8_t(0x80 | ch), note, 0});
            break;
        case no_value:
            source.buffer.queue(1).write_fast(kuw::makenone_nb(now));
            break;
        case real_value:
            source.buffer.queue(1).write_fast(kuw::makereal_nb(note, now));
            break;
        case other_signal:
            // The one kind written to signal 2. It needs an event started with mask 0x3, as
            // wire_loop does; the other loops use mask 0x1 and write to signal 1 alone.
            source.buffer.queue(2).write_fast(kuw::makeblob_nb(now, &note, 1));
            break;
        default:
            break;
        }
        return true;
    }) != 0;
    if (written)
        ++counts_.data[kind];
}

void run_t::wire_loop(unsigned index)
{
    values_t v(options_.seed ^ (0x3199e000 + index));
    std::vector<input_t*> mine;
    // The sets do not overlap: thread 0 takes inputs 0 to 2, thread 1 inputs 3 to 5. So each
    // source's events and wire control are driven by one thread during the load.
    for (unsigned i = 0; i < sources_per_wire_thread; ++i)
        mine.push_back(inputs_[index * sources_per_wire_thread + i].get());
    // Summed over both wire threads, so they work towards one common target and either may do more
    // than its half.
    const auto cycles = [&] { return counts_.wires_replaced + counts_.wires_closed; };
    unsigned seq = 0;
    auto next_op = clock_type::now();
    for (;;) {
        // Read once per pass, so that the exit test, the choice of operation and the pacing below
        // agree even if the time runs out in between.
        const bool over = time_over_;
        if (over && cycles() >= wire_target_)
            break;
        input_t& in = *mine[v.below(sources_per_wire_thread)];
        // Behind the schedule of wire cycles: every other operation is one on the root; catching
        // up at the end: all of them.
        const bool behind = double(cycles()) < double(wire_target_) * elapsed_fraction();
        // In a normal pass, of twenty values two touch the root, three start an event, one ends
        // it, one resets a buffer and thirteen write data. With a target of 5,000 at half time,
        // 2,000 cycles are behind the 2,500 due, and the coin toss then raises the share of root
        // operations.
        const unsigned op = over || (behind && v.flag()) ? v.below(2) : v.below(20);
        if (op <= 1) {
            // 0: open (replacing the wire of the source, if any); 1: close, or open when closed.
            std::lock_guard lock(root_mutex_);
            // Read before connecting, since that puts a new wire into the control, and under the
            // root lock, so that a rebuild cannot take the wire away between this test and its
            // use.
            const bool had = in.ctl.wire() != nullptr;
            if (op == 1 && had) {
                in.ctl.close();
                ++counts_.wires_closed;
            } else if (input_.connect_wire(&in.ctl, in.source.source())) {
                ++counts_.wires_opened;
                if (had)
                    ++counts_.wires_replaced;
            } else {
                ++counts_.opens_declined;
            }
        } else if (op <= 4) {
            start_event(in.source, ++seq, v.flag(), 0x3, input_queue_size);
            ++counts_.events_started;
        } else if (op == 5) {
            if (end_event(in.source))
                ++counts_.events_ended;
        } else if (op == 6) {
            // Made outside the fast call, like the buffer in start_event.
            const kuw::dataqueue_t fresh(input_queue_size);
            const unsigned signal = 1 + v.below(2);
            const bool reset = kuw::fastcall([&] {
                if (!in.source.evtsource()->event_open())
                    return false;
                in.source.evtsource()->buffer_reset(signal, kuw::tsd_time(), fresh);
                return true;
            }) != 0;
            if (reset)
                ++counts_.resets;
        } else {
            write_datum(in.source, v);
        }
        if (!over)
            ++counts_.wire_ops_in_time;
        // About 1 kHz: one operation a millisecond, none skipped to catch up with the clock.
        next_op = std::max(next_op + std::chrono::milliseconds(1), clock_type::now() - std::chrono::milliseconds(1));
        if (!over)
            std::this_thread::sleep_until(next_op);
    }
}

void run_t::cycle_loop()
{
    values_t v(options_.seed ^ 0xc1c1e000);
    // One source serves all the short-lived agents in turn, so every pass must leave it without an
    // open event.
    chaos_source_t source("validate/cycle");
    kuw::root_ctl_t input;
    kuw::wire_ctl_t ctl;
    unsigned seq = 0;
    for (;;) {
        const std::uint64_t done = counts_.agent_cycles;
        // Leaves only when the time is over and the target is reached, so a slow run goes on past
        // its length until the cycles are done.
        if (done >= agent_target_ && time_over_)
            break;
        // Spreads the cycles over the run. With a target of 500, a third of the time allows about
        // 166.7: after 166 cycles another one starts, after 167 the loop naps. Once the time is
        // over there is no more waiting.
        if (!time_over_ && double(done) >= double(agent_target_) * elapsed_fraction()) {
            nap(std::chrono::milliseconds(2));
            continue;
        }
        // This thread is the only caller of these roots' callbacks.
        const std::uint32_t keys = v.below(4) == 0 ? v.below(2) : v.below(max_cycle_keys + 1);
        check_consumer_t consumer(keys);
        auto agent = std::make_unique<keyglow_plg::keyglow_t>(&host_->domain(), consumer.cookie(), keys);
        input.connect(agent->cookie());
        // std::max keeps below() from dividing by zero for an agent without keys. Key 1 is then
        // named although it does not exist, which exercises the range check too.
        agent->set_note_for_key(1 + v.below(std::max(keys, 1u)), 61, true);
        // Channel 1 here is channel 0 in the status bytes 0x90 and 0x80 sent below.
        agent->set_channel_color(1, 1 + v.below(3));
        if (input.connect_wire(&ctl, source.source()))
            ++counts_.cycle_wires;
        start_event(source, ++seq, v.flag(), 0x1, 16);
        kuw::fastcall([&] {
            write_midi(source, {0x90, 60, 100});
            write_midi(source, {0x80, 60, 0});
        });
        // Together with the next toss this gives four teardown orders: the event ended before or
        // after the wire goes, and the wire closed by itself or through the root.
        if (v.flag())
            end_event(source);
        if (v.flag()) {
            input.close(); // rootclose: the agent destroys its wires
            ++counts_.cycle_rootcloses;
        } else {
            ctl.close();
        }
        // Does nothing if the event was ended above; otherwise it ends after the wire has gone,
        // before the next pass starts another.
        end_event(source);
        // Destroyed before the counts are taken, as in retire_agent, and while the consumer still
        // exists.
        agent.reset();
        add_counts(consumer);
        ++counts_.agent_cycles;
    }
}

void run_t::quiesce()
{
    // Runs after the joins, so no thread can start an event again behind this loop. The events end
    // while their wires are still open.
    for (const std::unique_ptr<input_t>& in : inputs_)
        if (end_event(in->source))
            ++counts_.events_ended;
    std::lock_guard lock(root_mutex_);
    for (const std::unique_ptr<input_t>& in : inputs_)
        if (in->ctl.wire()) {
            // These closes count as wire cycles as well, adding at most one for each of the six
            // inputs.
            in->ctl.close();
            ++counts_.wires_closed;
        }
}

// Needs the load threads joined and the old wires closed: it uses gen_ and input_ without a lock,
// and output from another wire would blur the comparison.
void run_t::final_check()
{
    keyglow_plg::keyglow_t& agent = *gen_.agent;
    check_consumer_t& consumer = *gen_.consumer;
    std::mt19937_64 rng(options_.seed ^ 0xf17a1000);
    // Built for the last agent's key count, since the rebuilds change it.
    const known_state_t s = make_known_state(keys_, rng);

    chaos_source_t source("validate/final");
    kuw::wire_ctl_t ctl;
    if (!input_.connect_wire(&ctl, source.source())) {
        fail("final check: the agent declined the final wire");
        return;
    }
    // The load may have left any setting behind, so everything the expected matrix depends on is
    // set explicitly, starting with the overall enable.
    agent.set_enable(true);
    agent.set_midi_prio(s.midi_prio);
    agent.set_direct_notes_prio(s.direct_notes_prio);
    agent.set_direct_keys_prio(s.direct_keys_prio);
    for (std::uint32_t k = 1; k <= s.keys; ++k) {
        agent.set_note_for_key(k, s.key_note[k - 1], false);
        agent.set_key(k, s.key_colour[k - 1]);
    }
    for (std::uint32_t n = 0; n < s.note_colour.size(); ++n)
        agent.set_note(n, s.note_colour[n]);
    for (std::uint32_t ch = 1; ch <= 16; ++ch)
        agent.set_channel_color(ch, s.channel_colour[ch]);
    for (const auto& [colour, e] : s.enables) {
        agent.set_enable_midi_for_color(colour, e.midi);
        agent.set_enable_direct_notes_for_color(colour, e.direct_notes);
        agent.set_enable_direct_keys_for_color(colour, e.direct_keys);
    }
    // Every note and channel pair that a decoded note on can leave sounding: bytes 0 to 255,
    // channels 1 to 16. One event per channel, delivered whole by its end.
    for (unsigned ch = 0; ch < 16; ++ch) {
        // The queue holds 256 entries, exactly the 256 note offs of one channel, all written
        // before the event ends in the same fast call.
        start_event(source, 0xfe00 + ch, true, 0x1, 256);
        kuw::fastcall([&] {
            for (unsigned b = 0; b < 256; ++b)
                write_midi(source, {std::uint8_t(0x80 | ch), std::uint8_t(b), 0});
            source.evtsource()->event_end(kuw::tsd_time());
        });
    }
    agent.set_transpose(s.transpose); // rebuilds both derived maps and refreshes this wire

    // Taken after all the setup, so that the difference below counts the chord's output alone.
    const std::uint64_t blobs_before = consumer.counts().blobs;
    // Differs from the sequence numbers 0xfe00 to 0xfe0f of the release events, so the output for
    // the chord can be told from theirs.
    constexpr unsigned chord_seq = 0xc0de;
    start_event(source, chord_seq, true, 0x1, 16);
    kuw::fastcall([&] {
        for (const known_state_t::chord_note_t& n : s.chord)
            write_midi(source, {std::uint8_t(0x90 | n.channel), n.number, 0x64});
        source.evtsource()->event_end(kuw::tsd_time());
    });
    // Read before the wire is closed, so that nothing sent because of the close can enter the
    // comparison.
    const check_consumer_t::latest_t latest = consumer.latest();
    const std::uint64_t chord_blobs = consumer.counts().blobs - blobs_before;
    const std::vector<std::uint8_t> expected = expected_matrix(s, true);
    ctl.close();

    std::fprintf(out_, "final check: %u keys, transposition %d, priorities midi %u, direct notes %u, direct keys %u, "
                       "a chord of %zu notes: %llu blob(s)\n",
                 s.keys, s.transpose, s.midi_prio, s.direct_notes_prio, s.direct_keys_prio, s.chord.size(),
                 static_cast<unsigned long long>(chord_blobs));
    // Two digits a key, without separators: 0, 15 and 255 give "000fff". The cell has room for
    // both digits and the terminating zero.
    const auto hex = [](const std::vector<std::uint8_t>& m) {
        std::string text;
        for (std::uint8_t b : m) {
            char cell[4];
            std::snprintf(cell, sizeof cell, "%02x", b);
            text += cell;
        }
        return text;
    };
    // Checked before the bytes, so that silence is reported as such and not as a wrong matrix. The
    // sequence number also rules out a late blob of an earlier event.
    if (chord_blobs == 0 || !latest.any || latest.seq != chord_seq) {
        fail("final check: the chord sent no blob");
        return;
    }
    // Compares length and content. The known state is chosen so that the chord changes the matrix;
    // an agent that ignored the chord would fail here.
    if (latest.bytes != expected) {
        fail("final check: the matrix differs from the known state's\n  expected " + hex(expected) + "\n  received " +
             hex(latest.bytes));
        return;
    }
    std::fprintf(out_, "final check: the matrix matches the known state: %s\n", hex(expected).c_str());
}

int run_t::run()
{
    // Read before the host exists, to match the second reading after it is destroyed: whatever the
    // host itself holds in between cancels out.
    const std::int64_t blocks_before = kuc::nb_stats().blocks_in_use;
    std::fprintf(out_, "validate: %u s, seed %llu\n", seconds_, static_cast<unsigned long long>(options_.seed));
    std::fflush(out_);
    {
        khost::threaded_options_t host_options;
        host_options.log_file = nullptr;
        host_options.log_capacity = 256 * 1024;
        khost::threaded_host_t host(host_options);
        host_ = &host;
        host.start();
        for (unsigned t = 0; t < wire_thread_count; ++t)
            for (unsigned s = 0; s < sources_per_wire_thread; ++s)
                inputs_.push_back(std::make_unique<input_t>("validate/" + std::to_string(t) + "." + std::to_string(s)));
        {
            values_t v(options_.seed);
            std::lock_guard lock(root_mutex_);
            build_agent(1 + v.below(max_main_keys));
        }

        // Set before the first thread starts, because the loops compute their schedule from it.
        started_ = clock_type::now();
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < setter_thread_count; ++i)
            threads.emplace_back([this, i] { setter_loop(i); });
        for (unsigned i = 0; i < wire_thread_count; ++i)
            threads.emplace_back([this, i] { wire_loop(i); });
        threads.emplace_back([this] { rebuild_loop(); });
        threads.emplace_back([this] { cycle_loop(); });

        std::this_thread::sleep_until(started_ + std::chrono::seconds(seconds_));
        {
            // The flag is atomic, but it is set under the mutex so that it cannot change between
            // nap's test and its wait; the notification would then be missed and the nap last its
            // full length.
            std::lock_guard lock(stop_mutex_);
            time_over_ = true;
        }
        stop_cv_.notify_all();
        // Can take longer than the set time, because the wire and cycle loops go on until their
        // targets are reached.
        for (std::thread& t : threads)
            t.join();
        const double ran = std::chrono::duration<double>(clock_type::now() - started_).count();
        std::fprintf(out_, "load: %.1f s (%.1f s catching up on the cycles)\n", ran, std::max(0.0, ran - seconds_));
        // Only operations before the end count, divided by threads and seconds: 60,000 in 30
        // seconds with two threads give 1,000.
        std::fprintf(out_, "wire threads: %.0f operations a second each (1,000 asked)\n",
                     double(counts_.wire_ops_in_time) / (double(wire_thread_count) * double(seconds_)));

        quiesce();
        final_check();
        // Comes before the report also because it adds the last consumer's counts to the totals.
        retire_agent();
        input_.connect(kuw::cookie_t()); // lets go of the agent's weak-reference block
        // The sources shut down in their destructors, so they go while the host is still running.
        inputs_.clear();
        host.stop();
        host_ = nullptr;
    }
    // Called outside the block, after the host's destructor. It can add failures itself, so the
    // result is formed after it.
    report(blocks_before, kuc::nb_stats().blocks_in_use);
    return failures_.empty() ? 0 : 1;
}

void run_t::report(std::int64_t blocks_before, std::int64_t blocks_after)
{
    const auto n = [](const counter_t& c) { return static_cast<unsigned long long>(c.load()); };
    std::uint64_t setter_total = 0;
    for (const counter_t& c : counts_.setters)
        setter_total += c;
    std::fprintf(out_, "setter calls: %llu\n", static_cast<unsigned long long>(setter_total));
    for (const kg_agent::setting_t& setting : kg_agent::settings)
        std::fprintf(out_, "  %-34.*s %llu\n", int(setting.name.size()), setting.name.data(),
                     n(counts_.setters[std::size_t(setting.id)]));
    std::fprintf(out_, "wire open/close cycles: %llu (target %llu): %llu opened, %llu replaced, %llu closed, %llu "
                       "declined\n",
                 n(counts_.wires_replaced) + n(counts_.wires_closed), static_cast<unsigned long long>(wire_target_),
                 n(counts_.wires_opened), n(counts_.wires_replaced), n(counts_.wires_closed), n(counts_.opens_declined));
    std::fprintf(out_, "input events: %llu started, %llu ended, %llu buffer resets\n", n(counts_.events_started),
                 n(counts_.events_ended), n(counts_.resets));
    std::uint64_t data_total = 0;
    for (const counter_t& c : counts_.data)
        data_total += c;
    std::fprintf(out_, "input data: %llu\n", static_cast<unsigned long long>(data_total));
    for (unsigned i = 0; i < datum_kind_count; ++i)
        std::fprintf(out_, "  %-34s %llu\n", datum_names[i], n(counts_.data[i]));
    std::fprintf(out_, "agent rebuilds under load: %llu\n", n(counts_.rebuilds));
    std::fprintf(out_, "agent open/close cycles: %llu (target %llu), %llu with a wire, %llu closed through the root\n",
                 n(counts_.agent_cycles), static_cast<unsigned long long>(agent_target_), n(counts_.cycle_wires),
                 n(counts_.cycle_rootcloses));
    std::fprintf(out_, "output events: %llu; blobs received: %llu; bad data: %llu\n", n(counts_.out_events),
                 n(counts_.blobs), n(counts_.bad_data));
    std::fprintf(out_, "non-blocking blocks in use: %lld before, %lld after\n", static_cast<long long>(blocks_before),
                 static_cast<long long>(blocks_after));

    if (counts_.bad_data != 0)
        fail("a consumer received data that were not a blob of the agent's key count");
    if (counts_.opens_declined != 0)
        fail("the agent declined " + std::to_string(counts_.opens_declined) + " wires");
    if (counts_.cycle_wires != counts_.agent_cycles)
        fail("short-lived agents declined " + std::to_string(counts_.agent_cycles - counts_.cycle_wires) + " wires");
    if (counts_.agent_cycles < agent_target_)
        fail("fewer agent open/close cycles than the target");
    if (counts_.wires_replaced + counts_.wires_closed < wire_target_)
        fail("fewer wire open/close cycles than the target");
    if (blocks_after != blocks_before)
        fail("non-blocking blocks in use changed from " + std::to_string(blocks_before) + " to " +
             std::to_string(blocks_after));
    for (const std::string& f : failures_)
        std::fprintf(out_, "FAILED: %s\n", f.c_str());
    std::fprintf(out_, "validate: %s\n", failures_.empty() ? "passed" : "FAILED");
    std::fflush(out_);
}

} // namespace

// The run stays on the caller's thread while a second thread watches the clock. A run of 30
// seconds gets 240 before it counts as hung.
int run_validation(const options_t& options, std::FILE* out)
{
    // A run that does not finish in four times its length and two minutes more is a hang.
    const auto deadline = clock_type::now() + std::chrono::seconds(4ull * std::max(1u, options.seconds) + 120);
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        // The predicate also covers a run that finishes before the watchdog begins to wait: it
        // then returns at once, although the notification has passed.
        if (!cv.wait_until(lock, deadline, [&] { return finished; })) {
            std::fprintf(out, "FAILED: the run hangs (not finished in time)\nvalidate: FAILED\n");
            std::fflush(out);
            // Leaves without destructors or exit handlers, since threads that hang could not be
            // joined; this is why the output is flushed first.
            std::_Exit(1);
        }
    });
    run_t run(options, out);
    const int status = run.run();
    {
        std::lock_guard lock(m);
        finished = true;
    }
    cv.notify_all();
    // Must happen before returning, because the watchdog uses the mutex, the condition variable
    // and the flag of this stack frame.
    watchdog.join();
    return status;
}

} // namespace kg_validate
