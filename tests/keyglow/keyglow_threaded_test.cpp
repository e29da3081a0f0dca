// The key-lighting agent on a threaded host. The setters are called from a thread that is not
// the fast thread and must reach it with their arguments unchanged, which the blobs show; and
// wires come and go, MIDI is pumped and settings change from several host threads at once while
// the fast thread ticks. Run under ThreadSanitizer and AddressSanitizer these show that no
// setting, refresh, tick or event races with the lighting state or reaches a wire that is going.
#include "host/runtime/khost_threaded.h"
#include "kuw/kuw_tsd.h"
#include "plg_keyglow/src/keyglow.h"
#include "tests/agent/harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kgtest::input_t;
using keyglow_plg::keyglow_t;
using matrix_t = std::vector<std::uint8_t>;

// Keys are numbered from 1, so the setter cases may use 1 to 8, and key n is byte n - 1 of a blob.
constexpr unsigned key_count = 8;

khost::threaded_options_t quiet_options()
{
    khost::threaded_options_t options;
    // 200 microseconds is a short period, so ticks keep falling between the calls a test makes.
    options.period_us = 200;
    options.log_file = nullptr;
    return options;
}

// Delivers one MIDI message to the open event at once: the event ends (which hands every datum
// to the agent before it returns) and the next one starts.
class midi_feed_t {
public:
    // Keeps a reference, so the input must outlive the feed. An event is open from construction
    // on, and the last one is still open when the feed is destroyed.
    explicit midi_feed_t(input_t& in) : in_(in) { in_.source.start(++seq_); }

    void operator()(const std::vector<std::uint8_t>& message)
    {
        const std::uint64_t now = kuw::tsd_time();
        in_.source.write(1, kgtest::blob(now, message));
        // The end time lies after the message's own time stamp, so the message falls inside the
        // event it was written to.
        in_.source.end(now + 1'000'000);
        in_.source.start(++seq_);
    }

private:
    input_t& in_;
    unsigned seq_ = 0;
};

struct setter_case_t {
    const char* name;
    std::function<void(keyglow_t&, midi_feed_t&)> act;
    // Pairs of key and colour. A key that is not listed must be 0 in the blob, so an empty list
    // demands that all keys are dark.
    std::vector<std::pair<unsigned, std::uint8_t>> expected; // lit keys
    friend void PrintTo(const setter_case_t& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest builds a new fixture for each case, so no setting, binding or held note carries over
// from one setter to the next.
class threaded_setter_test : public ::testing::TestWithParam<setter_case_t> {
protected:
    threaded_setter_test() : host(quiet_options())
    {
        // The host is started first, so the agent is built and wired while the fast thread is
        // already running.
        host.start();
        agent = std::make_unique<keyglow_t>(&host.domain(), consumer.cookie(), key_count);
        input.connect(agent->cookie());
        in = std::make_unique<input_t>("main");
        input.connect_wire(&in->ctl, in->source.source());
    }

    ~threaded_setter_test() override
    {
        // Teardown goes from the wire inwards: the input goes while the agent it feeds still
        // exists, and the agent goes while the host whose domain it was given is still running.
        in.reset();
        agent.reset();
        host.stop();
    }

    khost::threaded_host_t host;
    kgtest::consumer_root_t consumer;
    std::unique_ptr<keyglow_t> agent;
    kuw::root_ctl_t input;
    std::unique_ptr<input_t> in;
};

TEST_P(threaded_setter_test, reaches_the_fast_thread_with_its_arguments)
{
    ASSERT_FALSE(kuw::tsd_on_fast_thread());
    midi_feed_t feed(*in);

    GetParam().act(*agent, feed);

    // There is no wait here. The test relies on the blob caused by the last setter having reached
    // the consumer by the time that setter returns.
    const kgtest::output_record_t out = consumer.snapshot("main");
    ASSERT_FALSE(out.data.empty());
    matrix_t expected(key_count, 0);
    // The key must be in 1 to key_count: key 5 sets byte 4, while key 0 would wrap the unsigned
    // index and write outside the vector.
    for (auto [key, colour] : GetParam().expected)
        expected[key - 1] = colour;
    // Only the newest blob is compared, because earlier calls of the same case may have sent blobs
    // for intermediate states.
    EXPECT_EQ(out.data.back().bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    setters, threaded_setter_test,
    ::testing::Values(
        setter_case_t{"set_key", [](keyglow_t& a, midi_feed_t&) { a.set_key(5, 3); }, {{5, 3}}},
        setter_case_t{"set_note",
                      [](keyglow_t& a, midi_feed_t&) {
                          a.set_note_for_key(5, 61, true);
                          a.set_note(61, 2);
                      },
                      {{5, 2}}},
        setter_case_t{"set_transpose",
                      [](keyglow_t& a, midi_feed_t&) {
                          a.set_note_for_key(5, 58, false);
                          a.set_note_for_key(6, 59, false);
                          a.set_note_for_key(7, 64, true);
                          a.set_note(61, 2);
                          // Note 61 moved by -3 is 58, which is bound to key 5. Key 7 sits on 64,
                          // so a shift with the wrong sign would light it instead, and key 6 on 59
                          // catches a shift that is one short.
                          a.set_transpose(-3);
                      },
                      {{5, 2}}},
        setter_case_t{"set_enable",
                      [](keyglow_t& a, midi_feed_t&) {
                          a.set_key(5, 3);
                          // Disabling must itself send a blob of zeros, otherwise the newest blob
                          // would still show key 5 in colour 3.
                          a.set_enable(false);
                      },
                      {}},
        setter_case_t{"set_midi_prio",
                      [](keyglow_t& a, midi_feed_t& feed) {
                          a.set_note_for_key(5, 61, true);
                          a.set_channel_color(1, 1);
                          // A Note On for channel 1 and MIDI note 60. The agent counts notes from
                          // 1, so this is its note 61, the one bound to key 5. No Note Off
                          // follows, so the note stays held.
                          feed({0x90, 0x3C, 0x64});
                          a.set_note(61, 2);
                          // MIDI colour 1 and direct note colour 2 compete for key 5. The three
                          // priority cases agree with a scale on which the lower number wins: 3
                          // makes MIDI lose here.
                          a.set_midi_prio(3);
                      },
                      {{5, 2}}},
        setter_case_t{"set_direct_notes_prio",
                      [](keyglow_t& a, midi_feed_t&) {
                          a.set_note_for_key(5, 61, true);
                          a.set_note(61, 2);
                          a.set_key(5, 3);
                          // Direct note colour 2 and direct key colour 3 both want key 5, and
                          // moving notes to 4 must leave the key colour on top.
                          a.set_direct_notes_prio(4);
                      },
                      {{5, 3}}},
        setter_case_t{"set_direct_keys_prio",
                      [](keyglow_t& a, midi_feed_t&) {
                          a.set_note_for_key(5, 61, true);
                          a.set_note(61, 2);
                          a.set_key(5, 3);
                          a.set_direct_keys_prio(1);
                      },
                      {{5, 3}}},
        setter_case_t{"set_enable_midi_for_color",
                      [](keyglow_t& a, midi_feed_t& feed) {
                          a.set_note_for_key(5, 61, true);
                          a.set_channel_color(1, 1);
                          feed({0x90, 0x3C, 0x64});
                          a.set_note(61, 2);
                          // Takes colour 1 away from MIDI while its note is still held, so the
                          // direct note's colour 2 must show through.
                          a.set_enable_midi_for_color(1, false);
                      },
                      {{5, 2}}},
        setter_case_t{"set_channel_color",
                      [](keyglow_t& a, midi_feed_t& feed) {
                          a.set_note_for_key(5, 61, true);
                          a.set_enable_midi_for_color(7, true);
                          feed({0x92, 0x3C, 0x64});
                          // Status 0x92 is channel 3 when counted from 1. The colour arrives after
                          // the Note On and after its event has ended, so a held note must outlive
                          // the event and be recoloured.
                          a.set_channel_color(3, 7);
                      },
                      {{5, 7}}},
        setter_case_t{"set_enable_direct_keys_for_color",
                      [](keyglow_t& a, midi_feed_t&) {
                          // Here the setter under test comes first, and the set_key that follows
                          // shows its effect.
                          a.set_enable_direct_keys_for_color(4, true);
                          a.set_key(5, 4);
                      },
                      {{5, 4}}},
        setter_case_t{"set_enable_direct_notes_for_color",
                      [](keyglow_t& a, midi_feed_t&) {
                          a.set_note_for_key(5, 61, true);
                          a.set_note(61, 2);
                          a.set_key(5, 3);
                          a.set_enable_direct_notes_for_color(2, false);
                      },
                      {{5, 3}}},
        setter_case_t{"set_note_for_key",
                      [](keyglow_t& a, midi_feed_t& feed) {
                          a.set_channel_color(1, 1);
                          feed({0x90, 0x3C, 0x64});
                          // The binding is made after the Note On, so the agent must remember held
                          // notes that had no key when they arrived.
                          a.set_note_for_key(5, 61, true);
                      },
                      {{5, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// MIDI threads open their wires, pump notes and close them; a churn thread keeps making and
// closing the newest wire, which the settings thread's refreshes go to; the fast thread ticks.
TEST(keyglow_threaded, wires_midi_and_settings_from_host_threads_while_the_fast_thread_ticks)
{
    constexpr unsigned keys = 16;
    khost::threaded_host_t host(quiet_options());
    host.start();
    kgtest::consumer_root_t consumer;
    auto agent = std::make_unique<keyglow_t>(&host.domain(), consumer.cookie(), keys);
    kuw::root_ctl_t input;
    input.connect(agent->cookie());
    std::mutex callbacks; // the host runs the root callbacks one at a time

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // The path is fixed per thread, so each round opens a new wire under the same path as
            // the one just closed.
            const std::string path = "midi" + std::to_string(t);
            for (int round = 0; round < 8; ++round) {
                auto in = std::make_unique<input_t>(path);
                const auto connect = [&] {
                    // The lock covers only connecting and closing. Event starts, writes and ends
                    // run without it, so they can overlap with the other threads.
                    std::lock_guard lock(callbacks);
                    input.connect_wire(&in->ctl, in->source.source());
                };
                // Odd rounds connect the wire while the event is open and has data.
                if (round % 2 == 0)
                    connect();
                in->source.start(unsigned(round + 1));
                for (std::uint8_t n = 0; n < 12; ++n) {
                    if (round % 2 && n == 2)
                        connect();
                    const std::uint64_t now = kuw::tsd_time();
                    in->source.write(1, kgtest::blob(now, {std::uint8_t(0x90 | t), std::uint8_t(0x3C + n), 0x64}));
                    // Note Offs trail the Note Ons: n = 4 starts note 64 and stops 62. After n =
                    // 11 only notes 60 to 65 have been stopped, so 66 to 71 are still held when
                    // the event ends and the wire closes.
                    in->source.write(1, kgtest::blob(now, {std::uint8_t(0x80 | t), std::uint8_t(0x3C + n / 2), 0}));
                    std::this_thread::yield();
                }
                in->source.end(kuw::tsd_time() + 10);
                std::lock_guard lock(callbacks);
                in->ctl.close();
            }
        });
    threads.emplace_back([&] {
        for (int round = 0; round < 40; ++round) {
            auto in = std::make_unique<input_t>("newest");
            {
                std::lock_guard lock(callbacks);
                input.connect_wire(&in->ctl, in->source.source());
            }
            // Odd rounds close the wire with its event still open, and even rounds close one that
            // never had an event.
            if (round % 2)
                in->source.start(unsigned(round));
            std::this_thread::yield();
            std::lock_guard lock(callbacks);
            // The lock is declared after the input, so it is released before the input is
            // destroyed. The wire must therefore be closed here, under the lock.
            in->ctl.close();
        }
    });
    threads.emplace_back([&] {
        for (unsigned k = 0; k < 400; ++k) {
            // Keys run from 1 to 16 and notes from 61 to 72, the agent's numbers for the MIDI
            // notes 60 to 71 played above. As 16 and 12 differ, bindings keep moving: key 1 gets
            // note 61 at k = 0 and 65 at k = 16.
            agent->set_note_for_key(k % keys + 1, 61 + k % 12, k % 5 == 0);
            agent->set_channel_color(k % 2 + 1, k % 3 + 1);
            agent->set_key(k % keys + 1, k % 4);
            agent->set_note(61 + k % 7, k % 3);
            agent->set_transpose(int(k % 3) - 1);
            agent->set_enable(k % 11 != 0);
            agent->set_midi_prio(k % 4);
            agent->set_enable_direct_keys_for_color(k % 5, k % 2 == 0);
        }
    });
    // The threads use this function's locals by reference, so all must be joined before anything
    // is read or torn down.
    for (std::thread& thread : threads)
        thread.join();

    std::size_t blobs = 0;
    for (const kgtest::output_record_t& out : consumer.snapshot_all()) {
        // The agent is still alive here, so an output must have been closed by the closing of its
        // wire, not by the agent's destruction.
        EXPECT_TRUE(out.closed) << out.path;
        for (const kgtest::out_datum_t& datum : out.data) {
            EXPECT_TRUE(datum.is_blob) << out.path;
            EXPECT_EQ(datum.bytes.size(), keys) << out.path;
            ++blobs;
        }
    }
    // Without this the test would pass if no output had been made, since the loops above would
    // then check nothing.
    EXPECT_GT(blobs, 0u);

    agent.reset();
    host.stop();
}

} // namespace
