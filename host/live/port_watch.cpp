/*
 * Keeps one MIDI input open while its port comes and goes. The first look runs inside start, on
 * the caller's thread, and the later ones on the watch's own thread, one after each period; each
 * look scans, picks the wanted port and then opens, closes or reports waiting. One mutex guards
 * the open input, its label and the totals kept from closed inputs, so the counters can be read
 * from other threads; a second one guards the stop flag alone.
 */
#include "host/live/port_watch.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kg_live {
namespace {

constexpr std::uint8_t control_change = 0xB0;
constexpr std::uint8_t reset_all_controllers = 121;
constexpr std::uint8_t all_notes_off = 123;

class rtmidi_input_ports_t final : public input_ports_t {
public:
    port_scan_t scan() override
    {
        // The scanner opens every MIDI system once and is kept for later looks. start finishes its
        // look before the thread exists, so two threads never scan at once.
        if (!scanner_)
            scanner_.emplace();
        return scanner_->scan();
    }
    std::unique_ptr<open_input_t> open(const midi_port_t& port, kg_session::midi_inbox_t& inbox) override
    {
        return std::make_unique<midi_input_t>(port, inbox);
    }

private:
    std::optional<input_scanner_t> scanner_; // made at the first look
};

// Returns: scan without this program's own ports.
port_scan_t others_of(port_scan_t scan)
{
    // Erasing shifts the positions that a numeric selector counts, but each port keeps its index
    // within its system, which is what opening uses.
    std::erase_if(scan.ports, is_own_port);
    return scan;
}

// The empty check matters: all_of is true for an empty text, and an empty selector means the first
// port.
bool is_number(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::unique_ptr<input_ports_t> rtmidi_input_ports() { return std::make_unique<rtmidi_input_ports_t>(); }

// The prefix must stay equal to the client name that midi_port.cpp gives RtMidi, or the watch
// could pick a port of its own.
bool is_own_port(const midi_port_t& port) { return port.name.starts_with("keyglow-host"); }

port_watch_t::port_watch_t(std::string selector, kg_session::midi_inbox_t& inbox, say_t say,
                           std::unique_ptr<input_ports_t> ports, std::chrono::milliseconds period)
    : selector_(std::move(selector)), inbox_(inbox), say_(std::move(say)), ports_(std::move(ports)), period_(period)
{
}

port_watch_t::~port_watch_t() { stop(); }

void port_watch_t::start()
{
    // Looking before the thread starts lets midi_port_error reach the caller with no thread to
    // clean up.
    look(true);
    thread_ = std::thread([this] { thread_main(); });
}

void port_watch_t::stop()
{
    {
        const std::lock_guard lock(stop_mutex_);
        // Set under the mutex, so the change cannot fall between the thread's check of the flag
        // and its sleep, where the wake-up would be lost.
        stopping_ = true;
    }
    stop_changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Only after the join, as a look still running could open a port. A second stop finds no
    // thread and no input and does nothing.
    close(false);
}

void port_watch_t::thread_main()
{
    std::unique_lock lock(stop_mutex_);
    // wait_for returns the flag: false after a full period, which leads to a look, and true on
    // stop, which ends the loop.
    while (!stop_changed_.wait_for(lock, period_, [this] { return stopping_; })) {
        // Released during the look so that stop can set the flag meanwhile; stop then waits in
        // join until the look ends.
        lock.unlock();
        try {
            look(false);
        } catch (const midi_port_error&) {
            // Only the first look throws it; a later one waits and tries again.
        } catch (const std::exception& e) {
            // Anything else (the MIDI system's own failure, or say's) must not end the program
            // from this thread: it is said once, and the watch goes on looking.
            if (!said_failure_) {
                said_failure_ = true;
                try {
                    say_(std::string("the MIDI input port watch failed: ") + e.what() +
                         "; it goes on watching (Ctrl-C stops)");
                } catch (const std::exception&) {
                    // say itself fails: nothing is left to tell it with.
                }
            }
        }
        lock.lock();
    }
}

const midi_port_t* port_watch_t::wanted(const port_scan_t& scan, bool& ambiguous) const
{
    ambiguous = false;
    if (scan.ports.empty())
        return nullptr;
    // A name opened before is waited for by that name; so is a selector that is a name.
    const std::string& name = !name_.empty() ? name_ : selector_;
    // Once a port has been opened, only its exact name will do, even if the selector was empty or
    // a number. Before that, part of a name is enough if it fits one port: "Piano" with "Piano A"
    // and "Piano B" present gives null and ambiguous.
    if (!name_.empty() || (!selector_.empty() && !is_number(selector_))) {
        std::vector<const midi_port_t*> matches;
        for (const midi_port_t& port : scan.ports) {
            if (port.name == name)
                return &port;
            if (name_.empty() && port.name.find(name) != std::string::npos)
                matches.push_back(&port);
        }
        ambiguous = matches.size() > 1;
        return matches.size() == 1 ? matches.front() : nullptr;
    }
    if (selector_.empty())
        return &scan.ports.front();
    // Nine digits always fit unsigned long, so stoul cannot throw; a longer number is treated as
    // out of range and gives null.
    const unsigned long number = selector_.size() <= 9 ? std::stoul(selector_) : scan.ports.size();
    return number < scan.ports.size() ? &scan.ports[number] : nullptr;
}

void port_watch_t::look(bool first)
{
    const port_scan_t scan = others_of(ports_->scan());
    if (first && !scan.any_system)
        select_input_port(scan, selector_); // throws, saying why there is no MIDI system
    bool ambiguous = false;
    const midi_port_t* port = wanted(scan, ambiguous);
    if (first && ambiguous)
        select_input_port(scan, selector_); // throws, naming the ports
    if (input_) {
        const bool still_there = port && port->name == name_;
        if (still_there)
            return;
        const std::string label = port_label();
        close(true);
        losses_.fetch_add(1, std::memory_order_relaxed);
        said_waiting_ = true; // this says that the watch waits
        say_(label + " is gone: every key released; waiting for it to come back (Ctrl-C stops)");
        return;
    }
    if (port) {
        try {
            open(*port);
            said_ambiguous_ = false;
            // A port found by the very first look is opened without a word; one that turns up
            // later is announced.
            if (said_waiting_ || !first)
                say_(port_label() + (losses() ? " is back" : " is here"));
            said_waiting_ = false;
            return;
        } catch (const midi_port_error& e) {
            if (first)
                throw;
            // Gone again before it opened: the next look tries again.
            return;
        }
    }
    if (ambiguous && !said_ambiguous_) {
        said_ambiguous_ = true;
        say_("'" + selector_ + "' names several MIDI input ports; waiting for one of them to go (Ctrl-C stops)");
        return;
    }
    if (!said_waiting_) {
        said_waiting_ = true;
        if (!name_.empty())
            say_("waiting for the MIDI input port '" + name_ + "' (Ctrl-C stops)");
        else if (selector_.empty())
            say_("waiting for a MIDI input port (Ctrl-C stops)");
        else if (is_number(selector_))
            say_("waiting for MIDI input port " + selector_ + " (Ctrl-C stops)");
        else
            say_("waiting for a MIDI input port named '" + selector_ + "' (Ctrl-C stops)");
    }
}

void port_watch_t::open(const midi_port_t& port)
{
    // Opened before the lock is taken: a throw leaves the state as it was, and readers of the
    // counters do not wait for the MIDI system.
    std::unique_ptr<open_input_t> input = ports_->open(port, inbox_);
    const std::lock_guard lock(mutex_);
    input_ = std::move(input);
    name_ = port.name;
    label_ = "'" + port.name + "' (" + port.system + ")";
    connected_.store(true, std::memory_order_release);
}

void port_watch_t::close(bool release)
{
    std::uint16_t channels = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!input_)
            return;
        connected_.store(false, std::memory_order_release);
        input_->close(); // no message arrives from the port once it returns
        // Read after the close, when the counts can no longer grow. The lock is held from here
        // until the input is dropped, so a reader adds up each note once: 12 kept and 5 live
        // become 17 kept and none live.
        channels = input_->channels();
        closed_notes_ += input_->notes();
        closed_errors_ += input_->errors();
        // Stays 0 if no channel message came, so a later input can still supply the first time.
        if (first_ns_ == 0)
            first_ns_ = input_->first_ns();
        input_.reset();
    }
    if (!release)
        return;
    // The port's input thread has ended: this thread is the inbox's producer now.
    for (unsigned channel = 0; channel < 16; ++channel) {
        // Bit 0 stands for status nibble 0: a mask of 0x0005 sends to nibbles 0 and 2, with status
        // bytes 0xB0 and 0xB2. Channels that carried nothing are left alone.
        if (!(channels & 1u << channel))
            continue;
        const std::uint8_t reset[3] = {std::uint8_t(control_change | channel), reset_all_controllers, 0};
        const std::uint8_t off[3] = {std::uint8_t(control_change | channel), all_notes_off, 0};
        // The reset goes first because it lifts a held sustain pedal, which could otherwise keep
        // notes sounding after all notes off.
        inbox_.push(reset, 3);
        inbox_.push(off, 3);
    }
}

std::string port_watch_t::port_label() const
{
    const std::lock_guard lock(mutex_);
    return label_;
}

std::uint64_t port_watch_t::notes() const noexcept
{
    const std::lock_guard lock(mutex_);
    return closed_notes_ + (input_ ? input_->notes() : 0);
}

std::int64_t port_watch_t::first_ns() const noexcept
{
    const std::lock_guard lock(mutex_);
    // The kept time wins over the open input's, as it comes from an earlier one.
    return first_ns_ != 0 || !input_ ? first_ns_ : input_->first_ns();
}

std::uint64_t port_watch_t::errors() const noexcept
{
    const std::lock_guard lock(mutex_);
    return closed_errors_ + (input_ ? input_->errors() : 0);
}

} // namespace kg_live
