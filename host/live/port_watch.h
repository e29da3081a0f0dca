// Keyboards that come and go: the MIDI input port of `keyglow-host live --port`, kept open while
// the keyboard is switched off and on.
//
// kg_live::port_watch_t looks at the MIDI systems' input ports four times a second on a thread
// of its own, the [port watch thread], and keeps the port its selector names open into the
// player's inbox:
//  - a port that is not there yet is waited for, and the wait said once; with an empty selector
//    the first input port that appears is taken (never one of this program's own ports);
//  - a port that goes away is closed, every key it left down is released (Reset All
//    Controllers, which lifts the sustain pedal, then All Notes Off, on every channel it
//    played: the player turns them into note offs, for the lights and for every output), and
//    that is said once; when a port of that name appears again it is opened again, within half
//    a second;
//  - stop ends the watch at once (within one look at the ports) and closes the port;
//  - a look that fails on the watch thread (the MIDI system's error, a say that throws) never
//    ends the program: the first such failure is said, and the watch goes on looking.
// A selector that is a name or a part of a name names the port to wait for; a number, or no
// selector, names the port first found, whose name is then the one waited for.
//
// The MIDI inbox has one producer at a time: the open port's [MIDI input thread], or, between a
// port's close and the next open, the watch thread (for the releases).
//
// kg_live::input_ports_t is how the watch sees the MIDI systems: rtmidi_input_ports gives the
// real ones (midi_port.h); tests give ports that come and go as they say.
//
// Thread: construct, start, stop and destroy on the [consumer thread]; the counters and
// port_name from [any thread]; say is called on the thread that starts (the first look) and on
// the watch thread.
#pragma once

#include "host/live/midi_port.h"
#include "host/session/midi_inbox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kg_live {

// Contract: scan never throws for a system that does not work; open throws midi_port_error
// when the port does not open. Thread: the watch's (one thread at a time).
class input_ports_t {
public:
    virtual ~input_ports_t() = default;
    virtual port_scan_t scan() = 0;
    // Effects: opens port, whose messages go into inbox until the result is destroyed.
    virtual std::unique_ptr<open_input_t> open(const midi_port_t& port, kg_session::midi_inbox_t& inbox) = 0;
};

// Returns: the MIDI systems through RtMidi (input_scanner_t, kept between looks; midi_input_t).
std::unique_ptr<input_ports_t> rtmidi_input_ports();

// Returns: whether port is one of this program's own (a key-light or sound output of ours, as
// another program's input sees it), which live input never takes.
bool is_own_port(const midi_port_t& port);

// Contract: start once, then stop once (the destructor stops too). Thread: see the file's
// comment.
class port_watch_t {
public:
    // Prints one message of the watch ("waiting for ...", "... is gone ...").
    using say_t = std::function<void(const std::string& message)>;

    // How often the watch looks at the ports.
    static constexpr std::chrono::milliseconds default_period{250};

    // Effects: a watch for the port selector names (see the file's comment), feeding inbox
    // (which outlives it), looking every period through ports.
    port_watch_t(std::string selector, kg_session::midi_inbox_t& inbox, say_t say,
                 std::unique_ptr<input_ports_t> ports = rtmidi_input_ports(),
                 std::chrono::milliseconds period = default_period);
    ~port_watch_t();

    port_watch_t(const port_watch_t&) = delete;
    port_watch_t& operator=(const port_watch_t&) = delete;

    // Effects: looks once on the caller's thread (opening the port when it is there, saying
    // that the watch waits when not), then starts the watch thread. Throws midi_port_error,
    // starting nothing, when no MIDI system works, or when the selector names several ports.
    void start();

    // Effects: ends the watch thread and closes the port; nothing is pushed into the inbox
    // once it returns. Idempotent.
    void stop();

    // Returns: whether the port is open now; the port opened last ("'NAME' (SYSTEM)"; empty
    // before one opened); how often a port was lost; note ons played; the MIDI system's errors,
    // over every port opened. [any thread]
    bool connected() const noexcept { return connected_.load(std::memory_order_acquire); }
    std::string port_label() const;
    std::uint64_t losses() const noexcept { return losses_.load(std::memory_order_relaxed); }
    std::uint64_t notes() const noexcept;
    std::uint64_t errors() const noexcept;
    // Returns: when the first channel message arrived, of any port opened (CLOCK_MONOTONIC
    // nanoseconds); 0 before. [any thread]
    std::int64_t first_ns() const noexcept;

private:
    // Effects: one look at the ports: opens the port when it appeared, closes it (releasing its
    // keys) when it went. Throws midi_port_error where start says. [watch thread, or start's]
    void look(bool first);
    // Returns: the port to open in scan, or nullptr (ambiguous is set when the selector names
    // several).
    const midi_port_t* wanted(const port_scan_t& scan, bool& ambiguous) const;
    void open(const midi_port_t& port);
    // Effects: closes the port and pushes the releases of the channels it played.
    void close(bool release);
    void thread_main();

    const std::string selector_;
    kg_session::midi_inbox_t& inbox_;
    const say_t say_;
    const std::unique_ptr<input_ports_t> ports_;
    const std::chrono::milliseconds period_;

    // The watch's own state ([port watch thread], or start's before the thread).
    std::unique_ptr<open_input_t> input_;
    std::string name_;           // the name of the port to wait for again, once one was opened
    bool said_waiting_ = false;  // the current wait was said
    bool said_ambiguous_ = false;
    bool said_failure_ = false;  // a look failed otherwise than midi_port_error, and it was said

    mutable std::mutex mutex_; // guards label_, the counters of closed ports, input_'s lifetime
    std::string label_;
    std::uint64_t closed_notes_ = 0, closed_errors_ = 0;
    std::int64_t first_ns_ = 0; // of the ports closed
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> losses_{0};

    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stopping_ = false; // under stop_mutex_
    std::thread thread_;
};

} // namespace kg_live
