// LED strips on an SPI controller of the machine itself (a board's SPI pins, through Linux's
// spidev driver): spi:DEVICE[@HZ], the chip type from --strip and its colour order from
// --color-order (spi_strip.h encodes the frames).
//
// The device is opened for writing and set to SPI mode 0 and the strip's rate (HZ, or the
// chip's own: spi_rates) with SPI_IOC_WR_MODE and SPI_IOC_WR_MAX_SPEED_HZ; a character device
// that refuses them is not an SPI device and is refused. Each frame goes out in write()s, one
// SPI transfer each. spidev takes at most bufsiz bytes a transfer (its module parameter,
// /sys/module/spidev/parameters/bufsiz, 4096 unless raised): a larger frame of a clocked chip
// goes in several transfers, and one of a one-wire chip, which must go in one (spi_strip.h), is
// refused at set-up, naming the limit and how to raise it. For tests, and to record what a strip
// would get, a FIFO or an empty regular file takes the frames as they are (no settings, no
// limit); a regular file with data in it is refused, so that no file is written over.
//
// A frame waits at most a second for the device (device_write.h), so a reader that stops (a
// FIFO) fails the frame instead of holding the [sink thread]; the run's end gives the wait up at
// once (cancel), and a FIFO whose reader has gone fails its frames instead of ending the program.
//
// Thread: spi_scheme's factory is set-up code; the device is for one thread at a time (a
// [sink thread]), and sends without allocating: its frame buffer is sized at set-up.
#pragma once

#include "host/leds/output_scheme.h"
#include "host/leds/spi_strip.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kg_leds {

// The address of an spi: output.
struct spi_address_t final : output_address_t {
    std::string device;
    unsigned hz = 0; // 0: the strip's own rate
};

// Where spidev tells the most bytes it takes in one transfer.
inline constexpr const char* spidev_bufsiz_path = "/sys/module/spidev/parameters/bufsiz";
// spidev's transfer limit when it does not tell.
inline constexpr std::size_t spidev_default_bufsiz = 4096;

// Returns: the bytes of each transfer that a frame of frame_bytes takes on a device that takes
// at most limit a transfer: the whole frame when it fits, limit for a clocked chip, none for a
// one-wire chip whose frame does not fit. [any thread]
std::optional<std::size_t> spi_transfer_size(strip_type_t type, std::size_t frame_bytes, std::size_t limit) noexcept;

// Returns: spidev's transfer limit from the text of its bufsiz parameter ("4096\n"), or
// spidev_default_bufsiz when it is no positive number. [any thread]
std::size_t spidev_bufsiz(std::string_view text) noexcept;

// spi:DEVICE[@HZ]. Its factory throws output_setup_error (exit status 2) when the device does not
// open, is not an SPI device (a character device that takes no SPI settings, a directory, a
// socket), is a regular file with data in it, when HZ is not a rate the strip takes, the colour
// order is not one of the strip's, or a one-wire strip's frame is larger than one transfer.
extern const output_scheme_t spi_scheme;

} // namespace kg_leds
