// Keyboards that come and go, on MIDI systems of the test's making: a port waited for and
// opened when it appears, one that goes away releasing the keys it left down and opened again
// when it comes back, the first port that appears taken (never one of ours), the wait said
// once, the errors of the first look, and a failure on the watch's thread that must not end
// the program.
#include "host/live/port_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kg_live {
namespace {

using namespace std::chrono_literals;

// MIDI systems whose ports the test adds and removes. An open port pushes what the test plays
// into the inbox, as a MIDI input thread would; removing a port leaves an open one dead (as a
// keyboard switched off does), and the watch sees it gone at its next look.
// Thread: the test's and the watch's, under the mutex.
class test_ports_t final : public input_ports_t {
public:
    struct state_t {
        std::mutex mutex;
        std::condition_variable changed;
        bool any_system = true;
        std::vector<std::string> names; // the ports there now
        unsigned opened = 0, open = 0;   // ports opened so far, and open now
        std::string last_opened;
        kg_session::midi_inbox_t* inbox = nullptr; // of the open port
    };

    explicit test_ports_t(state_t& state) : state_(state) {}

    port_scan_t scan() override
    {
        const std::lock_guard lock(state_.mutex);
        port_scan_t scan;
        scan.any_system = state_.any_system;
        scan.systems = {"TEST"};
        if (!scan.any_system)
            scan.unavailable = {"TEST: switched off"};
        for (unsigned i = 0; i < state_.names.size(); ++i)
            scan.ports.push_back({0, "TEST", i, state_.names[i]});
        return scan;
    }

    class input_t final : public open_input_t {
    public:
        explicit input_t(state_t& state) : state_(state) {}
        ~input_t() override { close(); }
        void close() noexcept override
        {
            const std::lock_guard lock(state_.mutex);
            if (closed_)
                return;
            closed_ = true;
            --state_.open;
            state_.inbox = nullptr;
            state_.changed.notify_all();
        }
        std::uint64_t errors() const noexcept override { return 0; }
        std::uint64_t notes() const noexcept override { return 2; }
        std::uint16_t channels() const noexcept override { return 0x0003; } // channels 1 and 2
        std::int64_t first_ns() const noexcept override { return 1000; }

    private:
        state_t& state_;
        bool closed_ = false;
    };

    std::unique_ptr<open_input_t> open(const midi_port_t& port, kg_session::midi_inbox_t& inbox) override
    {
        const std::lock_guard lock(state_.mutex);
        if (std::find(state_.names.begin(), state_.names.end(), port.name) == state_.names.end())
            throw midi_port_error("cannot open the TEST port '" + port.name + "': it is gone");
        ++state_.opened;
        ++state_.open;
        state_.last_opened = port.name;
        state_.inbox = &inbox;
        state_.changed.notify_all();
        return std::make_unique<input_t>(state_);
    }

private:
    state_t& state_;
};

class port_watch_run : public ::testing::Test {
protected:
    port_watch_run() : inbox_(64) {}

    std::unique_ptr<port_watch_t> make(const std::string& selector)
    {
        return std::make_unique<port_watch_t>(
            selector, inbox_,
            [this](const std::string& message) {
                const std::lock_guard lock(state_.mutex);
                said_.push_back(message);
                state_.changed.notify_all();
            },
            std::make_unique<test_ports_t>(state_), 5ms);
    }
    void set_ports(std::vector<std::string> names)
    {
        const std::lock_guard lock(state_.mutex);
        state_.names = std::move(names);
    }
    // Returns: whether what became true within 10 s.
    bool wait_for(const std::function<bool()>& what)
    {
        std::unique_lock lock(state_.mutex);
        return state_.changed.wait_for(lock, 10s, what);
    }
    std::vector<std::string> said()
    {
        const std::lock_guard lock(state_.mutex);
        return said_;
    }
    std::vector<std::vector<std::uint8_t>> taken()
    {
        std::vector<std::vector<std::uint8_t>> out;
        kg_session::midi_message_t m;
        while (inbox_.pop(m))
            out.emplace_back(m.bytes, m.bytes + m.size);
        return out;
    }

    test_ports_t::state_t state_;
    kg_session::midi_inbox_t inbox_;
    std::vector<std::string> said_; // under state_.mutex
};

TEST_F(port_watch_run, waits_for_a_port_saying_so_once_and_opens_it_when_it_appears)
{
    set_ports({"Other:out"});
    const std::unique_ptr<port_watch_t> watch = make("Piano");
    watch->start();
    EXPECT_FALSE(watch->connected());
    std::this_thread::sleep_for(30ms); // a few looks: still one message
    set_ports({"Other:out", "Piano:out"});
    ASSERT_TRUE(wait_for([&] { return state_.open == 1; }));
    EXPECT_TRUE(wait_for([&] { return said_.size() == 2; }));
    EXPECT_EQ(said(), (std::vector<std::string>{"waiting for a MIDI input port named 'Piano' (Ctrl-C stops)",
                                                "'Piano:out' (TEST) is here"}));
    EXPECT_TRUE(watch->connected());
    EXPECT_EQ(watch->port_label(), "'Piano:out' (TEST)");
    watch->stop();
    EXPECT_EQ(state_.open, 0u);
    EXPECT_FALSE(watch->connected());
}

TEST_F(port_watch_run, releases_every_key_of_a_port_that_goes_and_opens_it_again_when_it_comes_back)
{
    set_ports({"Piano:out"});
    const std::unique_ptr<port_watch_t> watch = make("Piano");
    watch->start();
    EXPECT_TRUE(watch->connected());
    EXPECT_TRUE(said().empty()); // there at the start: the run says which port it plays
    set_ports({});
    ASSERT_TRUE(wait_for([&] { return state_.open == 0 && !said_.empty(); }));
    EXPECT_EQ(said(), (std::vector<std::string>{
                          "'Piano:out' (TEST) is gone: every key released; waiting for it to come back (Ctrl-C stops)"}));
    // Reset All Controllers (the pedal up) and All Notes Off, on the two channels it played.
    EXPECT_EQ(taken(), (std::vector<std::vector<std::uint8_t>>{
                           {0xB0, 121, 0}, {0xB0, 123, 0}, {0xB1, 121, 0}, {0xB1, 123, 0}}));
    EXPECT_EQ(watch->losses(), 1u);
    set_ports({"Piano:out"});
    ASSERT_TRUE(wait_for([&] { return state_.open == 1 && said_.size() == 2; }));
    EXPECT_EQ(said().back(), "'Piano:out' (TEST) is back");
    EXPECT_EQ(state_.opened, 2u);
    EXPECT_EQ(watch->notes(), 4u); // two a port opened
    watch->stop();
}

TEST_F(port_watch_run, takes_the_first_port_that_appears_and_then_waits_for_that_one)
{
    set_ports({"keyglow-host:keyglow-host key lights"}); // our own: never taken
    const std::unique_ptr<port_watch_t> watch = make("");
    watch->start();
    set_ports({"keyglow-host:keyglow-host key lights", "Pads:out", "Piano:out"});
    ASSERT_TRUE(wait_for([&] { return state_.open == 1; }));
    EXPECT_EQ(state_.last_opened, "Pads:out");
    set_ports({"Piano:out"});
    ASSERT_TRUE(wait_for([&] { return state_.open == 0; }));
    std::this_thread::sleep_for(30ms); // a few looks: the other port is not taken instead
    EXPECT_EQ(state_.opened, 1u);
    set_ports({"Piano:out", "Pads:out"});
    ASSERT_TRUE(wait_for([&] { return state_.open == 1 && state_.opened == 2; }));
    EXPECT_EQ(state_.last_opened, "Pads:out");
    EXPECT_EQ(said().front(), "waiting for a MIDI input port (Ctrl-C stops)");
    watch->stop();
}

TEST_F(port_watch_run, refuses_at_the_start_no_midi_system_and_a_name_of_several_ports)
{
    {
        const std::lock_guard lock(state_.mutex);
        state_.any_system = false;
    }
    try {
        make("")->start();
        ADD_FAILURE() << "started without a MIDI system";
    } catch (const midi_port_error& e) {
        EXPECT_TRUE(e.no_system());
        EXPECT_EQ(std::string(e.what()), "no MIDI system is available (TEST: switched off)");
    }
    {
        const std::lock_guard lock(state_.mutex);
        state_.any_system = true;
    }
    set_ports({"Piano:one", "Piano:two"});
    try {
        make("Piano")->start();
        ADD_FAILURE() << "started on a name of two ports";
    } catch (const midi_port_error& e) {
        EXPECT_FALSE(e.no_system());
        EXPECT_EQ(std::string(e.what()), "'Piano' names several MIDI input ports: 'Piano:one'; 'Piano:two'");
    }
    EXPECT_EQ(state_.opened, 0u);
}

TEST_F(port_watch_run, survives_a_say_that_throws_on_its_thread_saying_so_once_and_goes_on_watching)
{
    set_ports({"Piano:out"});
    const std::unique_ptr<port_watch_t> watch = std::make_unique<port_watch_t>(
        "Piano", inbox_,
        [this](const std::string& message) {
            if (message.find("is gone") != std::string::npos)
                throw std::runtime_error("the terminal closed");
            const std::lock_guard lock(state_.mutex);
            said_.push_back(message);
            state_.changed.notify_all();
        },
        std::make_unique<test_ports_t>(state_), 5ms);
    watch->start();
    for (unsigned loss = 1; loss <= 2; ++loss) {
        set_ports({});
        ASSERT_TRUE(wait_for([&] { return state_.open == 0; })) << "loss " << loss;
        set_ports({"Piano:out"});
        ASSERT_TRUE(wait_for([&] { return state_.open == 1 && state_.opened == loss + 1; })) << "loss " << loss;
    }
    ASSERT_TRUE(wait_for([&] { return said_.size() == 3; })) << testing::PrintToString(said());
    EXPECT_EQ(said(), (std::vector<std::string>{
                          "the MIDI input port watch failed: the terminal closed; it goes on watching (Ctrl-C stops)",
                          "'Piano:out' (TEST) is back", "'Piano:out' (TEST) is back"}));
    EXPECT_EQ(watch->losses(), 2u);
    watch->stop();
}

TEST_F(port_watch_run, stops_at_once_while_it_waits)
{
    const std::unique_ptr<port_watch_t> slow = std::make_unique<port_watch_t>(
        "Piano", inbox_, [](const std::string&) {}, std::make_unique<test_ports_t>(state_), 1h);
    slow->start();
    slow->stop(); // a wait of an hour between looks would hang the test
    EXPECT_FALSE(slow->connected());
}

} // namespace
} // namespace kg_live
