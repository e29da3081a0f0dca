// Key lights over MIDI: the LED output for keyboards and pad controllers with lights in their
// keys, which take light commands as notes.
//
// For each key whose light changes, the device sends its key's note (MIDI note lowest_note +
// key - 1) on the output's channel: a note on with the velocity of the key's colour code (the
// palette's, palette.h) when it lights, a note off (velocity 0) when it goes dark; nothing for
// keys whose light stays as it was, nor for keys past MIDI note 127. Brightness and fades do not
// apply: on such keyboards the velocity picks the colour.
//
// kg_leds::midi_sender_t is the MIDI output port it writes to, and midi_out_ports_t what opens
// one by its number or name (the program gives them over RtMidi); encode_key_lights builds the
// messages (pure; tested alone); midi_key_lights_scheme is the kind's row of the table of
// outputs (output_scheme.h): midi:PORT. Thread: the device and its sender are for one thread at
// a time (the [sink thread]); opening a port is set-up code.
#pragma once

#include "host/leds/led_output.h"
#include "host/leds/output_scheme.h"
#include "host/colour/palette.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kg_leds {

// Contract: an open MIDI output port. Thread: one at a time.
class midi_sender_t {
public:
    virtual ~midi_sender_t() = default;
    // Effects: sends one MIDI message. Returns: empty when sent, otherwise why not.
    virtual std::string send(std::span<const std::uint8_t> message) = 0;
};

// Contract: the MIDI output ports of the program, for key lights. Thread: set-up code.
class midi_out_ports_t {
public:
    virtual ~midi_out_ports_t() = default;
    // Returns: the port that selector names (its number or name), open. Throws
    // output_setup_error saying why not (status 1 where there is no MIDI system).
    virtual std::unique_ptr<midi_sender_t> open(const std::string& selector) = 0;
};

// The address of a midi: output.
struct midi_key_lights_address_t final : output_address_t {
    std::string port; // a port's number or name, as `live --port` takes it
};

// midi:PORT. Its factory opens the port through the context's midi_ports; it throws
// output_setup_error, naming the output, when it cannot (status 1 where there is no MIDI
// system, and where the program has no MIDI ports).
extern const output_scheme_t midi_key_lights_scheme;

// Effects: appends to out the 3-byte messages that take the lights from the codes previous
// to the codes current (one a key, key 1 first; of one size), on channel (1 to 16), key k
// playing MIDI note lowest_note + k - 1.
void encode_key_lights(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                       const kg_colour::palette_t& palette, unsigned channel, unsigned lowest_note,
                       std::vector<std::uint8_t>& out);

// Returns: the device of a midi: output of keys keys that writes to port.
std::unique_ptr<led_device_t> make_key_lights_device(std::unique_ptr<midi_sender_t> port, std::size_t keys,
                                                     const kg_colour::palette_t& palette, unsigned channel,
                                                     unsigned lowest_note);

} // namespace kg_leds
