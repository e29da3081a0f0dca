// The keys a musician presses at the computer while a piece plays: space, the left and right
// arrows, l, + and -, q.
//
// kg_practice::terminal_keys_t, while it lives and standard input is a terminal, sets the
// terminal to hand over each key at once without showing it (no canonical mode, no echo) and
// puts it back as it was when destroyed. take reads what was pressed without waiting and
// decodes it: a space, an arrow (ESC [ C or ESC [ D, also ESC O C / D), l or L, + (or =, the
// same key unshifted), - (or _), q or Q; every other byte is passed over. decode_keys is the
// decoding alone, for the tests.
//
// Thread: the [consumer thread].
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kg_practice {

enum class key_t : std::uint8_t { pause, back, ahead, loop, faster, slower, quit };

// Returns: the keys that bytes hold, in order; an escape sequence cut at the end is left out.
std::vector<key_t> decode_keys(std::string_view bytes);

class terminal_keys_t {
public:
    // Effects: with enable and standard input a terminal, sets it to hand over keys at once.
    explicit terminal_keys_t(bool enable);
    ~terminal_keys_t();
    terminal_keys_t(const terminal_keys_t&) = delete;
    terminal_keys_t& operator=(const terminal_keys_t&) = delete;

    // Returns: whether keys are read (standard input is a terminal set up for them).
    bool active() const noexcept { return active_; }

    // Returns: the keys pressed since the last call. Never waits.
    std::vector<key_t> take();

private:
    bool active_ = false;
    struct saved_t;
    std::unique_ptr<saved_t> saved_; // the terminal as it was
};

} // namespace kg_practice
