// Reading the address of an LED output target: the parts that several schemes' parsers share.
//
// A scheme's parser (output_scheme.h) reads what follows its scheme in a target's text; these
// read its common parts, each refusing what it cannot take with std::invalid_argument whose
// message is the caller's label, a space and why ("--out port must be a number from 1 to 65535,
// not 'x'"). Pure functions, [any thread].
#pragma once

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kg_leds {

// Throws: std::invalid_argument "LABEL WHY".
[[noreturn]] void refuse_target(std::string_view label, const std::string& why);

// Returns: text as a number from min to max. Throws, naming what ("port ") and the range.
template <class T>
T target_number(std::string_view text, T min, T max, std::string_view label, const char* what = "")
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        refuse_target(label, std::string(what) + "must be a number from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

struct host_port_t {
    std::string host;
    std::uint16_t port = 0;
};

// Returns: "HOST[:PORT]" split, port default_port when none is given; an IPv6 address with a
// port goes in brackets, "[::1]:4048", one without a port may go without them. target is the
// whole target's text, for messages. Throws when there is no host or the port is no port.
host_port_t parse_host_port(std::string_view text, std::uint16_t default_port, std::string_view target,
                            std::string_view label);

} // namespace kg_leds
