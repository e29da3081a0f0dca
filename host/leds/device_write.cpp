#include "host/leds/device_write.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kg_leds {
namespace {

// Effects: blocks SIGPIPE on the calling thread, once a thread: a write to a FIFO without a
// reader then fails with EPIPE (the signal stays pending on the thread, which never takes it).
void block_sigpipe() noexcept
{
    static thread_local const bool blocked = [] {
        sigset_t pipe{};
        ::sigemptyset(&pipe);
        ::sigaddset(&pipe, SIGPIPE);
        return ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
    }();
    (void)blocked;
}

} // namespace

device_write_t::device_write_t() noexcept : cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

device_write_t::~device_write_t()
{
    if (cancel_fd_ >= 0)
        ::close(cancel_fd_);
}

void device_write_t::cancel() noexcept
{
    if (cancel_fd_ >= 0)
        ::eventfd_write(cancel_fd_, 1); // fails only when already cancelled past counting
}

std::string device_write_t::write(int fd, std::span<const std::uint8_t> bytes, std::size_t piece,
                                  std::string_view device)
{
    block_sigpipe();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return std::strerror(errno);
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready[2] = {{fd, POLLOUT, 0}, {cancel_fd_, POLLIN, 0}};
        const int polled = left > 0 ? ::poll(ready, cancel_fd_ >= 0 ? 2 : 1, int(left)) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return std::strerror(errno);
        if (polled == 0)
            return "the " + std::string(device) + " took no data for a second";
        if (ready[1].revents & POLLIN)
            return "given up while the " + std::string(device) + " took no data";
    }
    return {};
}

} // namespace kg_leds
