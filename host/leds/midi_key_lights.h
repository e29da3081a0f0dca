// Key lights over MIDI: the LED output for keyboards and pad controllers with lights in their
// keys, which take light commands as notes.
//
// For each key whose light changes, the device sends its key's note (MIDI note lowest_note +
// key - 1) on the output's channel: a note on with the velocity of the key's colour code (the
// palette's, palette.h) when it lights, a note off (velocity 0) when it goes dark; nothing for
// keys whose light stays as it was, nor for keys past MIDI note 127. Brightness and fades do not
// apply: on such keyboards the velocity picks the colour.
//
// kg_leds::midi_sender_t is the MIDI output port it writes to (the program gives one over
// RtMidi); encode_key_lights builds the messages (pure; tested alone). Thread: the device and
// its sender are for one thread at a time (the output's thread).
#pragma once

#include "host/leds/led_output.h"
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
