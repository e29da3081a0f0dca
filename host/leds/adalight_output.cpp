/*
 * Drives an LED strip on a serial port: an address is parsed from text, the port is opened and set
 * raw, and each frame is encoded into one message and written out. The port is non-blocking, so
 * waiting happens in poll, which also watches an eventfd through which cancel ends the wait.
 * Opening the port starts a deadline for the board's greeting, but the wait itself is put off to
 * the first send, so construction does not sit through it. Encoding is kept apart from the device
 * and touches no port.
 */
#include "host/leds/adalight_output.h"

#include "host/leds/target_text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kg_leds {
namespace {

// How long a write waits for the port to take more.
constexpr int write_timeout_ms = 1000;

// Maps a plain number to the termios constant, since the two need not be equal. B0 stands for a
// rate that is not listed; both callers test for it, because termios takes B0 as an order to hang
// up the line.
speed_t speed_of(unsigned baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
    }
}

class adalight_device_t final : public led_device_t {
public:
    // Checks the LED count and the rate before opening anything, so that a bad target never
    // touches the port, whose opening may restart the board.
    adalight_device_t(const output_target_t& output, std::size_t leds)
    {
        const adalight_address_t& target = output.address_as<adalight_address_t>();
        const std::string& text = output.text;
        const std::string& device = target.device;
        if (leds > adalight_max_leds)
            throw output_setup_error(text + ": " + std::to_string(leds) + " LEDs; the protocol counts at most " +
                                     std::to_string(adalight_max_leds));
        const speed_t speed = speed_of(target.baud);
        if (speed == B0)
            throw output_setup_error(text + ": no such baud rate: " + std::to_string(target.baud));
        // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK
        // keeps the open from waiting for a carrier, and makes a full port answer EAGAIN, on which
        // the loop in send relies.
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw output_setup_error(text + ": cannot open " + device + ": " + std::strerror(errno));
        termios tty{};
        if (::tcgetattr(fd_, &tty) != 0) {
            // Saved first, as close may change errno before the message is built.
            const int error = errno;
            ::close(fd_);
            throw output_setup_error(text + ": " + device + " is not a serial port (" + std::strerror(error) +
                                     ")");
        }
        ::cfmakeraw(&tty);
        // CLOCAL ignores the modem lines, so a board that raises no carrier still works; CREAD
        // turns the receiver on, without which no greeting could be read.
        tty.c_cflag |= CLOCAL | CREAD;
        tty.c_cflag &= ~tcflag_t(CRTSCTS | CSTOPB);
        ::cfsetispeed(&tty, speed);
        ::cfsetospeed(&tty, speed);
        if (::tcsetattr(fd_, TCSANOW, &tty) != 0) {
            const int error = errno;
            ::close(fd_);
            throw output_setup_error(text + ": cannot set " + device + " to " + std::to_string(target.baud) +
                                     " baud: " + std::strerror(error));
        }
        // Counted from here, not from the first send: time spent on other set-up uses up the wait.
        greeting_deadline_ = std::chrono::steady_clock::now() + adalight_greeting_wait;
    }
    ~adalight_device_t() override
    {
        ::close(fd_);
        if (cancel_fd_ >= 0)
            ::close(cancel_fd_);
    }

    bool takes_pixels() const noexcept override { return true; }
    bool needs_refresh() const noexcept override { return false; }
    // Fixed at construction; it does not move when the greeting comes sooner.
    std::chrono::steady_clock::time_point ready_by() const noexcept override { return greeting_deadline_; }

    // Effects: a write, or the wait for the greeting, in progress, and every later one, waits
    // for the port no more.
    void cancel() noexcept override
    {
        // Nothing reads the eventfd, so it stays readable after this and each later poll returns
        // at once. That is what makes a cancel last.
        if (cancel_fd_ >= 0)
            ::eventfd_write(cancel_fd_, 1); // fails only when already cancelled past counting
    }

    // Writes the frame whole, or returns why it could not; empty text means success. The second
    // span is ignored.
    std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t>) override
    {
        if (!greeted_)
            wait_for_greeting();
        encode_adalight(pixels, message_);
        // Taken after the greeting wait, so the first frame still has its full second to write. It
        // covers the whole message and does not restart when part of it goes through.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(write_timeout_ms);
        std::size_t done = 0;
        while (done < message_.size()) {
            const ssize_t n = ::write(fd_, message_.data() + done, message_.size() - done);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            // EAGAIN, EINTR and a write of 0 bytes are no failure: they go on to the poll below.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return std::strerror(errno);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // poll skips a negative descriptor, so this also works when no eventfd could be made.
            // When a signal interrupts poll, revents stay zero and the loop tries the write again
            // under the same deadline.
            pollfd ready[2] = {{fd_, POLLOUT, 0}, {cancel_fd_, POLLIN, 0}};
            if (left.count() <= 0 || ::poll(ready, 2, int(left.count())) == 0)
                return "the port took no data for a second";
            // Tested only after a write got nowhere, so a cancelled device still sends what the
            // port takes at once.
            if (ready[1].revents & POLLIN)
                return "given up while the port took no data";
        }
        return {};
    }

private:
    // Effects: reads what the board sends until it has sent "Ada\n", the port has nothing more
    // to read, or greeting_deadline_ has passed; from then on frames go out at once.
    void wait_for_greeting()
    {
        static constexpr char greeting[] = "Ada\n";
        std::size_t matched = 0; // of the greeting, by the last bytes read
        while (matched < sizeof greeting - 1) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                greeting_deadline_ - std::chrono::steady_clock::now());
            pollfd ready[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
            const int polled = left.count() > 0 ? ::poll(ready, 2, int(left.count())) : 0;
            if (polled < 0 && errno == EINTR)
                continue;
            // A cancel wakes poll without POLLIN on the port, and so ends the wait here too.
            if (polled <= 0 || !(ready[0].revents & POLLIN))
                break; // the wait is over (or given up), or the port hung up
            char bytes[64];
            const ssize_t n = ::read(fd_, bytes, sizeof bytes);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                break;
            // Matching carries over from one read to the next, so a greeting split between reads
            // is found. After a mismatch the byte may itself start a new match: in "AdAda\n" the
            // second 'A' sets matched back to 1, and the rest brings it to 4. Falling back to 1 is
            // enough because 'A' occurs only once in the greeting.
            for (ssize_t i = 0; i < n && matched < sizeof greeting - 1; ++i)
                matched = bytes[i] == greeting[matched] ? matched + 1 : bytes[i] == greeting[0] ? 1 : 0;
        }
        // Set however the loop ended, so the wait happens at most once.
        greeted_ = true;
    }

    int fd_ = -1;
    int cancel_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // readable once cancelled; -1: none
    std::chrono::steady_clock::time_point greeting_deadline_;
    bool greeted_ = false; // or given up on: frames go out at once
    // Kept between frames so that its memory is reused.
    std::vector<std::uint8_t> message_;
};

} // namespace

void encode_adalight(std::span<const kg_colour::rgb_t> pixels, std::vector<std::uint8_t>& message)
{
    // With 300 pixels, last is 299 (0x012B): high is 0x01, low 0x2B, the checksum 0x7F, and the
    // message 906 bytes. An empty span would wrap round here, hence the precondition.
    const std::size_t last = pixels.size() - 1;
    const std::uint8_t high = std::uint8_t(last >> 8), low = std::uint8_t(last);
    message.resize(6 + 3 * pixels.size());
    message[0] = 'A';
    message[1] = 'd';
    message[2] = 'a';
    message[3] = high;
    message[4] = low;
    message[5] = std::uint8_t(high ^ low ^ 0x55);
    std::uint8_t* data = &message[6];
    for (const kg_colour::rgb_t& p : pixels) {
        *data++ = p.r;
        *data++ = p.g;
        *data++ = p.b;
    }
}

namespace {

std::shared_ptr<const output_address_t> parse_adalight(std::string_view device, std::string_view text,
                                                       std::string_view label)
{
    auto address = std::make_shared<adalight_address_t>();
    // Splits at the last '@', so a device path may hold one itself if a rate follows:
    // "/dev/a@b@9600" gives "/dev/a@b" and 9600. Without '@' the rate stays the address's default.
    if (const std::size_t at = device.rfind('@'); at != std::string_view::npos) {
        const std::string_view baud = device.substr(at + 1);
        address->baud = target_number<unsigned>(baud, 1, 4000000, label, "baud rate ");
        // The range check above lets through numbers between the listed rates, such as 100000;
        // they are refused here, while the text can still be quoted.
        if (speed_of(address->baud) == B0)
            refuse_target(label, "baud rate " + std::string(baud) +
                                     " is not one a serial port takes here (9600, 19200, 38400, 57600, 115200, "
                                     "230400, 460800, 500000, 576000, 921600, 1000000 and up to 4000000)");
        device = device.substr(0, at);
    }
    if (device.empty())
        refuse_target(label, "needs a serial device in '" + std::string(text) + "' (adalight:/dev/ttyUSB0)");
    address->device = std::string(device);
    return address;
}

std::unique_ptr<led_device_t> make_adalight(const output_target_t& target, const output_context_t& context)
{
    return std::make_unique<adalight_device_t>(target, context.leds);
}

} // namespace

// The 115200 in this text repeats the default in adalight_address_t; the two must change together.
const output_scheme_t adalight_scheme = {"adalight:", "adalight:DEVICE[@BAUD]", "serial strip (115200 baud)", true,
                                         parse_adalight, make_adalight};

} // namespace kg_leds
