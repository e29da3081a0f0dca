// The tests' own MIDI devices on a private JACK server (jack_server.h): a keyboard and an
// instrument, each a JACK client with one MIDI port, written on libjack directly.
//
// kg_test::jack_keyboard_t has an output port, which a program under test reads as its MIDI
// input (what `live --port` opens): the test queues messages, and the client writes them to the
// port at the next cycle, in order. kg_test::jack_instrument_t has an input port, which a program
// sends to (a `midi:` key-light output; a sound output): it records every message that arrives.
// Both keep every message they moved with its times (jack_message_t), tell when a program has
// connected to their port, and can close their port and open it again, as a keyboard switched
// off and on does, while the client stays.
//
// Thread: construct, destroy and call them on the test's thread. Their process callbacks run on
// [JACK's process thread]: they neither lock nor allocate; messages cross between the threads
// through rings allocated at construction, whose indices are atomics.
#pragma once

#include "tests/support/jack_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kg_test {

// One MIDI message as a test client moved it. Times are std::chrono::steady_clock's, in
// microseconds since its epoch, so that they compare with the times of anything else the test
// measures (a UDP receiver's, say).
struct jack_message_t {
    // The message's place in JACK's time: the start of the cycle in which it moved between the
    // clients, plus its offset within the cycle. An instrument would sound it then.
    std::int64_t time_us = 0;
    // When the client's process callback wrote it to its port (keyboard) or read it (instrument):
    // the message was there for the program from that moment on.
    std::int64_t seen_us = 0;
    std::vector<std::uint8_t> bytes;
};

// How long the waits below wait by default: long enough for a loaded machine and a sanitizer
// build; they return as soon as what they wait for has happened.
inline constexpr std::chrono::milliseconds jack_default_wait{10000};

class jack_port_client_t; // the JACK client behind both devices

// Contract: a JACK client named client (exactly: constructing fails when the name is taken) with
// one MIDI output port, active from construction to destruction. Throws std::runtime_error
// when the client or its port cannot be made.
class jack_keyboard_t {
public:
    jack_keyboard_t(const jack_server_t& server, const std::string& client, const std::string& port = "out");
    ~jack_keyboard_t();

    // Returns: the port's full name, "client:port", as MIDI programs list it.
    const std::string& port_name() const;
    // Returns: whether some input port was connected to this one before timeout.
    bool wait_connected(std::chrono::milliseconds timeout = jack_default_wait) const;

    // Effects: queues message (1 to 16 bytes) to be written at the next cycle, after those
    // queued before. A full queue (4096 messages) fails the test.
    void send(const std::vector<std::uint8_t>& message);
    // Returns: whether every message queued so far was written before timeout.
    bool wait_sent(std::chrono::milliseconds timeout = jack_default_wait) const;
    // Returns: the messages written so far, in order.
    std::vector<jack_message_t> sent() const;

    // Effects: removes the port (a program connected to it loses it), or makes it again under
    // the same name. Messages queued meanwhile wait for the port.
    void close_port();
    void open_port();

private:
    std::unique_ptr<jack_port_client_t> client_;
};

// Contract: a JACK client named client with one MIDI input port, active from construction to
// destruction, that records every message arriving there (up to 65536; more, or a message
// longer than 16 bytes, fails the test when received() is asked). Throws std::runtime_error
// when the client or its port cannot be made.
class jack_instrument_t {
public:
    jack_instrument_t(const jack_server_t& server, const std::string& client, const std::string& port = "in");
    ~jack_instrument_t();

    const std::string& port_name() const;
    // Returns: whether some output port was connected to this one before timeout.
    bool wait_connected(std::chrono::milliseconds timeout = jack_default_wait) const;

    // Returns: the messages received so far, in order of arrival.
    std::vector<jack_message_t> received() const;
    // Returns: whether count messages or more had arrived before timeout.
    bool wait_received(std::size_t count, std::chrono::milliseconds timeout = jack_default_wait) const;

    void close_port();
    void open_port();

private:
    std::unique_ptr<jack_port_client_t> client_;
};

} // namespace kg_test
