// What `keyglow-host live --list` prints: the MIDI ports under a heading for the inputs and one
// for the outputs, each port with the number that --port, --midi-out and --out midi:PORT take,
// and under each heading, for every MIDI system that found no port, why ("JACK: no JACK server
// running", "ALSA: no ALSA sequencer", "JACK: no input ports").
//
// Pure function of two scans (midi_port.h): [any thread], allocates.
#pragma once

#include "host/live/midi_port.h"

#include <string>

namespace kg_live {

// Returns: the listing, lines ending in '\n'.
std::string port_listing(const port_scan_t& inputs, const port_scan_t& outputs);

} // namespace kg_live
