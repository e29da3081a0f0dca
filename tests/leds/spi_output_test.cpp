// The SPI output's transfer plan: a frame that fits goes whole; a larger one of a clocked chip
// in transfers of the device's limit, of a one-wire chip not at all; and spidev's limit as its
// module parameter tells it.
#include "host/leds/spi_output.h"

#include <gtest/gtest.h>

namespace kg_leds {
namespace {

TEST(spi_output, plans_transfers_within_the_devices_limit)
{
    struct case_t {
        strip_type_t type;
        std::size_t frame, limit;
        std::optional<std::size_t> transfer;
    };
    const case_t cases[] = {
        {strip_type_t::ws2812, 4096, 4096, 4096},
        {strip_type_t::ws2812, 4097, 4096, std::nullopt},
        {strip_type_t::sk6812_rgbw, 5000, 4096, std::nullopt},
        {strip_type_t::apa102, 100, 4096, 100},
        {strip_type_t::apa102, 10000, 4096, 4096},
        {strip_type_t::sk9822, 4097, 4096, 4096},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(spi_transfer_size(c.type, c.frame, c.limit), c.transfer)
            << strip_type_name(c.type) << ", " << c.frame << " bytes, limit " << c.limit;
}

TEST(spi_output, reads_spidevs_limit_or_takes_its_default)
{
    EXPECT_EQ(spidev_bufsiz("4096\n"), 4096u);
    EXPECT_EQ(spidev_bufsiz("65536"), 65536u);
    for (const char* text : {"", "\n", "0\n", "-1\n", "lots\n", "12x\n"})
        EXPECT_EQ(spidev_bufsiz(text), spidev_default_bufsiz) << text;
}

} // namespace
} // namespace kg_leds
