// MIDI ports: input for `keyglow-host live`, output for the key lights of `--out midi:PORT`.
//
// scan_input_ports and scan_output_ports ask every MIDI system that RtMidi was built with
// (ALSA, JACK) for its input or output ports, and tell why each system that does not work here
// is unavailable. select_input_port and select_output_port pick a port by number or name.
// kg_live::midi_input_t opens one input port and, until it is destroyed, hands every message
// that arrives to a midi_inbox_t from the [MIDI input thread], without locking or allocating
// there; system exclusive, timing and active sensing messages are left out.
// kg_live::midi_output_t opens one output port for a [sink thread], or the MIDI output's
// (midi_out.h), to send to. None of
// these writes to the terminal, and none touches standard error: RtMidi's reports come through
// its error callback and only feed the reasons of midi_port_error, the warnings of its
// constructors (made before a callback can be set) are dropped from std::cerr, and the MIDI
// systems' libraries (JACK, ALSA) have their own message handlers set to drop theirs; nothing
// here crashes or hangs where there is no MIDI system or no port.
//
// Thread: set-up code on the [consumer thread]; it allocates and throws. The inbox's producer
// side runs on the [MIDI input thread]; an output's send on a [sink thread], or the [MIDI output
// thread].
#pragma once

#include "host/leds/midi_key_lights.h"
#include "host/session/midi_inbox.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace kg_live {

// No MIDI system, no such port, or a port that cannot be opened. what() is ready to show;
// no_system() tells the first apart.
class midi_port_error : public std::runtime_error {
public:
    explicit midi_port_error(const std::string& what, bool no_system = false)
        : std::runtime_error(what), no_system_(no_system)
    {
    }
    bool no_system() const noexcept { return no_system_; }

private:
    bool no_system_;
};

struct midi_port_t {
    int api = 0;        // the RtMidi::Api of its system
    std::string system; // the system's name, e.g. "ALSA"
    unsigned index = 0; // the port's number within its system
    std::string name;
};

struct port_scan_t {
    std::vector<midi_port_t> ports;       // every system's ports, system by system
    std::vector<std::string> unavailable; // per system that does not work: "NAME: reason"
    bool any_system = false;              // whether some system works, even without ports
    std::vector<std::string> systems;     // every system tried, in order, working or not
};

// The input, or output, ports of every MIDI system. Never throw for a system that does not
// work. The reasons say what a player can act on where RtMidi's words are a guess ("no JACK
// server running", "no ALSA sequencer"); the systems are named "ALSA" and "JACK".
port_scan_t scan_input_ports();
port_scan_t scan_output_ports();

// The input ports of every MIDI system, looked at again and again (a port watch's looks): each
// system is opened once, at construction, and asked for its ports at every scan, which is
// cheap; a JACK server that starts later is found at the next scan (a system that cannot be
// opened at all at construction, such as a machine without an ALSA sequencer, stays so).
// Contract: scan as scan_input_ports. Thread: one thread at a time.
class input_scanner_t {
public:
    input_scanner_t();
    ~input_scanner_t();
    input_scanner_t(const input_scanner_t&) = delete;
    input_scanner_t& operator=(const input_scanner_t&) = delete;

    port_scan_t scan();

private:
    struct system_t;
    std::vector<std::unique_ptr<system_t>> systems_;
};

// Returns: the port that selector names in scan: the first port when selector is empty; the
// port at that position of scan.ports (from 0) when selector is a number; otherwise the port
// of that exact name, or the only port whose name contains selector. Throws midi_port_error
// when there is no MIDI system, no port, or no such port (the text says which, and whether an
// input or an output port).
midi_port_t select_input_port(const port_scan_t& scan, const std::string& selector);
midi_port_t select_output_port(const port_scan_t& scan, const std::string& selector);

// An open input port, as live input holds it. Thread: as midi_input_t.
class open_input_t {
public:
    virtual ~open_input_t() = default;
    // Effects: closes the port (the destructor does too); no message is pushed once it
    // returns; the counters below stay.
    virtual void close() noexcept = 0;
    // Returns: errors that the MIDI system reported; note ons (of velocity 1 or more) and the
    // channels of the channel messages (bit c - 1: channel c) that arrived. [any thread]
    virtual std::uint64_t errors() const noexcept = 0;
    virtual std::uint64_t notes() const noexcept = 0;
    virtual std::uint16_t channels() const noexcept = 0;
    // Returns: when the first channel message arrived (CLOCK_MONOTONIC nanoseconds); 0 before.
    // [any thread]
    virtual std::int64_t first_ns() const noexcept = 0;
};

// Contract: from construction to destruction, every short message (see midi_inbox.h) that
// arrives at the port is pushed into inbox, which must outlive this object. Thread: construct
// and destroy on one thread (the [consumer thread], or the [port watch thread]: port_watch.h);
// the pushes run on the [MIDI input thread].
class midi_input_t final : public open_input_t {
public:
    // Effects: opens port. Throws midi_port_error when it cannot.
    midi_input_t(const midi_port_t& port, kg_session::midi_inbox_t& inbox);
    // Effects: close().
    ~midi_input_t() override;

    void close() noexcept override;

    midi_input_t(const midi_input_t&) = delete;
    midi_input_t& operator=(const midi_input_t&) = delete;

    // Returns: errors that the MIDI system reported while the port was open. [any thread]
    std::uint64_t errors() const noexcept override;
    std::uint64_t notes() const noexcept override;
    std::uint16_t channels() const noexcept override;
    std::int64_t first_ns() const noexcept override;

    // The MIDI system's reports, from RtMidi's error callback. [any thread]
    struct errors_t;
    // What the port's callback hands over and counts. [MIDI input thread], read from any.
    struct arrivals_t;

private:
    std::unique_ptr<errors_t> errors_;
    std::unique_ptr<arrivals_t> arrivals_;
    std::unique_ptr<RtMidiIn> in_;
};

// Contract: an open output port from construction to destruction. Thread: construct and
// destroy on the [consumer thread]; send on one thread at a time (a [sink thread], or the [MIDI
// output thread]).
class midi_output_t final : public kg_leds::midi_sender_t {
public:
    // Effects: opens port, from a port of ours named for role ("keyglow-host key lights").
    // Throws midi_port_error when it cannot.
    explicit midi_output_t(const midi_port_t& port, const std::string& role = "key lights");
    ~midi_output_t() override;

    // Effects: sends message. Returns: empty when the MIDI system took it, otherwise its report.
    std::string send(std::span<const std::uint8_t> message) override;

private:
    std::unique_ptr<midi_input_t::errors_t> errors_;
    std::unique_ptr<RtMidiOut> out_;
};

} // namespace kg_live
