// live --list: the ports under a heading for the inputs and one for the outputs, numbered as
// the options take them, and why each system that found none found none.
#include "host/live/port_listing.h"

#include <gtest/gtest.h>

namespace kg_live {
namespace {

// The whole text is compared, so a change to the wording, indentation, order or last newline of
// the listing must be made here too.
TEST(port_listing, lists_the_ports_under_headings_and_says_why_a_system_found_none)
{
    // ALSA has two ports and so gets no line of its own, while JACK has none and its entry in
    // unavailable is printed as it stands. The outputs have no such entry: ALSA is known only from
    // systems, and still gets "no output ports".
    port_scan_t inputs;
    inputs.any_system = true;
    inputs.systems = {"ALSA", "JACK"};
    inputs.ports = {{2, "ALSA", 0, "Midi Through:Midi Through Port-0 14:0"}, {2, "ALSA", 1, "Piano:Piano MIDI 1 20:0"}};
    inputs.unavailable = {"JACK: no JACK server running"};
    port_scan_t outputs;
    outputs.any_system = true;
    outputs.systems = {"ALSA", "JACK"};
    outputs.ports = {{3, "JACK", 0, "synth:midi_in"}};
    EXPECT_EQ(port_listing(inputs, outputs), "MIDI input ports (live --port NUMBER or NAME):\n"
                                             "  0: 'Midi Through:Midi Through Port-0 14:0' (ALSA)\n"
                                             "  1: 'Piano:Piano MIDI 1 20:0' (ALSA)\n"
                                             "  JACK: no JACK server running\n"
                                             "MIDI output ports (--midi-out PORT, --out midi:PORT):\n"
                                             "  0: 'synth:midi_in' (JACK)\n"
                                             "  ALSA: no output ports\n");
}

// Both headings must stay when nothing is listed below them.
TEST(port_listing, without_any_port_still_names_every_system_tried)
{
    // One scan serves as both sides, so the same two reasons must appear under each heading. As
    // each system has a reason, the plain "no output ports" line must not appear.
    port_scan_t none;
    none.systems = {"ALSA", "JACK"};
    none.unavailable = {"ALSA: no ALSA sequencer", "JACK: no JACK server running"};
    EXPECT_EQ(port_listing(none, none), "MIDI input ports (live --port NUMBER or NAME):\n"
                                        "  ALSA: no ALSA sequencer\n"
                                        "  JACK: no JACK server running\n"
                                        "MIDI output ports (--midi-out PORT, --out midi:PORT):\n"
                                        "  ALSA: no ALSA sequencer\n"
                                        "  JACK: no JACK server running\n");
}

} // namespace
} // namespace kg_live
