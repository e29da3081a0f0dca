/*
 * Drives a strip through an SPI device, or writes the same frames to a FIFO or an empty file.
 * Set-up settles colour order and rate before it opens anything, then looks at what kind of file
 * it got and works out how many bytes one write may carry. After that, send encodes into one
 * reused buffer and writes it in pieces of that size. The transfer limit comes from the kernel's
 * spidev setting, with a default when that cannot be read.
 */
#include "host/leds/spi_output.h"

#include "host/leds/device_write.h"
#include "host/leds/target_text.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kg_leds {

// Chooses the size of each write. With a limit of 4096, a frame of 3000 bytes goes whole; one of
// 5000 goes in pieces of up to 4096 on a clocked strip, whose chips wait for the clock between
// transfers. One-wire chips would take such a pause as the end of the frame, so there the result
// is empty.
std::optional<std::size_t> spi_transfer_size(strip_type_t type, std::size_t frame_bytes, std::size_t limit) noexcept
{
    if (frame_bytes <= limit)
        return frame_bytes;
    if (strip_clocked(type))
        return limit;
    return std::nullopt;
}

// Reads the setting strictly after dropping trailing newlines and spaces: "4096\n" gives 4096,
// while "", "0", "4096x" or a number too large for size_t gives the default.
std::size_t spidev_bufsiz(std::string_view text) noexcept
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0)
        return spidev_default_bufsiz;
    return value;
}

namespace {

// A file that does not open leaves the text empty, which spidev_bufsiz turns into the default.
std::size_t spidev_limit()
{
    std::ifstream file(spidev_bufsiz_path);
    std::stringstream text;
    text << file.rdbuf();
    return spidev_bufsiz(text.str());
}

class spi_device_t final : public led_device_t {
public:
    spi_device_t(const output_target_t& output, const output_context_t& context)
    {
        const spi_address_t& address = output.address_as<spi_address_t>();
        const std::string& text = output.text;
        const std::string& device = address.device;
        strip_.type = context.strip;
        try {
            strip_.order = context.colour_order.empty()
                               ? default_colour_order(context.strip)
                               : parse_colour_order(context.colour_order, context.strip, "the colour order");
        } catch (const std::invalid_argument& e) {
            throw output_setup_error(text + ": " + e.what());
        }
        const spi_rates_t rates = spi_rates(context.strip);
        // An hz of 0 means the target gave no rate; the parser accepts rates from 1, so a user
        // cannot type it.
        strip_.hz = address.hz != 0 ? address.hz : rates.default_hz;
        // The parser's range is the same for each strip type; this one depends on the chips, and
        // also covers the default rate.
        if (strip_.hz < rates.min_hz || strip_.hz > rates.max_hz)
            throw output_setup_error(text + ": " + strip_type_name(context.strip) + " chips take " +
                                     std::to_string(rates.min_hz) + " to " + std::to_string(rates.max_hz) +
                                     " Hz (default " + std::to_string(rates.default_hz) + "), not " +
                                     std::to_string(strip_.hz));

        // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of hanging
        // set-up. O_CLOEXEC keeps the descriptor out of programs started later.
        fd_ = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw output_setup_error(text + ": cannot open " + device + ": " + std::strerror(errno));
        // The destructor does not run for an object whose constructor throws, so a failed set-up
        // must close the descriptor here.
        try {
            set_up(text, device);
        } catch (...) {
            ::close(fd_);
            throw;
        }
        // Must follow set_up, which reads the device's limit_; before that it still means no
        // limit.
        const std::size_t frame_bytes = spi_frame_bytes(strip_, context.leds);
        const std::optional<std::size_t> transfer = spi_transfer_size(strip_.type, frame_bytes, limit_);
        if (!transfer) {
            ::close(fd_);
            throw output_setup_error(text + ": a frame of " + std::to_string(context.leds) + " " +
                                     strip_type_name(strip_.type) + " LEDs is " + std::to_string(frame_bytes) +
                                     " bytes, and " + device + " takes at most " + std::to_string(limit_) +
                                     " in one transfer; a one-wire strip's frame must go in one (set spidev.bufsiz=" +
                                     std::to_string(frame_bytes) + " or more on the kernel's command line)");
        }
        transfer_ = *transfer;
        frame_.reserve(frame_bytes);
    }
    ~spi_device_t() override { ::close(fd_); }

    bool takes_pixels() const noexcept override { return true; }
    bool needs_refresh() const noexcept override { return false; }

    std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t>) override
    {
        // frame_ is overwritten by each call, so the write must be done with it before the next
        // send.
        encode_spi_frame(strip_, pixels, frame_);
        return write_.write(fd_, frame_, transfer_, "device");
    }

    // Effects: a write in progress, and every later one, waits for the device no more.
    void cancel() noexcept override { write_.cancel(); }

private:
    // Effects: sets an SPI device's mode and rate and reads its transfer limit; checks that a
    // FIFO or a regular file can take the frames as they are. Throws output_setup_error.
    void set_up(const std::string& text, const std::string& device)
    {
        // Looks at the open descriptor rather than the path, so the answer is about the very file
        // that will be written.
        struct stat st{};
        if (::fstat(fd_, &st) != 0)
            throw output_setup_error(text + ": cannot look at " + device + ": " + std::strerror(errno));
        // A FIFO has no SPI mode or rate and keeps the unlimited limit_, so each frame goes to it
        // as one write.
        if (S_ISFIFO(st.st_mode))
            return;
        if (S_ISREG(st.st_mode)) {
            // The file was opened without truncating, so writing would start over its existing
            // data; refusing keeps a mistyped path from damaging a file.
            if (st.st_size != 0)
                throw output_setup_error(text + ": " + device +
                                         " is a file with data in it; an SPI device, a FIFO or an empty file takes "
                                         "the frames");
            return;
        }
        if (!S_ISCHR(st.st_mode))
            throw output_setup_error(text + ": " + device + " is not an SPI device");
        // Both ioctls take a pointer, hence the local copies. Another kind of character device,
        // such as a terminal, refuses them and is reported as no SPI device.
        std::uint8_t mode = SPI_MODE_0;
        std::uint32_t hz = strip_.hz;
        if (::ioctl(fd_, SPI_IOC_WR_MODE, &mode) != 0 || ::ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &hz) != 0)
            throw output_setup_error(text + ": " + device + " is not an SPI device (it takes no SPI mode and rate: " +
                                     std::strerror(errno) + ")");
        limit_ = spidev_limit();
    }

    int fd_ = -1;
    spi_strip_t strip_;
    // The largest size_t stands for no limit, and remains so for a FIFO or a file.
    std::size_t limit_ = ~std::size_t(0); // of a transfer
    std::size_t transfer_ = 0;            // the bytes of each write
    std::vector<std::uint8_t> frame_;
    device_write_t write_;
};

std::shared_ptr<const output_address_t> parse_spi(std::string_view device, std::string_view text,
                                                  std::string_view label)
{
    auto address = std::make_shared<spi_address_t>();
    // The last '@' splits off the rate, so a path may hold one itself: "/dev/a@b@8000000" gives
    // device "/dev/a@b" at 8000000 Hz.
    if (const std::size_t at = device.rfind('@'); at != std::string_view::npos) {
        address->hz = target_number<unsigned>(device.substr(at + 1), 1, 100'000'000, label, "SPI rate (Hz) ");
        device = device.substr(0, at);
    }
    // Checked after the rate is cut off, so "spi:@8000000" is refused as well as "spi:".
    if (device.empty())
        refuse_target(label, "needs an SPI device in '" + std::string(text) + "' (spi:/dev/spidev0.0)");
    address->device = std::string(device);
    return address;
}

std::unique_ptr<led_device_t> make_spi(const output_target_t& target, const output_context_t& context)
{
    return std::make_unique<spi_device_t>(target, context);
}

} // namespace

// The true marks a strip, which makes make_led_outputs count the layout's LEDs into the context;
// the frame size is worked out from that count.
const output_scheme_t spi_scheme = {"spi:", "spi:DEVICE[@HZ]", "SPI strip (--strip, --color-order)", true,
                                    parse_spi, make_spi};

} // namespace kg_leds
