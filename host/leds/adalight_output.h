// LED strips on a serial port in the Adalight protocol, which common microcontroller strip
// sketches read.
//
// A frame is one message: the bytes 'A' 'd' 'a', the LED count minus one (high byte, low
// byte), a checksum (high ^ low ^ 0x55), then the R, G, B bytes of every LED. The port is set
// raw (termios: 8 data bits, no parity, no flow control) at the output's baud rate (default
// 115200).
//
// encode_adalight builds the message (pure; tested alone); make_adalight_device opens the port
// and gives the device that writes to it. A write waits for the port for at most a second, so
// a stuck or unplugged device fails the frame instead of holding the output's thread.
// Thread: the device is for one thread at a time (the output's thread); make_adalight_device
// is set-up code.
#pragma once

#include "host/leds/led_options.h"
#include "host/leds/led_output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kg_leds {

// The most LEDs the protocol's count can say.
inline constexpr std::size_t adalight_max_leds = 65536;

// Effects: message becomes the frame of pixels. Precondition: 1 to adalight_max_leds pixels.
void encode_adalight(std::span<const kg_colour::rgb_t> pixels, std::vector<std::uint8_t>& message);

// Returns: the device of an adalight: output of leds LEDs, its port open and set. Throws
// output_setup_error when the device does not open, is not a serial port (a terminal), takes
// no such settings, or leds is more than adalight_max_leds.
std::unique_ptr<led_device_t> make_adalight_device(const output_target_t& target, std::size_t leds);

} // namespace kg_leds
