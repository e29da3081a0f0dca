// The service's address as a QR code, for a phone to open the page without typing its token.
//
// qr_code_t encodes a text (the page's address with its token) with libqrencode, error
// correction level M, and draws it two ways: as text for a terminal, two rows of modules to a
// line in Unicode half blocks (dark modules drawn as the terminal's background, so it reads on
// dark and light terminals alike) inside the four-module quiet zone that readers need; and as
// an SVG document for the page, one path of unit squares. Set-up code, [any thread].
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kg_serve {

// A text that cannot be encoded (longer than a QR code holds).
class qr_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Contract: immutable once built. Thread: any.
class qr_code_t {
public:
    // Effects: encodes text. Throws qr_error.
    explicit qr_code_t(std::string_view text);

    // Returns: the number of modules a side (21 for version 1, up by 4 a version).
    std::size_t size() const { return size_; }

    // Returns: whether the module at (x, y) is dark; false outside the code.
    bool dark(std::size_t x, std::size_t y) const { return x < size_ && y < size_ && modules_[y * size_ + x]; }

    // Returns: the code for a terminal, quiet zone included, lines ended by "\n".
    std::string terminal_text() const;

    // Returns: the code as an SVG document, quiet zone included, one user unit a module.
    std::string svg() const;

private:
    std::size_t size_ = 0;
    std::vector<bool> modules_;
};

} // namespace kg_serve
