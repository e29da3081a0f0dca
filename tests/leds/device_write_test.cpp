// Writing frames to a device that takes them in its own time: whole, in pieces of the
// device's size, given up at once when cancelled, and failed (not the program's end) when a
// FIFO's reader has gone.
#include "host/leds/device_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace kg_leds {
namespace {

// Returns: what device_write_t::write returns, called on a thread of its own as a [sink
// thread] calls it, so that the test's thread keeps its signal mask.
std::string written(device_write_t& write, int fd, const std::vector<std::uint8_t>& bytes, std::size_t piece)
{
    std::string result;
    std::thread([&] { result = write.write(fd, bytes, piece, "device"); }).join();
    return result;
}

TEST(device_write, writes_a_frame_whole_in_pieces_of_the_devices_size)
{
    // A packet socket keeps each write apart, as an SPI controller takes each as a transfer.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    const std::vector<std::uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    device_write_t write;
    EXPECT_EQ(written(write, fds[1], frame, 4), "");
    std::vector<std::size_t> pieces;
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[16];
    for (ssize_t n; (n = ::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        pieces.push_back(std::size_t(n));
        received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(pieces, (std::vector<std::size_t>{4, 4, 2}));
    EXPECT_EQ(received, frame);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(device_write, once_cancelled_a_frame_that_would_wait_fails_at_once_and_one_that_fits_goes)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    // The pipe full: a write would wait for its reader.
    const std::vector<std::uint8_t> chunk(4096, 7);
    while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    device_write_t write;
    write.cancel();
    EXPECT_EQ(written(write, fds[1], {1, 2, 3}, 3), "given up while the device took no data");

    // Emptied, the pipe takes a frame at once, cancelled or not.
    std::uint8_t buffer[4096];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(written(write, fds[1], {1, 2, 3}, 3), "");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(device_write, a_fifo_whose_reader_has_gone_fails_the_frame_and_the_program_goes_on)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    ::close(fds[0]);
    device_write_t write;
    EXPECT_EQ(written(write, fds[1], {1, 2, 3}, 3), std::strerror(EPIPE));
    ::close(fds[1]);
}

} // namespace
} // namespace kg_leds
