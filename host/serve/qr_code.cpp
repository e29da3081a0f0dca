/*
 * Has libqrencode encode a text once, in the constructor, and keeps only a square of dark flags,
 * row by row. Both drawings read that square through dark and add the quiet margin themselves, so
 * the stored modules never include it.
 */
#include "host/serve/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace kg_serve {
namespace {

// In modules, on each of the four sides; a 21-module code is thus drawn 29 wide.
constexpr std::size_t quiet = 4;

} // namespace

qr_code_t::qr_code_t(std::string_view text)
{
    // The library reads up to a terminating null, which a string_view need not have, hence the
    // copy. Version 0 lets it pick the smallest code that fits.
    const std::string data(text);
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code)
        throw qr_error("cannot draw a QR code of " + std::to_string(text.size()) + " bytes");
    size_ = std::size_t(code->width);
    modules_.resize(size_ * size_);
    // Only the lowest bit of a module's byte says dark; the others tell what the module is for.
    for (std::size_t i = 0; i < modules_.size(); ++i)
        modules_[i] = (code->data[i] & 1) != 0;
}

std::string qr_code_t::terminal_text() const
{
    // Light modules are drawn as full blocks in the terminal's foreground, dark ones as spaces:
    // readers want dark on light, and the foreground of a dark terminal is light.
    const auto light = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        // Negative coordinates are caught before the cast; past the far edge dark answers false,
        // so the whole margin is light.
        return x < 0 || y < 0 || !dark(std::size_t(x), std::size_t(y));
    };
    const auto side = std::ptrdiff_t(size_ + 2 * quiet);
    std::string out;
    for (std::ptrdiff_t row = 0; row < side; row += 2) {
        for (std::ptrdiff_t col = 0; col < side; ++col) {
            const std::ptrdiff_t x = col - std::ptrdiff_t(quiet), y = row - std::ptrdiff_t(quiet);
            // The side is odd (21 + 8 = 29), so the last line has no lower row and draws upper
            // halves only.
            const bool top = light(x, y), bottom = row + 1 < side ? light(x, y + 1) : false;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

std::string qr_code_t::svg() const
{
    const std::string side = std::to_string(size_ + 2 * quiet);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
                      "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    for (std::size_t y = 0; y < size_; ++y)
        for (std::size_t x = 0; x < size_; ++x)
            if (dark(x, y))
                out += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h1v1h-1z";
    out += "\"/></svg>\n";
    return out;
}

} // namespace kg_serve
