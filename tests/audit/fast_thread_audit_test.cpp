// The fast-thread audit: no allocation, no lock, no sleep and no blocking call on the fast
// thread, on the framework's paths, in steady state.
//
// Each run builds an agent with its host side (audit_host.h), warms it up (keys mapped, colours
// set, every key once lit, every setting used once, then the run's own loop for a while) and
// then counts, with call_audit.h, what the fast thread calls while it takes 10,000 MIDI note
// messages through the agent: their clock ticks, the event pump and iterator, the log lines into
// the fast thread's non-blocking logger, the refreshes and blobs, a new input event every 1,000
// messages, and settings, both inline on the fast thread and from another thread through fast
// calls.
//
// What is asserted and what is reported:
//   - The framework-only agent (probe_agent.h: the agent core and a wire that logs and sends as
//     the key-lighting wire does, without standard containers) must make none of the counted
//     calls, on the manual host (the driver is the fast thread) and on the threaded host (its
//     real fast thread, with its own logger and its idle waits). These are the framework's
//     paths: pump, iterator, queues, blobs, log messages, fast calls, ticks.
//   - The key-lighting agent keeps its lighting state in standard containers on the standard
//     allocator, as its design says; a note on appends a list node. Its run asserts no lock,
//     sleep or blocking call, and prints (does not assert) its allocations per message.
//   - A table checks first that the audit does see each kind of call, in this build.
#include "host/runtime/khost_logger.h"
#include "host/runtime/khost_manual.h"
#include "host/runtime/khost_threaded.h"
#include "kucross/kuc_log.h"
#include "kuw/kuw_tsd.h"
#include "plg_keyglow/src/keyglow.h"
#include "tests/audit/audit_host.h"
#include "tests/audit/call_audit.h"
#include "tests/audit/probe_agent.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kgaudit::call_t;

constexpr unsigned keys = 88;
constexpr std::size_t warm_up_messages = 2'000;
constexpr std::size_t measured_messages = 10'000;
constexpr std::size_t event_every = 1'000;   // a new input event after this many messages
constexpr std::size_t setting_every = 50;    // an inline setting after this many messages
constexpr unsigned setting_kinds = 6;         // settings of the key-lighting agent, in turn
constexpr unsigned setting_cycle = 264;       // lcm(setting_kinds, keys): every setting of every key

// ---- the agents under audit -------------------------------------------------------------

// An agent and its one setting, whichever agent it is. Construction and destruction are
// [host callback thread]; setting is [any thread].
class audited_t {
public:
    virtual ~audited_t() = default;
    virtual kuw::cookie_t cookie() = 0;
    // Effects: the agent's n-th setting change (a fast call).
    virtual void setting(unsigned n) = 0;
};

// Key k is mapped to note 21 + k (MIDI note 20 + k); channel n gets colour ((n - 1) mod 3) + 1.
class keyglow_audited_t final : public audited_t {
public:
    keyglow_audited_t(kuw::clockdomain_ctl_t& domain, const kuw::cookie_t& output) : agent_(&domain, output, keys)
    {
        for (unsigned key = 1; key <= keys; ++key)
            agent_.set_note_for_key(key, 21 + key, key == keys);
        for (unsigned channel = 1; channel <= 16; ++channel)
            agent_.set_channel_color(channel, (channel - 1) % 3 + 1);
    }

    kuw::cookie_t cookie() override { return agent_.cookie(); }

    void setting(unsigned n) override
    {
        const unsigned key = n % keys + 1;
        const bool odd_round = (n / setting_kinds) % 2 != 0;
        switch (n % setting_kinds) {
        case 0:
            agent_.set_key(key, odd_round ? 0 : 2);
            break;
        case 1:
            agent_.set_channel_color(n % 16 + 1, (n / setting_kinds) % 3 + 1);
            break;
        case 2:
            agent_.set_enable_direct_keys_for_color(2, odd_round);
            break;
        case 3:
            agent_.set_midi_prio(odd_round ? 2 : 1);
            break;
        case 4:
            agent_.set_note(21 + key, odd_round ? 0 : 3);
            break;
        default:
            agent_.set_enable(!odd_round);
            break;
        }
    }

private:
    keyglow_plg::keyglow_t agent_;
};

class probe_audited_t final : public audited_t {
public:
    probe_audited_t(kuw::clockdomain_ctl_t& domain, const kuw::cookie_t& output) : agent_(&domain, output) {}
    kuw::cookie_t cookie() override { return agent_.cookie(); }
    void setting(unsigned) override { agent_.touch(); }
    std::uint64_t processed() const { return agent_.processed(); }

private:
    kgaudit::probe_agent_t agent_;
};

// ---- the messages -------------------------------------------------------------------------

// Message i: a note on (i even) or the note off after it (i odd), walking over keys and channels.
struct message_t {
    std::uint8_t status;
    std::uint8_t note;
    std::uint8_t velocity;
};

message_t message(std::size_t i)
{
    const std::size_t step = i / 2;
    const auto note = static_cast<std::uint8_t>(20 + step % keys + 1);
    const auto channel = static_cast<std::uint8_t>(step % 16);
    return i % 2 == 0 ? message_t{static_cast<std::uint8_t>(0x90 | channel), note, 100}
                      : message_t{static_cast<std::uint8_t>(0x80 | channel), note, 0};
}

// ---- a run on the manual host ---------------------------------------------------------------

struct run_t {
    kgaudit::snapshot_t counts;
    std::uint64_t processed = 0;       // data the probe agent's wires took (probe runs only)
    std::uint64_t blobs = 0;           // blobs the consumer saw in the measured loop
    std::uint64_t remote_settings = 0; // the other thread's settings that the measured loop served
    std::uint64_t inline_settings = 0;
};

using make_agent_t = std::function<std::unique_ptr<audited_t>(kuw::clockdomain_ctl_t&, const kuw::cookie_t&)>;

// The driver of a manual host is its fast thread: the measured section runs on this thread,
// around the measured loop only.
run_t run_on_manual_host(const make_agent_t& make_agent)
{
    run_t run;
    khost::manual_host_t host;
    khost::nb_logger_t logger(nullptr);
    logger.start(&host);
    kuc::logger_t* const previous_logger = kuc::set_thread_logger(&logger);
    {
        kgaudit::consumer_t consumer;
        kgaudit::input_t input(256);
        std::unique_ptr<audited_t> agent = make_agent(host.domain(), consumer.cookie());
        input.connect(agent->cookie());
        std::uint64_t now = 0;
        input.start_event(now);

        // Every key once lit, every setting once used.
        for (std::size_t i = 0; i < 2 * keys; ++i) {
            const message_t m = message(i);
            input.write_midi(now += 10, m.status, m.note, m.velocity);
            host.tick(now);
        }
        for (unsigned n = 0; n < setting_cycle; ++n)
            agent->setting(n);

        std::size_t next = 2 * keys; // even: the loops below start with a note on
        unsigned inline_setting = 0;
        auto drive = [&](std::size_t count) {
            for (std::size_t end = next + count; next < end; ++next) {
                const message_t m = message(next);
                input.write_midi(now += 10, m.status, m.note, m.velocity);
                if (next % setting_every == setting_every / 2) {
                    agent->setting(inline_setting++);
                    ++run.inline_settings;
                }
                host.tick(now); // also serves the other thread's setting, when one waits
                if (next % event_every == event_every - 1) {
                    input.end_event(now);
                    input.start_event(now);
                }
            }
        };

        // The helper is the only other thread that makes fast calls, one at a time. It counts a
        // setting as begun before the call and as done once the call has returned.
        std::atomic<bool> stop{false};
        std::atomic<bool> helper_done{false};
        std::atomic<std::uint64_t> remote_begun{0};
        std::atomic<std::uint64_t> remote_done{0};
        std::thread helper([&] {
            for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                remote_begun.fetch_add(1);
                agent->setting(n);
                remote_done.fetch_add(1);
            }
            helper_done.store(true, std::memory_order_release);
        });
        // Effects: waits until done() holds, for a minute at most. Returns: whether it holds.
        auto wait_until = [](auto done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            return done();
        };

        drive(warm_up_messages);
        // The measured loop starts with one of the helper's settings waiting, so that its first
        // tick serves it however the helper is scheduled.
        const bool one_waits = wait_until([&] { return host.has_pending(); });
        const std::uint64_t first_remote = remote_begun.load(); // the number of the waiting one
        run.inline_settings = 0;
        const std::uint64_t blobs_before = consumer.blobs();
        kgaudit::reset();
        {
            kgaudit::measured_section_t section;
            drive(measured_messages);
        }
        run.counts = kgaudit::snapshot();
        run.blobs = consumer.blobs() - blobs_before;
        // Nothing serves fast calls again until the helper is stopped below: the settings done
        // by then, from the waiting one on, were served in the measured loop.
        wait_until([&] { return remote_done.load() >= first_remote; });
        const std::uint64_t remote_served = remote_done.load();
        run.remote_settings = one_waits && remote_served >= first_remote ? remote_served + 1 - first_remote : 0;

        stop.store(true);
        while (!helper_done.load(std::memory_order_acquire))
            host.poll();
        helper.join();
        if (auto* probe = dynamic_cast<probe_audited_t*>(agent.get()))
            run.processed = probe->processed();
    }
    kuc::set_thread_logger(previous_logger);
    logger.stop();
    return run;
}

// ---- the audit sees what it counts --------------------------------------------------------

// Called through volatile pointers, so that the compiler cannot leave the calls out.
void* (*volatile call_malloc)(std::size_t) = &malloc;
void* (*volatile call_calloc)(std::size_t, std::size_t) = &calloc;
void* (*volatile call_realloc)(void*, std::size_t) = &realloc;
void (*volatile call_free)(void*) = &free;
int (*volatile call_posix_memalign)(void**, std::size_t, std::size_t) = &posix_memalign;
void* (*volatile call_aligned_alloc)(std::size_t, std::size_t) = &aligned_alloc;

struct sighting_case_t {
    const char* name;
    call_t counted;            // the function that the case calls
    call_t counted_by_hooks;   // what the sanitizer hooks count it as
    void (*make_the_call)();
};
void PrintTo(const sighting_case_t& c, std::ostream* os) { *os << c.name; }

const sighting_case_t sighting_cases[] = {
    {"malloc", call_t::malloc_, call_t::malloc_, [] { call_free(call_malloc(24)); }},
    {"operator_new", call_t::malloc_, call_t::malloc_, [] {
         static std::list<int> nodes; // a container node, as the lighting state makes them
         nodes.push_back(1);
         nodes.pop_back();
     }},
    {"calloc", call_t::calloc_, call_t::malloc_, [] { call_free(call_calloc(3, 8)); }},
    {"realloc", call_t::realloc_, call_t::malloc_, [] { call_free(call_realloc(nullptr, 40)); }},
    {"free", call_t::free_, call_t::free_, [] {
         const bool measured = kgaudit::measured();
         kgaudit::end_measured();
         void* p = call_malloc(24);
         if (measured)
             kgaudit::begin_measured();
         call_free(p);
     }},
    {"posix_memalign", call_t::posix_memalign_, call_t::posix_memalign_, [] {
         void* p = nullptr;
         if (call_posix_memalign(&p, 64, 64) == 0)
             call_free(p);
     }},
    {"aligned_alloc", call_t::aligned_alloc_, call_t::aligned_alloc_, [] { call_free(call_aligned_alloc(64, 128)); }},
    {"mutex_lock", call_t::pthread_mutex_lock_, call_t::pthread_mutex_lock_, [] {
         static std::mutex mutex;
         std::lock_guard lock(mutex);
     }},
    {"sem_wait", call_t::sem_wait_, call_t::sem_wait_, [] {
         sem_t semaphore;
         sem_init(&semaphore, 0, 1);
         sem_wait(&semaphore);
         sem_destroy(&semaphore);
     }},
    {"sleep_for", call_t::nanosleep_, call_t::nanosleep_, [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
    {"clock_nanosleep", call_t::clock_nanosleep_, call_t::clock_nanosleep_, [] {
         const timespec shortest{0, 1000};
         clock_nanosleep(CLOCK_MONOTONIC, 0, &shortest, nullptr);
     }},
};

class AuditSighting : public ::testing::TestWithParam<sighting_case_t> {};

TEST_P(AuditSighting, CountsTheCallInsideAMeasuredSectionOnly)
{
    const sighting_case_t& c = GetParam();
    const call_t expected = kgaudit::counted_by_sanitizer_hooks() ? c.counted_by_hooks : c.counted;

    kgaudit::reset();
    c.make_the_call(); // outside a section: not counted
    EXPECT_EQ(kgaudit::snapshot()[expected], 0u);
    {
        kgaudit::measured_section_t section;
        c.make_the_call();
    }
    EXPECT_GE(kgaudit::snapshot()[expected], 1u) << kgaudit::snapshot().describe();

    // Another thread's calls do not count in this thread's section (the thread is made before the
    // section, since making it allocates here).
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!go.load())
            std::this_thread::yield();
        c.make_the_call();
        done.store(true);
    });
    kgaudit::reset();
    {
        kgaudit::measured_section_t section;
        go.store(true);
        while (!done.load())
            std::this_thread::yield();
    }
    other.join();
    EXPECT_EQ(kgaudit::snapshot()[expected], 0u) << kgaudit::snapshot().describe();
}

INSTANTIATE_TEST_SUITE_P(EachCall, AuditSighting, ::testing::ValuesIn(sighting_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the audits -----------------------------------------------------------------------------

TEST(FastThreadAudit, FrameworkPathsOnTheManualHostMakeNoCountedCall)
{
    const run_t run = run_on_manual_host([](kuw::clockdomain_ctl_t& domain, const kuw::cookie_t& output) {
        return std::make_unique<probe_audited_t>(domain, output);
    });
    EXPECT_EQ(run.counts.total(), 0u) << "calls on the fast thread:\n" << run.counts.describe();
    // The loop did what it is meant to audit.
    EXPECT_GE(run.processed, warm_up_messages + measured_messages);
    EXPECT_GE(run.blobs, measured_messages);
    EXPECT_GT(run.remote_settings, 0u);
    EXPECT_EQ(run.inline_settings, measured_messages / setting_every);
}

TEST(FastThreadAudit, KeyLightingAgentOnTheManualHostLocksAndSleepsNeverAndReportsItsContainers)
{
    const run_t run = run_on_manual_host([](kuw::clockdomain_ctl_t& domain, const kuw::cookie_t& output) {
        return std::make_unique<keyglow_audited_t>(domain, output);
    });
    for (call_t blocking : {call_t::pthread_mutex_lock_, call_t::sem_wait_, call_t::nanosleep_, call_t::clock_nanosleep_})
        EXPECT_EQ(run.counts[blocking], 0u) << kgaudit::name_of(blocking) << "\n" << run.counts.describe();
    // The framework's own system allocations would be slab refills of the non-blocking allocator
    // (aligned_alloc); the containers use operator new, that is malloc.
    EXPECT_EQ(run.counts[call_t::aligned_alloc_], 0u) << run.counts.describe();
    EXPECT_GE(run.blobs, measured_messages / 4);
    EXPECT_GT(run.remote_settings, 0u);

    const double messages = static_cast<double>(measured_messages);
    std::printf("[ audit    ] key-lighting agent on the fast thread, %zu MIDI messages (%zu note ons, %zu note "
                "offs), %llu inline and %llu remote settings, %llu blobs:\n%s"
                "[ audit    ] per message: %.3f allocations, %.3f releases (the lighting state's containers; "
                "counted by %s)\n",
                measured_messages, measured_messages / 2, measured_messages / 2,
                static_cast<unsigned long long>(run.inline_settings),
                static_cast<unsigned long long>(run.remote_settings), static_cast<unsigned long long>(run.blobs),
                run.counts.describe().c_str(), static_cast<double>(run.counts[call_t::malloc_]) / messages,
                static_cast<double>(run.counts[call_t::free_]) / messages,
                kgaudit::counted_by_sanitizer_hooks() ? "the sanitizer's allocation hooks" : "malloc and free");
}

TEST(FastThreadAudit, FrameworkPathsOnTheThreadedHostsFastThreadMakeNoCountedCall)
{
    khost::threaded_host_t host({.period_us = 1000, .log_file = nullptr});
    host.start();
    kgaudit::snapshot_t counts;
    std::uint64_t processed = 0;
    std::uint64_t remote_settings = 0;
    {
        kgaudit::consumer_t consumer;
        kgaudit::input_t input(4096);
        probe_audited_t agent(host.domain(), consumer.cookie());
        input.connect(agent.cookie());
        kuw::fastcall([&] { input.start_event(kuw::tsd_time()); });

        std::size_t next = 0;
        // Writes count messages, 50 a millisecond, from this thread through fast calls, and waits
        // until the agent has taken them all.
        auto feed = [&](std::size_t count) {
            const std::size_t end = next + count;
            while (next < end) {
                kuw::fastcall([&] {
                    for (std::size_t batch_end = std::min(end, next + 50); next < batch_end; ++next) {
                        const message_t m = message(next);
                        input.write_midi(kuw::tsd_time(), m.status, m.note, m.velocity);
                        if (next % event_every == event_every - 1) {
                            input.end_event(kuw::tsd_time());
                            input.start_event(kuw::tsd_time());
                        }
                    }
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (agent.processed() < end && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> remote{0};
        std::vector<std::thread> helpers;
        for (int h = 0; h < 2; ++h)
            helpers.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) {
                    agent.setting(0);
                    remote.fetch_add(1, std::memory_order_relaxed);
                }
            });

        feed(warm_up_messages);
        const std::uint64_t remote_before = remote.load();
        kgaudit::reset();
        kuw::fastcall([] { kgaudit::begin_measured(); });
        feed(measured_messages);
        kuw::fastcall([] { kgaudit::end_measured(); });
        counts = kgaudit::snapshot();
        remote_settings = remote.load() - remote_before;
        processed = agent.processed();

        stop.store(true);
        for (std::thread& t : helpers)
            t.join();
    }
    host.stop();
    EXPECT_EQ(counts.total(), 0u) << "calls on the fast thread:\n" << counts.describe();
    EXPECT_EQ(processed, warm_up_messages + measured_messages);
    EXPECT_GT(remote_settings, 0u);
}

} // namespace
