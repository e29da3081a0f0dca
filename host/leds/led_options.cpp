/*
 * Turns setting names and their text values into the LED options and the palette. One table lists
 * the settings, each with the function that checks and stores its value, and the public look-ups
 * all search that table, so they agree on which names exist. An output target is recognised by its
 * prefix, then split into the parts its kind needs. A malformed number or target throws
 * std::invalid_argument with the caller's label in front, while an unknown name only gives false.
 */
#include "host/leds/led_options.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace kg_leds {
namespace {

// The serial speeds that termios names (B9600 and up).
constexpr unsigned baud_rates[] = {9600,   19200,   38400,   57600,   115200,  230400,  460800,
                                   500000, 576000,  921600,  1000000, 1152000, 1500000, 2000000,
                                   2500000, 3000000, 3500000, 4000000};

// The message reads as one sentence with the label as its subject, so why has to carry on from it,
// as in "must be a number".
[[noreturn]] void refuse(std::string_view label, const std::string& why)
{
    throw std::invalid_argument(std::string(label) + " " + why);
}

// Reads a number that must fill the whole text and lie from min to max, both included.
// std::from_chars stops at the first character that does not fit, so the end check is what refuses
// "12x"; a value too large for T comes back as an error instead of wrapping. what goes before the
// message as it is, so it brings its own trailing space ("port ").
template <class T>
T number(std::string_view text, T min, T max, std::string_view label, const char* what = nullptr)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        refuse(label, std::string(what ? what : "") + "must be a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

// Effects: splits "HOST[:PORT]" into target; an IPv6 address with a port goes in brackets,
// "[::1]:4048", and one without a port may go without them.
void parse_host_port(std::string_view text, std::uint16_t default_port, std::string_view label, output_target_t& target)
{
    // The errors here quote target.text, so the caller fills that in before the call.
    std::string_view host = text;
    std::string_view rest; // ":PORT", or empty
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            refuse(label, "has a '[' without its ']' in '" + target.text + "'");
        // For "[::1]:4048" the closing bracket is at 4, so the host is the 3 characters "::1" and
        // the rest is ":4048".
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            refuse(label, "takes HOST[:PORT], not '" + target.text + "'");
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        // Only text with exactly one colon gets here. With two or more it is taken as a bare IPv6
        // address, so "::1" stays whole and gets the default port.
        host = text.substr(0, colon);
        rest = text.substr(colon);
    }
    if (host.empty())
        refuse(label, "needs a host in '" + target.text + "'");
    target.host = std::string(host);
    // A non-empty rest starts with a colon, which substr(1) drops. "host:" therefore passes an
    // empty number on and is refused, not given the default port.
    target.port = rest.empty() ? default_port : number<std::uint16_t>(rest.substr(1), 1, 65535, label, "port ");
}

} // namespace

output_target_t parse_output_target(std::string_view text, std::string_view label)
{
    output_target_t target;
    // Kept before any parsing, because the errors quote the target in full.
    target.text = std::string(text);
    if (text.starts_with("ddp://")) {
        target.kind = output_kind_t::ddp;
        parse_host_port(text.substr(6), ddp_default_port, label, target);
    } else if (text.starts_with("sacn://")) {
        target.kind = output_kind_t::sacn;
        std::string_view rest = text.substr(7);
        // The universe is cut off before the host is parsed, or it would end up in the port:
        // "box:5568/7" gives universe 7 and leaves "box:5568". Without a slash the universe stays
        // as output_target_t sets it; a slash with nothing after it is refused.
        const std::size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            target.universe = number<unsigned>(rest.substr(slash + 1), 1, sacn_max_universe, label, "universe ");
            rest = rest.substr(0, slash);
        }
        parse_host_port(rest, sacn_default_port, label, target);
    } else if (text.starts_with("adalight:")) {
        target.kind = output_kind_t::adalight;
        std::string_view device = text.substr(9);
        // The last '@' divides device from speed, so an earlier one remains part of the device's
        // name.
        if (const std::size_t at = device.rfind('@'); at != std::string_view::npos) {
            const std::string_view baud = device.substr(at + 1);
            target.baud = number<unsigned>(baud, 1, 4000000, label, "baud rate ");
            // The range check alone would let through 12345, so the speed must also be one of the
            // listed rates.
            if (std::find(std::begin(baud_rates), std::end(baud_rates), target.baud) == std::end(baud_rates))
                refuse(label, "baud rate " + std::string(baud) +
                                  " is not one a serial port takes here (9600, 19200, 38400, 57600, 115200, 230400, "
                                  "460800, 500000, 576000, 921600, 1000000 and up to 4000000)");
            device = device.substr(0, at);
        }
        // Tested after the speed is removed, so that "adalight:@9600" is refused too.
        if (device.empty())
            refuse(label, "needs a serial device in '" + target.text + "' (adalight:/dev/ttyUSB0)");
        target.device = std::string(device);
    } else if (text.starts_with("midi:")) {
        target.kind = output_kind_t::midi;
        target.midi_port = std::string(text.substr(5));
        if (target.midi_port.empty())
            refuse(label, "needs a MIDI port's name or number in '" + target.text + "'");
    } else {
        refuse(label, "takes ddp://HOST[:PORT], sacn://HOST[:PORT][/UNIVERSE], adalight:DEVICE[@BAUD] or "
                      "midi:PORT, not '" + target.text + "'");
    }
    return target;
}

namespace {

// One setting: its name, whether it takes no value, and how it applies its value.
struct setting_t {
    const char* name;
    bool flag;
    // A plain function pointer: the table's lambdas may capture nothing, and reach the options and
    // palette only through their arguments.
    void (*apply)(led_output_options_t&, kg_colour::palette_t&, std::string_view value, std::string_view label);
};

double leds_per_key(std::string_view value, std::string_view label)
{
    double x = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
    // from_chars accepts "nan", and the negated range test refuses it.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !(x >= 0.01 && x <= 64))
        refuse(label, "must be a number from 0.01 to 64, not '" + std::string(value) + "'");
    return x;
}

// Repeating "out" adds another target, while repeating a number setting replaces the earlier
// value. A new setting needs only a row here, with a name not yet used.
const setting_t settings[] = {
    {"out", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         if (o.outputs.size() >= max_outputs)
             refuse(label, "is given more than " + std::to_string(max_outputs) + " times");
         // A target that fails to parse throws before push_back, so the list stays as it was.
         o.outputs.push_back(parse_output_target(v, label));
     }},
    {"out-channel", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         o.out_channel = number<unsigned>(v, 1, 16, label);
     }},
    {"leds", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         // The minimum is 1 because 0 in the layout means the default count; that is had by
         // leaving the setting out.
         o.layout.leds = number<unsigned>(v, 1, unsigned(max_leds), label);
     }},
    {"leds-per-key", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         o.layout.leds_per_key = leds_per_key(v, label);
     }},
    {"led-offset", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         // This bounds the offset alone. Whether offset and keys together fit a strip is checked
         // when led_map_t is built.
         o.layout.offset = number<unsigned>(v, 0, unsigned(max_leds) - 1, label);
     }},
    {"led-reverse", true,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view, std::string_view) { o.layout.reverse = true; }},
    {"color", false,
     [](led_output_options_t&, kg_colour::palette_t& p, std::string_view v, std::string_view label) {
         kg_colour::set_palette_colour(p, v, label);
     }},
    {"brightness", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         o.brightness = number<unsigned>(v, 0, 100, label);
     }},
    {"fps", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         // Never 0, since send_pacer_t divides by it.
         o.fps = number<unsigned>(v, 1, 1000, label);
     }},
    {"fade", false,
     [](led_output_options_t& o, kg_colour::palette_t&, std::string_view v, std::string_view label) {
         o.fade_ms = number<unsigned>(v, 0, 60000, label);
     }},
};

// The pointer leads into the constant table, so it stays valid while the program runs; null means
// no such setting.
const setting_t* find_setting(std::string_view name)
{
    for (const setting_t& setting : settings)
        if (name == setting.name)
            return &setting;
    return nullptr;
}

} // namespace

bool is_led_option(std::string_view name) { return find_setting(name) != nullptr; }

// False both for a setting that takes a value and for an unknown name; is_led_option tells the two
// apart.
bool is_led_flag(std::string_view name)
{
    const setting_t* setting = find_setting(name);
    return setting && setting->flag;
}

// name selects the row and label is what the errors show, so the two may differ. An unknown name
// changes nothing, which lets a caller try the name elsewhere; an exception from the row's
// function passes through.
bool set_led_option(led_output_options_t& options, kg_colour::palette_t& palette, std::string_view name,
                    std::string_view value, std::string_view label)
{
    const setting_t* setting = find_setting(name);
    if (!setting)
        return false;
    setting->apply(options, palette, value, label);
    return true;
}

} // namespace kg_leds
