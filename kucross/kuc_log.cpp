#include "kucross/kuc_log.h"

#include <cstdio>

namespace kuc {

namespace {
thread_local logger_t* t_logger = nullptr;
}

logger_t* set_thread_logger(logger_t* logger) noexcept
{
    logger_t* previous = t_logger;
    t_logger = logger;
    return previous;
}

logger_t* thread_logger() noexcept { return t_logger; }

void log(const msg_t& msg) noexcept
{
    if (t_logger) {
        t_logger->write(msg.text());
        return;
    }
    // Written by length (the text may hold any byte), as one line under the stream's lock.
    std::string_view text = msg.text();
    flockfile(stderr);
    std::fputs("log:", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    funlockfile(stderr);
}

} // namespace kuc
