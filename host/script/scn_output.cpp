/*
 * Collects output in one fixed buffer bounded by next_ and end_, and sends it to the stream a
 * block at a time. The put functions copy into the free space and call make_room when it runs out.
 * If there is still no room afterwards, the output is muted or failed and the rest of the text is
 * dropped. write_out is the one place that touches the stream, records an error and resets both
 * pointers.
 */
#include "host/script/scn_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kg_script {

output_t::output_t(std::FILE* out)
    : out_(out), line_by_line_(fileno(out) >= 0 && isatty(fileno(out))), buffer_(new char[buffer_size]),
      next_(buffer_.get()), end_(buffer_.get() + buffer_size)
{
}

void output_t::put_slow(std::string_view text) noexcept
{
    while (!text.empty()) {
        if (next_ == end_) {
            make_room();
            if (next_ == end_)
                return;
        }
        const std::size_t n = std::min(text.size(), std::size_t(end_ - next_));
        std::memcpy(next_, text.data(), n);
        next_ += n;
        text.remove_prefix(n);
    }
}

void output_t::put_number(std::uint64_t value) noexcept
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // space.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    put(std::string_view(digits, std::size_t(result.ptr - digits)));
}

namespace {

// " xx" for every byte value, padded to four characters so that one copy of four writes it.
struct hex_table_t {
    char text[256][4];
    constexpr hex_table_t() : text()
    {
        constexpr char digits[] = "0123456789abcdef";
        for (unsigned b = 0; b < 256; ++b) {
            text[b][0] = ' ';
            text[b][1] = digits[b >> 4];
            text[b][2] = digits[b & 0xf];
            text[b][3] = ' ';
        }
    }
};
constexpr hex_table_t hex_table;

} // namespace

void output_t::put_hex_bytes(const unsigned char* bytes, std::size_t size) noexcept
{
    while (size > 0) {
        // With 4 characters free, n below is (4 - 1) / 3 = 1; with fewer it would be 0 and the
        // loop would never advance.
        if (end_ - next_ < 4) {
            make_room();
            if (end_ - next_ < 4)
                return;
        }
        // Each copy writes four characters and keeps three, so one more must fit.
        const std::size_t n = std::min(size, (std::size_t(end_ - next_) - 1) / 3);
        char* out = next_; // a local pointer: the writes through it cannot change it
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4, out += 12) {
            // Ascending order matters: each copy's fourth character is padding that the next copy
            // overwrites.
            std::memcpy(out, hex_table.text[bytes[i]], 4);
            std::memcpy(out + 3, hex_table.text[bytes[i + 1]], 4);
            std::memcpy(out + 6, hex_table.text[bytes[i + 2]], 4);
            std::memcpy(out + 9, hex_table.text[bytes[i + 3]], 4);
        }
        for (; i < n; ++i, out += 3)
            std::memcpy(out, hex_table.text[bytes[i]], 4);
        next_ = out;
        bytes += n;
        size -= n;
    }
}

bool output_t::flush() noexcept
{
    // Unlike make_room, this still writes when muted, so lines buffered before mute() get out.
    if (!failed())
        write_out();
    return !failed();
}

void output_t::mute() noexcept
{
    muted_ = true;
    // Zero free space sends every later put to its slow path, so the inline fast path needs no
    // muted test.
    end_ = next_;
}

void output_t::make_room() noexcept
{
    if (!muted_ && !failed())
        write_out();
}

void output_t::write_out() noexcept
{
    char* const begin = buffer_.get();
    const std::size_t size = std::size_t(next_ - begin);
    // Cleared so that an older errno is not reported; EIO stands in when none is set, because
    // failed() needs a nonzero error_.
    errno = 0;
    if ((size > 0 && std::fwrite(begin, 1, size, out_) != size) || std::fflush(out_) != 0)
        error_ = errno ? errno : EIO;
    next_ = begin;
    end_ = muted_ || failed() ? begin : begin + buffer_size;
}

void log_printer_t::write(std::string_view text) noexcept
{
    out_.put("log ");
    out_.put(text);
    out_.end_line();
}

} // namespace kg_script
