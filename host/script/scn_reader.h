// Reading a scenario line by line, with a bound.
//
// kg_script::line_reader_t reads a stream in blocks into one buffer of a fixed size and hands
// out its lines, without their line ends. A line never takes more than its bound: one longer
// than max_line_length bytes comes out as its first max_line_length + 1 bytes, as soon as they
// have been read, without reading the rest, so the parser refuses it however long it is (an
// endless line, such as /dev/zero gives, included). A failed read is an error, not the end of
// the input. Before each read from the stream, which may wait for input that is not there
// yet, the reader calls the function it was given (the runner writes its output out there,
// so that whoever feeds the input sees what its lines did).
//
// A stream with a file descriptor is read with read(2), which returns what has arrived; one
// without (fmemopen) with fread. The reader must be the stream's only reader.
//
// Thread: the thread that made the reader; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace kg_script {

class line_reader_t {
public:
    enum class status_t { line, end, error };

    // in must outlive the reader. Throws: std::bad_alloc without memory for the buffer.
    line_reader_t(std::FILE* in, std::function<void()> before_read);

    // Effects: reads the next line into line (valid until the next call).
    // Returns: line; end at the end of the input; error when a read failed (see error()).
    status_t next(std::string_view& line);

    // Returns: the errno of the failed read.
    int error() const noexcept { return error_; }

private:
    // Effects: reads once more into the buffer after what it holds. Returns: false at the end of
    // the input or on an error.
    bool fill();

    std::FILE* in_;
    int fd_;
    std::function<void()> before_read_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;   // the first byte not handed out yet
    std::size_t end_ = 0;     // the end of what was read
    std::size_t scanned_ = 0; // [begin_, scanned_) holds no line end
    bool at_end_ = false;
    int error_ = 0;
};

} // namespace kg_script
