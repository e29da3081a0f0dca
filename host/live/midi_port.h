// MIDI input ports, for `keyglow-host live`.
//
// scan_input_ports asks every MIDI system that RtMidi was built with (ALSA, JACK) for its input
// ports, and tells why each system that does not work here is unavailable. select_input_port
// picks a port by number or name. kg_live::midi_input_t opens one port and, until it is
// destroyed, hands every message that arrives to a midi_inbox_t from RtMidi's input thread,
// without locking or allocating there; system exclusive, timing and active sensing messages are
// left out. None of these writes to the terminal: RtMidi's and the MIDI systems' own warnings
// are caught (through RtMidi's error callback, and by muting standard error while a system is
// opened) and only feed the reasons of midi_port_error; nothing here crashes or hangs where
// there is no MIDI system or no port.
//
// Thread: set-up code on the program's main thread, while no other thread writes to standard
// error (it is muted meanwhile); it allocates and throws. The inbox's producer side runs on
// [RtMidi's input thread].
#pragma once

#include "host/session/midi_inbox.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class RtMidiIn;

namespace kg_live {

// No MIDI system, no such port, or a port that cannot be opened. what() is ready to show.
class midi_port_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
};

// The input ports of every MIDI system. Never throws for a system that does not work.
port_scan_t scan_input_ports();

// Returns: the port that selector names in scan: the first port when selector is empty; the
// port at that position of scan.ports (from 0) when selector is a number; otherwise the port
// of that exact name, or the only port whose name contains selector. Throws midi_port_error
// when there is no MIDI system, no port, or no such port (the text says which).
midi_port_t select_input_port(const port_scan_t& scan, const std::string& selector);

// Contract: from construction to destruction, every short message (see midi_inbox.h) that
// arrives at the port is pushed into inbox, which must outlive this object. Thread: construct
// and destroy on the main thread; the pushes run on RtMidi's input thread.
class midi_input_t {
public:
    // Effects: opens port. Throws midi_port_error when it cannot.
    midi_input_t(const midi_port_t& port, khost_play::midi_inbox_t& inbox);
    // Effects: closes the port; no message is pushed once it returns.
    ~midi_input_t();

    midi_input_t(const midi_input_t&) = delete;
    midi_input_t& operator=(const midi_input_t&) = delete;

    // Returns: errors that the MIDI system reported while the port was open. [any thread]
    std::uint64_t errors() const noexcept;

    // The MIDI system's reports, from RtMidi's error callback. [any thread]
    struct errors_t;

private:
    std::unique_ptr<errors_t> errors_;
    std::unique_ptr<RtMidiIn> in_;
};

} // namespace kg_live
