// The output stream of a scenario run.
//
// kg_script::output_t writes the run's lines (log, out-start, out-end, blob, ended) to one
// stdio stream. A line is put together piece by piece (text, decimal numbers, hex bytes) in
// one buffer of buffer_size bytes, without printf and without allocating, and the buffer goes
// out in large blocks: when it is full, when the runner is about to wait for more input, and
// when the run ends. On a terminal every line goes out as soon as it is complete, so a reader
// can follow a run live. Every write and flush of the stream is checked: after the first
// failure nothing more is written, and failed() and error() tell what went wrong. Once muted
// it takes no more lines: the runner mutes it when a line fails and before it tears the host
// down, so that neither shows on the output.
//
// kg_script::log_printer_t is the kuc::logger_t that the runner installs on its thread (the
// host's fast thread): every diagnostic line of the agent becomes `log TEXT`.
//
// Thread: the scenario host's one thread (the fast thread of a manual host). Writing blocks
// on the stream; the scenario host trades real-time behaviour for determinism.
#pragma once

#include "kucross/kuc_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace kg_script {

class output_t {
public:
    // The size of the buffer, and so of the blocks written to the stream.
    static constexpr std::size_t buffer_size = 64 * 1024;

    // out must outlive the output_t. Throws: std::bad_alloc without memory for the buffer.
    explicit output_t(std::FILE* out);

    output_t(const output_t&) = delete;
    output_t& operator=(const output_t&) = delete;

    // Effects: append to the current line: text; one character; value in decimal; each byte
    // as a space and two lower-case hex digits. Nothing once muted or failed.
    void put(std::string_view text) noexcept
    {
        if (text.size() <= std::size_t(end_ - next_)) {
            std::memcpy(next_, text.data(), text.size());
            next_ += text.size();
        } else {
            put_slow(text);
        }
    }
    void put(char c) noexcept
    {
        if (next_ == end_)
            make_room();
        if (next_ != end_)
            *next_++ = c;
    }
    void put_number(std::uint64_t value) noexcept;
    void put_hex_bytes(const unsigned char* bytes, std::size_t size) noexcept;

    // Effects: ends the current line; on a terminal, writes it out at once.
    void end_line() noexcept
    {
        put('\n');
        if (line_by_line_)
            flush();
    }

    // Effects: writes out what is buffered and flushes the stream. Returns: !failed().
    bool flush() noexcept;

    // Effects: nothing more is taken; what is buffered stays, for flush() to write out.
    void mute() noexcept;

    // Returns: whether a write or flush of the stream failed, and then its errno.
    bool failed() const noexcept { return error_ != 0; }
    int error() const noexcept { return error_; }

private:
    void put_slow(std::string_view text) noexcept;
    // Effects: writes the buffer out to make room; when muted or failed, there is never room.
    void make_room() noexcept;
    // Effects: writes what is buffered out, then flushes the stream.
    void write_out() noexcept;

    std::FILE* out_;
    bool line_by_line_;
    std::unique_ptr<char[]> buffer_;
    char* next_;
    char* end_; // the end of the buffer; next_ while nothing may be put (muted or failed)
    bool muted_ = false;
    int error_ = 0;
};

class log_printer_t final : public kuc::logger_t {
public:
    explicit log_printer_t(output_t& out) noexcept : out_(out) {}

    void write(std::string_view text) noexcept override;

private:
    output_t& out_;
};

} // namespace kg_script
