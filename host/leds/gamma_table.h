// The gamma correction of the strip outputs: a table from a channel's value to the value that
// the LED is driven with, so that the light looks as bright as the value says.
//
// An LED's light is in proportion to its drive, but the eye sees light on a curve: half the
// drive looks much brighter than half. A table for gamma g maps v (0 to 255) to
// round(255 * (v / 255)^g): 1 leaves every value as it is; 2.2 to 2.8 suits most LED strips.
// The outputs apply it after the brightness (led_output.h).
//
// Pure, [any thread]; making a table calls std::pow 256 times and allocates nothing.
#pragma once

#include "host/colour/palette.h"

#include <array>
#include <cstdint>

namespace kg_leds {

inline constexpr double min_gamma = 0.5;
inline constexpr double max_gamma = 4;

using gamma_table_t = std::array<std::uint8_t, 256>;

// Returns: the table of gamma (see the file's comment). Precondition: gamma > 0.
gamma_table_t make_gamma_table(double gamma) noexcept;

// Returns: colour with each channel through table.
inline kg_colour::rgb_t corrected(const gamma_table_t& table, kg_colour::rgb_t colour) noexcept
{
    return {table[colour.r], table[colour.g], table[colour.b]};
}

} // namespace kg_leds
