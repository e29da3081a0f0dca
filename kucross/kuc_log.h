// Diagnostic log lines.
//
// kuc::msg_t builds the text of one line without touching the system allocator (in an inline
// buffer, or a string in non-blocking memory when the line is long); kuc::log hands the
// finished text to the logger installed for the calling thread or, where there is none, writes
// "log:", the text and "\n" to standard error. Hosts install a kuc::logger_t per thread; the
// host's fast thread gets one that never blocks.
#pragma once

#include "kucross/kuc_export.h"
#include "kucross/kuc_lck.h"

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kuc {

using nbstring_t = std::basic_string<char, std::char_traits<char>, stlnballocator_t<char>>;

// The text of one log line. Numbers are written in decimal, without fill or separators.
// Thread: a msg_t is built and logged on one thread. Appending is lock-free: the text is built
// in an inline buffer, as most lines fit there, and moves to a string in non-blocking memory
// (nb_malloc) only when it outgrows that buffer.
class msg_t {
public:
    msg_t() = default;
    msg_t(const msg_t&) = delete;
    msg_t& operator=(const msg_t&) = delete;

    msg_t& operator<<(std::string_view text)
    {
        if (!spilled() && text.size() <= inline_capacity - size_) {
            if (!text.empty())
                std::memcpy(inline_ + size_, text.data(), text.size());
            size_ += text.size();
        } else {
            append_spilled(text);
        }
        return *this;
    }
    msg_t& operator<<(const char* text) { return *this << std::string_view(text); }

    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    msg_t& operator<<(I value)
    {
        if (!spilled() && inline_capacity - size_ >= max_digits) {
            size_ = static_cast<std::size_t>(std::to_chars(inline_ + size_, inline_ + inline_capacity, value).ptr - inline_);
            return *this;
        }
        char digits[max_digits];
        const auto result = std::to_chars(digits, digits + max_digits, value);
        return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
    }

    std::string_view text() const noexcept
    {
        return spilled() ? std::string_view(spill_.data(), spill_.size()) : std::string_view(inline_, size_);
    }

private:
    // The inline buffer's size, and room for any integer: 20 digits and a sign.
    static constexpr std::size_t inline_capacity = 112;
    static constexpr std::size_t max_digits = 24;

    // Returns: whether the text is in spill_. It moves there only with more text than the inline
    // buffer holds, so spill_ is never empty once it holds the text.
    bool spilled() const noexcept { return !spill_.empty(); }

    // Effects: appends text to the spilled string, moving the inline text there first.
    void append_spilled(std::string_view text)
    {
        if (!spilled())
            spill_.assign(inline_, size_);
        spill_.append(text.data(), text.size());
    }

    char inline_[inline_capacity];
    std::size_t size_ = 0; // of the inline text
    nbstring_t spill_;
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
