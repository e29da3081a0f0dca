// Frames written to a device that takes them in its own time (an SPI device, a serial port, a
// FIFO): a wait for room that is bounded, and that the run's end can cut short.
//
// kg_leds::device_write_t writes a frame whole to a non-blocking descriptor, in pieces of at
// most a given size (an SPI controller's transfer limit), waiting for room for a second at most
// from the start of the frame. cancel gives the write in progress, and every later one, up:
// what the device takes at once still goes out, and a write that would wait fails at once. A
// FIFO whose reader has gone fails the write (EPIPE) instead of ending the program with
// SIGPIPE: the writing thread blocks that signal.
//
// Thread: write on one thread at a time (a [sink thread]); cancel from [any thread] (the
// [consumer thread] at the run's end), also while a write waits. write allocates only the reason
// of a failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kg_leds {

// Contract: see the file's comment. Not copyable.
class device_write_t {
public:
    // How long a frame may wait for the device to take it.
    static constexpr std::chrono::milliseconds timeout{1000};

    // Effects: makes the wake-up that cancel sets (without one, cancel does nothing).
    device_write_t() noexcept;
    ~device_write_t();
    device_write_t(const device_write_t&) = delete;
    device_write_t& operator=(const device_write_t&) = delete;

    // Effects: writes bytes whole to fd (non-blocking), at most piece bytes (> 0) a write.
    // Returns: empty when all went; otherwise why not: the system's reason, "the DEVICE took no
    // data for a second", or "given up while the DEVICE took no data" once cancelled, where
    // DEVICE is device ("device", "port"). [sink thread]
    std::string write(int fd, std::span<const std::uint8_t> bytes, std::size_t piece, std::string_view device);

    // Effects: the write waiting now, and every later one, waits no more. [any thread];
    // wait-free, no allocation.
    void cancel() noexcept;

private:
    int cancel_fd_;
};

} // namespace kg_leds
