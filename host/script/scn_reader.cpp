#include "host/script/scn_reader.h"

#include "host/script/scn_parser.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kg_script {
namespace {

// The buffer holds a whole line at its bound (max_line_length + 1 bytes) and room to read a
// large block after it.
constexpr std::size_t buffer_size = 4 * (max_line_length + 1);

} // namespace

line_reader_t::line_reader_t(std::FILE* in, std::function<void()> before_read)
    : in_(in), fd_(fileno(in)), before_read_(std::move(before_read)), buffer_(new char[buffer_size])
{
}

line_reader_t::status_t line_reader_t::next(std::string_view& line)
{
    for (;;) {
        const char* const data = buffer_.get();
        if (const void* eol = std::memchr(data + scanned_, '\n', end_ - scanned_)) {
            const std::size_t at = std::size_t(static_cast<const char*>(eol) - data);
            line = std::string_view(data + begin_, at - begin_);
            begin_ = scanned_ = at + 1;
            return status_t::line;
        }
        scanned_ = end_;
        if (end_ - begin_ > max_line_length) { // too long: hand out its bound, read no more
            line = std::string_view(data + begin_, max_line_length + 1);
            begin_ = scanned_ = end_ = 0;
            at_end_ = true;
            return status_t::line;
        }
        if (at_end_ || !fill()) {
            if (error_ != 0)
                return status_t::error;
            if (begin_ == end_)
                return status_t::end;
            line = std::string_view(data + begin_, end_ - begin_); // the last line, without a line end
            begin_ = scanned_ = end_;
            return status_t::line;
        }
    }
}

bool line_reader_t::fill()
{
    char* const data = buffer_.get();
    if (begin_ > 0) { // keep the line begun, at the start of the buffer
        std::memmove(data, data + begin_, end_ - begin_);
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
    }
    if (before_read_)
        before_read_();
    const std::size_t room = buffer_size - end_;
    std::size_t got = 0;
    if (fd_ >= 0) {
        ssize_t n;
        while ((n = ::read(fd_, data + end_, room)) < 0 && errno == EINTR) {
        }
        if (n < 0)
            error_ = errno;
        else
            got = std::size_t(n);
    } else {
        got = std::fread(data + end_, 1, room, in_);
        if (got == 0 && std::ferror(in_))
            error_ = errno ? errno : EIO;
    }
    if (got == 0) {
        at_end_ = true;
        return false;
    }
    end_ += got;
    return true;
}

} // namespace kg_script
