// What the frame sinks of a run take from a set-up besides the LED outputs' settings (which
// they take as the model holds them, setup.h) and the palette (colour_names.h): the legend.
//
// legend_of says what each colour of a set-up stands for, for the terminal view's legend and the
// piano roll's: the channels that light in it (with a name for a channel when the caller knows
// one, a track's name), the scale and the direct keys. Pure functions, [any thread].
#pragma once

#include "host/colour/palette.h"
#include "host/setup/setup.h"

#include <array>
#include <string>
#include <vector>

namespace kg_setup {

// The names of the MIDI channels (by channel, 1 to 16; index 0 unused), "" for none.
using channel_names_t = std::array<std::string, channel_count + 1>;

// Returns: the codes that setup lights, in code order, each with what lights in it: the
// channels whose notes show it (those in only_channels when it is not empty: the channels a
// piece plays), the scale, the direct keys; a source that never shows it (disabled, or of
// priority 4) is left out. Codes that nothing shows are not listed. Then, as code 0, the
// channels whose notes stay dark (of those in only_channels). E.g. {1, "ch 1 Piano"},
// {4, "ch 4, scale"}, {7, "keys"}, {0, "ch 10 Drums"}.
std::vector<kg_colour::legend_entry_t> legend_of(const setup_t& setup, const channel_names_t& names = {},
                                      const std::vector<unsigned>& only_channels = {});

} // namespace kg_setup
