/*
 * Evaluates the power curve once for each of the 256 channel values, rounding to the nearest
 * integer.
 */
#include "host/leds/gamma_table.h"

#include <cmath>

namespace kg_leds {

gamma_table_t make_gamma_table(double gamma) noexcept
{
    gamma_table_t table{};
    for (unsigned v = 0; v < table.size(); ++v)
        table[v] = std::uint8_t(std::lround(255 * std::pow(v / 255.0, gamma)));
    return table;
}

} // namespace kg_leds
