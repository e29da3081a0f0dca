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

constexpr std::uint32_t white = 0xFFFFFF;

std::uint32_t packed(kg_colour::rgb_t c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

// "Spring Green", "spring-green" and "spring_green" all give "springgreen".
std::string folded(std::string_view name)
{
    std::string key;
    for (const char c : name)
        if (c != ' ' && c != '-' && c != '_')
            key += char(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return key;
}

// Returns: the RGB colour that name stands for, if it is a name.
std::optional<std::uint32_t> named_rgb(std::string_view name)
{
    const std::string key = folded(name);
    for (const kg_colour::named_colour_t& c : kg_colour::default_colours())
        if (folded(c.name) == key)
            return packed(c.colour);
    if (key == "white")
        return white;
    return std::nullopt;
}

// Returns: the colour of "#RRGGBB", if text is that form.
std::optional<std::uint32_t> hex_rgb_of(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint32_t rgb = 0;
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + 7, rgb, 16);
    if (ec != std::errc() || end != text.data() + 7)
        return std::nullopt;
    return rgb;
}

// Returns: the lowest code that shows rgb in setup, if any.
std::optional<unsigned> code_of_rgb(const setup_t& setup, std::uint32_t rgb)
{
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
    if (const std::optional<unsigned> code = code_of_rgb(setup, *rgb))
        return *code;
    for (unsigned code = first_free_code; code <= max_code; ++code) {
        if (!code_in_use(setup, code)) {
            setup.palette[code] = palette_entry_t{*rgb, 0};
            return code;
        }
    }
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
    if (code_of_rgb(setup, rgb) != code)
        return std::to_string(code); // a code that shows the colour of a lower one
    for (const kg_colour::named_colour_t& c : kg_colour::default_colours())
        if (packed(c.colour) == rgb)
            return c.name;
    if (rgb == white)
        return "white";
    return hex_rgb(rgb);
}

palette_entry_t parse_palette_entry(std::string_view text)
{
    const std::string form = "must be #RRGGBB or #RRGGBB/VELOCITY (velocity 1 to 127), not '" + std::string(text) + "'";
    const std::size_t slash = text.find('/');
    const std::string_view colour = text.substr(0, slash);
    palette_entry_t entry;
    if (const std::optional<std::uint32_t> rgb = colour.starts_with('#') ? hex_rgb_of(colour) : named_rgb(colour))
        entry.rgb = *rgb;
    else
        throw std::invalid_argument(form);
    if (slash != std::string_view::npos) {
        const std::string_view v = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), entry.velocity);
        if (v.empty() || ec != std::errc() || end != v.data() + v.size() || entry.velocity < 1 ||
            entry.velocity > max_velocity)
            throw std::invalid_argument(form);
    }
    return entry;
}

std::string palette_entry_text(const palette_entry_t& entry)
{
    return hex_rgb(entry.rgb) + (entry.velocity ? "/" + std::to_string(entry.velocity) : std::string());
}

kg_colour::palette_t palette_of(const setup_t& setup)
{
    kg_colour::palette_t palette = kg_colour::default_palette();
    for (const auto& [code, entry] : setup.palette) {
        palette.colour[code] = {std::uint8_t(entry.rgb >> 16), std::uint8_t(entry.rgb >> 8), std::uint8_t(entry.rgb)};
        if (entry.velocity)
            palette.velocity[code] = std::uint8_t(entry.velocity);
    }
    return palette;
}

std::string hex_rgb(std::uint32_t rgb)
{
    return kg_colour::hex_colour({std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
}

} // namespace kg_setup
