/*
 * Switches the terminal to silent, key-by-key input for an object's lifetime and turns the waiting
 * bytes into keys. The constructor saves the old mode for the destructor to restore; take drains
 * standard input and hands the bytes to decode_keys. If a step of the set-up fails, active_ stays
 * false and take returns no keys.
 */
#include "host/practice/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kg_practice {

struct terminal_keys_t::saved_t {
    termios mode;
};

std::vector<key_t> decode_keys(std::string_view bytes)
{
    std::vector<key_t> keys;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b') {
            // An escape sequence needs two more bytes, so a lone Esc at the end yields no key.
            if (i + 2 >= bytes.size())
                break; // cut short
            if (bytes[i + 1] == '[' || bytes[i + 1] == 'O') {
                if (bytes[i + 2] == 'C')
                    keys.push_back(key_t::ahead);
                else if (bytes[i + 2] == 'D')
                    keys.push_back(key_t::back);
                // Together with the loop's own step this passes all three bytes, so the last
                // letter of an unused sequence is not read as a key. After any other byte
                // following ESC, only the ESC is skipped.
                i += 2;
            }
            continue;
        }
        switch (c) {
        case ' ':
            keys.push_back(key_t::pause);
            break;
        case 'l':
        case 'L':
            keys.push_back(key_t::loop);
            break;
        case '+':
        case '=':
            keys.push_back(key_t::faster);
            break;
        case '-':
        case '_':
            keys.push_back(key_t::slower);
            break;
        case 'q':
        case 'Q':
            keys.push_back(key_t::quit);
            break;
        default:
            break;
        }
    }
    return keys;
}

terminal_keys_t::terminal_keys_t(bool enable)
{
    if (!enable || !::isatty(STDIN_FILENO))
        return;
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    saved_ = std::make_unique<saved_t>(saved_t{mode});
    // Only these two flags are cleared; ISIG is left as it was, so Ctrl-C still raises its signal
    // where it did before.
    mode.c_lflag &= tcflag_t(~(ICANON | ECHO));
    // With both at 0, read returns at once with whatever is there, even nothing.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
        // Without a saved mode the destructor leaves the terminal alone.
        saved_.reset();
        return;
    }
    active_ = true;
}

terminal_keys_t::~terminal_keys_t()
{
    if (saved_)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

std::vector<key_t> terminal_keys_t::take()
{
    if (!active_)
        return {};
    std::string bytes;
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // A timeout of 0 makes poll report only what is already waiting, which ends the loop once
        // the input is drained.
        if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN))
            break;
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    return decode_keys(bytes);
}

} // namespace kg_practice
