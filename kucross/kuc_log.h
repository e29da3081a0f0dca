// Diagnostic log lines.
//
// kuc::msg_t builds the text of one line without touching the system allocator (its string
// lives in non-blocking memory); kuc::log hands the finished text to the logger installed for
// the calling thread or, where there is none, writes "log:", the text and "\n" to standard
// error. Hosts install a kuc::logger_t per thread; the host's fast thread gets one that never
// blocks.
#pragma once

#include "kucross/kuc_export.h"
#include "kucross/kuc_lck.h"

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace kuc {

using nbstring_t = std::basic_string<char, std::char_traits<char>, stlnballocator_t<char>>;

// The text of one log line. Numbers are written in decimal, without fill or separators.
// Thread: a msg_t is built and logged on one thread. Appending is lock-free and allocates from
// nb_malloc only when the text outgrows the string's inline buffer.
class msg_t {
public:
    msg_t& operator<<(std::string_view text)
    {
        text_.append(text.data(), text.size());
        return *this;
    }
    msg_t& operator<<(const char* text) { return *this << std::string_view(text); }

    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    msg_t& operator<<(I value)
    {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, result.ptr);
        return *this;
    }

    std::string_view text() const noexcept { return {text_.data(), text_.size()}; }

private:
    nbstring_t text_;
};

// A destination of log lines. Thread: write is called on the thread the logger was installed
// for; a fast-thread logger must not block.
class logger_t {
public:
    // Effects: takes one complete line (without a newline).
    virtual void write(std::string_view text) noexcept = 0;

protected:
    ~logger_t() = default;
};

// Effects: makes logger the destination of kuc::log on the calling thread (nullptr: standard
// error) and returns the previous one. The logger must outlive its installation.
// Thread: [any thread], for itself.
KUC_EXPORT logger_t* set_thread_logger(logger_t* logger) noexcept;

// Returns: the calling thread's logger, or nullptr.
KUC_EXPORT logger_t* thread_logger() noexcept;

// Effects: writes the line to the calling thread's logger, or "log:" text "\n" to standard
// error. Thread: [any thread]; as blocking as the installed logger (standard error blocks).
KUC_EXPORT void log(const msg_t& msg) noexcept;

} // namespace kuc
