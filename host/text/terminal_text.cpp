/*
 * Makes text showable in one walk over its bytes, in which escaped asks printable_utf8 about each
 * byte from 0x80 up that it reaches and either copies the accepted sequence whole or escapes that
 * one byte and goes on at the next.
 */
#include "host/text/terminal_text.h"

namespace kg_text {

// text must not be empty: its first byte is read before the size is checked.
std::size_t printable_utf8(std::string_view text) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    std::size_t size;
    char32_t c;
    if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
        c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        c = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3f);
    }
    // Indexed by size: the least code point that needs that many bytes. E0 80 AF decodes to 0x2F,
    // below 0x800, so it is refused as overlong.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[size] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    if (c <= 0x9f || c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
        (c >= 0x2066 && c <= 0x2069))
        return 0;
    return size;
}

std::string escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            if (const std::size_t size = printable_utf8(text.substr(i))) {
                out.append(text.substr(i, size));
                i += size;
                continue;
            }
        }
        if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += char(byte);
        }
        ++i;
    }
    return out;
}

} // namespace kg_text
