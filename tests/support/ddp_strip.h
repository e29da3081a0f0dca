// An LED strip on DDP as the end-to-end tests watch it: a UDP receiver on 127.0.0.1 that a
// program under test sends its frames to (one packet a frame: the tests' strips fit in one).
//
// Thread: the test's thread.
#pragma once

#include "tests/support/udp_receiver.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kg_test {

// Returns: the --out value that sends DDP to receiver: "ddp://127.0.0.1:PORT".
std::string ddp_out(const udp_receiver_t& receiver);

// Returns: the RGB bytes of the last frame among datagrams (each a DDP packet, decode_ddp's
// checks made); empty when there is none.
std::vector<std::uint8_t> last_ddp_frame(const std::vector<datagram_t>& datagrams);

// Returns: the lit LEDs of rgb as text, "60=ff0000 64=00ff00", LED i named first_note + i (its
// key's MIDI note), so that a failure shows what differs.
std::string lit_leds(const std::vector<std::uint8_t>& rgb, unsigned first_note);

// Returns: whether the last frame to arrive at receiver was rgb before timeout.
bool wait_for_ddp_frame(const udp_receiver_t& receiver, const std::vector<std::uint8_t>& rgb,
                        std::chrono::milliseconds timeout);

} // namespace kg_test
