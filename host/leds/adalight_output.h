// LED strips on a serial port in the Adalight protocol, which common microcontroller strip
// sketches read.
//
// A frame is one message: the bytes 'A' 'd' 'a', the LED count minus one (high byte, low
// byte), a checksum (high ^ low ^ 0x55), then the R, G, B bytes of every LED. The port is set
// raw (termios: 8 data bits, no parity, no flow control) at the output's baud rate (default
// 115200).
//
// Most boards restart when their port opens, and the sketch greets the host with "Ada\n" once
// it runs: the first frame waits for that greeting, at most adalight_greeting_wait from the
// port's opening (a board that never greets gets its frames after that), so that the start of
// a run is not lost to the board's restart.
//
// encode_adalight builds the message (pure; tested alone); adalight_scheme is the kind's row of
// the table of outputs (output_scheme.h): adalight:DEVICE[@BAUD], and a device that opens the
// port and writes to it. A write waits for the port for at most a second, so
// a stuck or unplugged device fails the frame instead of holding the [sink thread].
// Thread: the device is for one thread at a time (the [sink thread]); the scheme's factory
// is set-up code.
#pragma once

#include "host/leds/led_output.h"
#include "host/leds/output_scheme.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kg_leds {

// The most LEDs the protocol's count can say.
inline constexpr std::size_t adalight_max_leds = 65536;

// How long after the port opened the first frame waits at most for the board's greeting: a
// board's restart and its boot loader take about a second and a half.
inline constexpr std::chrono::milliseconds adalight_greeting_wait{2000};

// Effects: message becomes the frame of pixels. Precondition: 1 to adalight_max_leds pixels.
void encode_adalight(std::span<const kg_colour::rgb_t> pixels, std::vector<std::uint8_t>& message);

// The address of an adalight: output.
struct adalight_address_t final : output_address_t {
    std::string device;     // the serial device
    unsigned baud = 115200; // one of the rates termios names
};

// adalight:DEVICE[@BAUD]. Its factory opens and sets the port; it throws output_setup_error when
// the device does not open, is not a serial port (a terminal), takes no such settings, or the
// strip has more than adalight_max_leds LEDs.
extern const output_scheme_t adalight_scheme;

} // namespace kg_leds
