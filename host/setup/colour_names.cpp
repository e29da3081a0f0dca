/*
 * Turns colour text into codes and back, comparing colours as packed 0xRRGGBB numbers. Text is
 * folded and looked up as a name, palette before CSS, then tried as hex; code_of_rgb scans the
 * codes for the resulting number, seeing the set-up's entries over the defaults through
 * colour_rgb. resolve_colour is the one function here that writes to a set-up, so the order in
 * which new colours are resolved decides their codes. colour_text uses the same scan to check that
 * a name or hex text would come back as the same code.
 */
#include "host/setup/colour_names.h"

#include "host/colour/palette.h"

#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace kg_setup {
namespace {

// The first code that a colour of its own may take: 1 to 16 are the default palette's.
constexpr unsigned first_free_code = kg_colour::distinct_colours + 1;

// A name has to be stored already folded, in lower case without separators, because named_rgb
// compares it as it stands with a folded key. Where names share a colour, as aqua and cyan do,
// name_of_rgb tries the earlier row first.
struct css_colour_t {
    const char* name;
    std::uint32_t rgb;
};

// The CSS colour names (CSS Color Module Level 4), in their alphabetical order.
constexpr css_colour_t css_colours[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF}, {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9}, {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B}, {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493}, {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF}, {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF}, {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xADFF2F}, {"grey", 0x808080}, {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C}, {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5}, {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080}, {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0}, {"lime", 0x00FF00}, {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3}, {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE}, {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC}, {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA}, {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080}, {"oldlace", 0xFDF5E6}, {"olive", 0x808000}, {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500}, {"orangered", 0xFF4500}, {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98}, {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5}, {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD}, {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399},
    {"red", 0xFF0000}, {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072}, {"sandybrown", 0xF4A460}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D}, {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4}, {"tan", 0xD2B48C}, {"teal", 0x008080}, {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE}, {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5}, {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32}
};

std::uint32_t packed(kg_colour::rgb_t c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

// "Spring Green", "spring-green" and "spring_green" all give "springgreen".
std::string folded(std::string_view name)
{
    std::string key;
    // Only A to Z change case, by setting bit 0x20 ('S' 0x53 becomes 's' 0x73), so the result does
    // not depend on the locale and bytes outside ASCII pass through unchanged.
    for (const char c : name)
        if (c != ' ' && c != '-' && c != '_')
            key += char(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return key;
}

// Returns: the RGB colour that name stands for, if it is a name: of the default palette first,
// then of CSS.
std::optional<std::uint32_t> named_rgb(std::string_view name)
{
    const std::string key = folded(name);
    // The palette's names may hold spaces, as "spring green" does, so they are folded too before
    // the comparison.
    for (const kg_colour::named_colour_t& c : kg_colour::default_colours())
        if (folded(c.name) == key)
            return packed(c.colour);
    for (const css_colour_t& c : css_colours)
        if (c.name == key)
            return c.rgb;
    return std::nullopt;
}

// Returns: the first name that named_rgb takes for rgb, if any.
const char* name_of_rgb(std::uint32_t rgb)
{
    for (const kg_colour::named_colour_t& c : kg_colour::default_colours())
        if (packed(c.colour) == rgb)
            return c.name;
    // A CSS name that the palette also has, with another RGB, would resolve to the palette's
    // colour; such a row is skipped and the search goes on.
    for (const css_colour_t& c : css_colours)
        if (c.rgb == rgb && named_rgb(c.name) == rgb) // not a name the palette's colours take
            return c.name;
    return nullptr;
}

// Returns: the colour of "#RRGGBB", if text is that form.
std::optional<std::uint32_t> hex_rgb_of(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint32_t rgb = 0;
    // For an unsigned value from_chars takes neither a sign nor "0x", and it stops at the first
    // character that is not a hex digit, so "#12345G" ends early and fails the check on end. Both
    // cases of digit are taken.
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + 7, rgb, 16);
    if (ec != std::errc() || end != text.data() + 7)
        return std::nullopt;
    return rgb;
}

// Returns: the lowest code that shows rgb in setup, if any.
std::optional<unsigned> code_of_rgb(const setup_t& setup, std::uint32_t rgb)
{
    // Starts at 1 because code 0 means off: black as a colour must find a code of its own. Going
    // upwards makes the lowest code win when several show the same RGB.
    for (unsigned code = 1; code <= max_code; ++code)
        if (colour_rgb(setup, code) == rgb)
            return code;
    return std::nullopt;
}

std::string not_a_colour(std::string_view text)
{
    return std::string("must be ") + colour_forms + ", not '" + std::string(text) + "'";
}

} // namespace

std::uint32_t colour_rgb(const setup_t& setup, unsigned code)
{
    // Also keeps the index into the default palette below from going past max_code.
    if (code == 0 || code > max_code)
        return 0;
    if (const auto it = setup.palette.find(code); it != setup.palette.end())
        return it->second.rgb;
    return packed(kg_colour::default_palette().colour[code]);
}

unsigned resolve_colour(setup_t& setup, std::string_view text)
{
    if (folded(text) == "off")
        return 0;
    // A leading digit settles that text is a code: "12abc" and "256" throw here and are never
    // tried as names.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        unsigned code = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
        if (ec != std::errc() || end != text.data() + text.size() || code > max_code)
            throw std::invalid_argument(not_a_colour(text));
        return code;
    }
    std::optional<std::uint32_t> rgb = named_rgb(text);
    if (!rgb)
        rgb = hex_rgb_of(text);
    if (!rgb)
        throw std::invalid_argument(not_a_colour(text));
    // Looking for an existing code first means that resolving "#102030" twice gives the same code,
    // the second time through the palette entry added the first time.
    if (const std::optional<unsigned> code = code_of_rgb(setup, *rgb))
        return *code;
    for (unsigned code = first_free_code; code <= max_code; ++code) {
        // A palette entry alone counts as use, so a code handed out here is not given to another
        // colour, even before any channel or key refers to it.
        if (!code_in_use(setup, code)) {
            setup.palette[code] = palette_entry_t{*rgb, 0};
            return code;
        }
    }
    // Reached with no entry written, so setup is unchanged. The numbers in the text are written
    // out and have to follow first_free_code and max_code.
    throw std::invalid_argument("no colour code is free for '" + std::string(text) +
                                "': codes 17 to 255 are all in use");
}

std::string colour_text(const setup_t& setup, unsigned code)
{
    if (code == 0)
        return "off";
    if (code > max_code)
        return std::to_string(code);
    const std::uint32_t rgb = colour_rgb(setup, code);
    // If codes 17 and 20 both show 0x102030, the text "#102030" would resolve to 17, so 20 is
    // written as "20".
    if (code_of_rgb(setup, rgb) != code)
        return std::to_string(code); // a code that shows the colour of a lower one
    if (const char* name = name_of_rgb(rgb))
        return name;
    return hex_rgb(rgb);
}

palette_entry_t parse_palette_entry(std::string_view text)
{
    const std::string form = "must be #RRGGBB or #RRGGBB/VELOCITY (velocity 1 to 127), not '" + std::string(text) + "'";
    const std::size_t slash = text.find('/');
    // Without a slash, find gives npos and substr takes the whole text.
    const std::string_view colour = text.substr(0, slash);
    palette_entry_t entry;
    if (const std::optional<std::uint32_t> rgb = colour.starts_with('#') ? hex_rgb_of(colour) : named_rgb(colour))
        entry.rgb = *rgb;
    else
        throw std::invalid_argument(form);
    if (slash != std::string_view::npos) {
        const std::string_view v = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), entry.velocity);
        // Zero is refused because a velocity of 0 in the entry means none was given. "#102030/64"
        // gives 64; "red/", "red/0", "red/128" and "red/1/2" throw.
        if (v.empty() || ec != std::errc() || end != v.data() + v.size() || entry.velocity < 1 ||
            entry.velocity > max_velocity)
            throw std::invalid_argument(form);
    }
    return entry;
}

std::string palette_entry_text(const palette_entry_t& entry)
{
    // A velocity of 0 is left out, since parse_palette_entry would refuse "/0".
    return hex_rgb(entry.rgb) + (entry.velocity ? "/" + std::to_string(entry.velocity) : std::string());
}

kg_colour::palette_t palette_of(const setup_t& setup)
{
    kg_colour::palette_t palette = kg_colour::default_palette();
    for (const auto& [code, entry] : setup.palette) {
        // The code is used directly as an index, so entries must keep to the range setup_t states.
        // Each cast keeps the low 8 bits: 0x102030 >> 8 is 0x1020, which leaves 0x20 for green.
        palette.colour[code] = {std::uint8_t(entry.rgb >> 16), std::uint8_t(entry.rgb >> 8), std::uint8_t(entry.rgb)};
        if (entry.velocity)
            palette.velocity[code] = std::uint8_t(entry.velocity);
    }
    return palette;
}

std::string hex_rgb(std::uint32_t rgb)
{
    // The reverse of packed; bits above the lowest 24 are dropped.
    return kg_colour::hex_colour({std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
}

} // namespace kg_setup
