// An LED output as the user names it (--out, a set-up file's leds.outputs): a target.
//
// "ddp://192.168.1.20:4049", "adalight:/dev/ttyUSB0@500000": kg_leds::output_target_t holds the
// text as given (it names the output in messages, and a saved set-up writes it back), the
// scheme that takes it (output_scheme.h: one row of the table of output kinds) and the address
// that scheme's parser made of the rest. parse_output_target parses a text once, through the
// table; the set-up model then holds the parsed target. Targets compare by their text.
//
// Thread: plain values; parse_output_target is pure, [any thread], and throws.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kg_leds {

struct output_scheme_t;

// What a scheme's parser makes of a target's text after the scheme: each scheme derives its
// own (a host and a port, a device and a rate, a MIDI port). Immutable once made.
struct output_address_t {
    virtual ~output_address_t() = default;
};

struct output_target_t {
    const output_scheme_t* scheme = nullptr;        // never null in a parsed target
    std::string text;                               // as given
    std::shared_ptr<const output_address_t> address; // made by scheme's parser

    // Returns: the address as the scheme's own type. Throws std::bad_cast for another type.
    template <class address_t>
    const address_t& address_as() const
    {
        return dynamic_cast<const address_t&>(*address);
    }

    friend bool operator==(const output_target_t& a, const output_target_t& b) noexcept { return a.text == b.text; }
};

// Returns: the target that text names, parsed by the scheme it starts with. Throws
// std::invalid_argument with a message that starts with label and a space ("--out takes ...")
// when no scheme takes it, or its scheme's parser refuses the rest.
output_target_t parse_output_target(std::string_view text, std::string_view label);

// Returns: every scheme's form, for messages: "ddp://HOST[:PORT], ... or midi:PORT".
std::string output_target_forms();

} // namespace kg_leds
