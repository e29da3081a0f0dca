// The song's MIDI output: channel lists, and an output on a recording port: each message sent in
// order and never before its time, only the channels asked for, every sound ended at the end,
// messages lost or refused told in the outcome, and a destructor that does not wait.
#include "host/live/midi_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kg_live {
namespace {

using namespace std::chrono_literals;

TEST(parse_midi_channels, takes_channels_and_ranges_and_refuses_the_rest)
{
    const struct {
        const char* text;
        std::uint16_t mask;
    } good[] = {
        {"1", 0x0001}, {"16", 0x8000}, {"1,3-4", 0x000D}, {" 2 , 5 ", 0x0012}, {"1-16", 0xFFFF}, {"3-3", 0x0004},
    };
    for (const auto& c : good)
        EXPECT_EQ(parse_midi_channels(c.text, "--midi-out-channels"), c.mask) << c.text;
    for (const char* bad : {"", "0", "17", "a", "1,", ",1", "-3", "2-", "1-17"}) {
        SCOPED_TRACE(bad);
        try {
            parse_midi_channels(bad, "--midi-out-channels");
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "--midi-out-channels: must be a list of MIDI channels from 1 to 16 and "
                                             "ranges (1,3-4), not '" + std::string(bad) + "'");
        }
    }
    EXPECT_THROW(parse_midi_channels("4-2", "x"), std::invalid_argument);
}

using clock_type = std::chrono::steady_clock;
const clock_type::time_point epoch = clock_type::now();

// The host clock of the tests: microseconds since the test binary started.
std::uint64_t host_now()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - epoch).count());
}

struct received_t {
    std::vector<std::uint8_t> bytes;
    std::uint64_t time = 0; // host time when sent
};

// A port that records what it is sent, and when; it refuses every message once told to.
// Thread: send on the output's thread; the rest on the test's, under the mutex.
class recording_port_t final : public kg_leds::midi_sender_t {
public:
    explicit recording_port_t(std::vector<received_t>& into, std::mutex& mutex, bool refuse = false)
        : into_(into), mutex_(mutex), refuse_(refuse)
    {
    }
    std::string send(std::span<const std::uint8_t> message) override
    {
        const std::lock_guard lock(mutex_);
        into_.push_back({{message.begin(), message.end()}, host_now()});
        return refuse_ ? "refused" : "";
    }

private:
    std::vector<received_t>& into_;
    std::mutex& mutex_;
    bool refuse_;
};

class midi_out_run : public ::testing::Test {
protected:
    std::unique_ptr<midi_out_t> make(std::uint16_t channels, std::size_t capacity = midi_out_t::default_capacity,
                                     bool refuse = false)
    {
        return std::make_unique<midi_out_t>("Synth", std::make_unique<recording_port_t>(received_, mutex_, refuse),
                                            channels, capacity);
    }
    std::vector<std::vector<std::uint8_t>> messages()
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::vector<std::uint8_t>> out;
        for (const received_t& r : received_)
            out.push_back(r.bytes);
        return out;
    }

    std::mutex mutex_;
    std::vector<received_t> received_;
};

TEST_F(midi_out_run, sends_each_message_in_order_and_not_before_its_time)
{
    const std::unique_ptr<midi_out_t> out = make(all_midi_channels);
    out->set_clock(host_now);
    out->start();
    const std::uint64_t t0 = host_now() + 20000;
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> played = {
        {t0, {0x90, 60, 100}}, {t0, {0x91, 64, 90}}, {t0 + 30000, {0x80, 60, 0}}, {t0 + 60000, {0xC1, 5}},
        {t0 + 60000, {0x81, 64, 0}}};
    std::thread fast([&] { // pushes as the feeder does, a little ahead of each time
        for (const auto& [time, bytes] : played) {
            while (host_now() + 2000 < time)
                std::this_thread::sleep_for(200us);
            out->push(time, bytes.data(), bytes.size());
        }
    });
    fast.join();
    out->finish();
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(received_.size(), played.size() + 2); // and All Notes Off on channels 1 and 2
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(received_[i].bytes, played[i].second) << i;
        EXPECT_GE(received_[i].time, played[i].first) << i;
    }
    EXPECT_EQ(received_[5].bytes, (std::vector<std::uint8_t>{0xB0, 123, 0}));
    EXPECT_EQ(received_[6].bytes, (std::vector<std::uint8_t>{0xB1, 123, 0}));
    EXPECT_EQ(out->outcome().summary, "midi-out Synth: 7 messages sent");
    EXPECT_EQ(out->outcome().status, 0);
}

TEST_F(midi_out_run, sends_only_its_channels_and_ends_every_sound_at_the_end)
{
    const std::unique_ptr<midi_out_t> out = make(parse_midi_channels("2,10", "x"));
    out->set_clock(host_now);
    out->start();
    const std::uint64_t t = host_now();
    const std::vector<std::vector<std::uint8_t>> played = {
        {0x90, 60, 100},  // channel 1: not sent
        {0x91, 62, 100},  // 2: sounding at the end
        {0x91, 64, 100},  // 2: ended by a note on of velocity 0
        {0x91, 64, 0},    //
        {0xB1, 64, 127},  // 2: the pedal down
        {0x99, 36, 100},  // 10: ended by a note off
        {0x89, 36, 64},   //
        {0xB9, 64, 127},  // 10: the pedal down, then up
        {0xB9, 64, 0},    //
        {0x93, 70, 100},  // 4: not sent
    };
    for (const std::vector<std::uint8_t>& m : played)
        out->push(t, m.data(), m.size());
    out->finish();
    const std::vector<std::vector<std::uint8_t>> want = {
        {0x91, 62, 100}, {0x91, 64, 100}, {0x91, 64, 0}, {0xB1, 64, 127}, {0x99, 36, 100}, {0x89, 36, 64},
        {0xB9, 64, 127}, {0xB9, 64, 0},
        {0x81, 62, 0},   // the end: the note still sounding,
        {0xB1, 64, 0},   // the pedal still down,
        {0xB1, 123, 0},  // All Notes Off on the channels used
        {0xB9, 123, 0},
    };
    EXPECT_EQ(messages(), want);
}

TEST_F(midi_out_run, tells_messages_lost_and_refused)
{
    {
        const std::unique_ptr<midi_out_t> out = make(all_midi_channels, 2);
        const std::uint8_t note[] = {0x90, 60, 1};
        for (int i = 0; i < 5; ++i) // before start: nothing is taken out of the ring
            out->push(0, note, 3);
        out->set_clock(host_now);
        out->start();
        out->finish();
        EXPECT_EQ(out->outcome().failure, "midi-out Synth: 3 messages lost (the output fell behind)");
        EXPECT_EQ(out->outcome().status, 1);
    }
    const std::unique_ptr<midi_out_t> out = make(all_midi_channels, 8, true);
    out->set_clock(host_now);
    out->start();
    const std::uint8_t note[] = {0x90, 60, 1};
    out->push(0, note, 3);
    out->finish(); // the note, its note off, All Notes Off
    EXPECT_EQ(out->outcome().summary, "midi-out Synth: 0 messages sent");
    EXPECT_EQ(out->outcome().failure, "midi-out Synth: 3 of 3 messages not sent (the first: refused)");
    EXPECT_EQ(out->outcome().status, 1);
}

TEST_F(midi_out_run, ends_at_once_when_destroyed_without_finish)
{
    std::unique_ptr<midi_out_t> out = make(all_midi_channels);
    out->set_clock(host_now);
    out->start();
    const std::uint8_t note[] = {0x90, 60, 1};
    out->push(host_now() + 3'600'000'000ull, note, 3); // due in an hour: a wait would hang the test
    out.reset();
    EXPECT_TRUE(messages().empty());
}

} // namespace
} // namespace kg_live
