/*
 * Turns a row of colour codes, one byte a key, into text for a terminal: coloured key rows, a
 * progress bar, a legend, and plain one-line summaries. The width decides the layout: one column a
 * key when all fit, else two keys a column, else the middle keys only. Both layouts build an upper
 * row with every shown key and a lower row where black keys leave a gap, through a builder that
 * tracks the current style. A width of 0 columns means no limit throughout. The functions keep no
 * state between calls and return strings, so printing is up to the caller.
 */
#include "host/frames/keyboard_view.h"

#include "host/colour/palette.h"
#include "host/frames/piano_keys.h"

#include <algorithm>
#include <cmath>

namespace kg_frames {
namespace {

// Code 0 is black in the default palette, so unlit keys take these two colours instead and white
// keys stay white.
constexpr kg_colour::rgb_t unlit_white{235, 235, 235};
constexpr kg_colour::rgb_t unlit_black{48, 48, 48};
constexpr kg_colour::rgb_t seam{140, 140, 140};
const char* const reset = "\x1b[0m";
const char* const seam_glyph = "\u2595";  // right one-eighth block
const char* const left_half = "\u258C";   // left half block: foreground left, background right
const char* const right_half = "\u2590";  // right half block

// SGR parameter 48 sets the background and 38 the foreground; after it, 2 introduces a red, green
// and blue triple and 5 an index into the 256 colours.
std::string sgr(bool background, kg_colour::rgb_t c, colour_mode_t mode)
{
    const std::string layer = background ? "48" : "38";
    if (mode == colour_mode_t::truecolor)
        return "\x1b[" + layer + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
               std::to_string(c.b) + "m";
    return "\x1b[" + layer + ";5;" + std::to_string(kg_colour::xterm256_index(c)) + "m";
}

// Appends cells, emitting an escape sequence only where the colours change.
class row_builder_t {
public:
    explicit row_builder_t(colour_mode_t mode) : mode_(mode) {}

    // A glyph in foreground colour on background colour.
    void cell(kg_colour::rgb_t background, kg_colour::rgb_t foreground, const char* glyph)
    {
        styled(sgr(true, background, mode_) + sgr(false, foreground, mode_), glyph);
    }

    // A glyph in foreground colour on the terminal's own background.
    void cell(kg_colour::rgb_t foreground, const char* glyph)
    {
        // The reset comes first because an earlier two-colour cell may have left its background
        // on, which would fill the other half of this glyph.
        styled(std::string(reset) + sgr(false, foreground, mode_), glyph);
    }

    void blank()
    {
        // style_ is emptied along with the reset, so the next coloured cell writes its colours
        // again even if they equal the ones before the gap.
        if (!style_.empty()) {
            text_ += reset;
            style_.clear();
        }
        text_ += ' ';
    }

    std::string finish()
    {
        // Resetting before the newline keeps the last key's background off the next line. The text
        // is moved out, so call this once, as the builder's last use.
        text_ += reset;
        text_ += '\n';
        return std::move(text_);
    }

private:
    void styled(const std::string& style, const char* glyph)
    {
        if (style != style_) {
            text_ += style;
            style_ = style;
        }
        text_ += glyph;
    }

    colour_mode_t mode_;
    std::string style_;
    std::string text_;
};

// Returns: the columns that text (UTF-8) takes on a terminal: one a character.
size_t text_width(const std::string& text)
{
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continue a
    // character: a two-byte letter counts once.
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Returns: the first characters of text that take at most width columns.
std::string cut_to_width(const std::string& text, size_t width)
{
    // Stops at the first byte of character number width + 1, not at a byte count, so a character
    // of several bytes is kept whole or dropped whole. Width 0 gives an empty string.
    size_t taken = 0, end = 0;
    for (; end < text.size(); ++end)
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && taken++ == width)
            break;
    return text.substr(0, end);
}

kg_colour::rgb_t key_colour(const kg_colour::palette_t& palette, uint8_t code, bool black)
{
    return code != 0 ? palette.colour[code] : (black ? unlit_black : unlit_white);
}

// One column per key.
std::string full_rows(std::span<const uint8_t> matrix, unsigned lowest_note, const kg_colour::palette_t& palette,
                      colour_mode_t mode)
{
    row_builder_t upper(mode), lower(mode);
    for (size_t k = 0; k < matrix.size(); ++k) {
        const unsigned note = lowest_note + unsigned(k);
        const bool black = is_black_key(note);
        const kg_colour::rgb_t colour = key_colour(palette, matrix[k], black);
        // Two white keys side by side, such as E (64) and F (65), would merge into one block, so
        // the left one carries a seam at its right edge. Where a black key follows, as after C
        // (60), none is needed, nor after the last key.
        const bool white_neighbour = !black && k + 1 < matrix.size() && !is_black_key(note + 1);
        const char* glyph = white_neighbour ? seam_glyph : " ";
        upper.cell(colour, seam, glyph);
        if (black)
            lower.blank();
        else
            lower.cell(colour, seam, glyph);
    }
    return upper.finish() + lower.finish();
}

// Two keys per column: the left key in the foreground of a left half block, the right key in
// its background. In the lower row a black key leaves its half to the terminal's background.
std::string half_rows(std::span<const uint8_t> matrix, unsigned lowest_note, const kg_colour::palette_t& palette,
                      colour_mode_t mode)
{
    row_builder_t upper(mode), lower(mode);
    for (size_t k = 0; k < matrix.size(); k += 2) {
        const unsigned note = lowest_note + unsigned(k);
        const bool left_black = is_black_key(note);
        const kg_colour::rgb_t left = key_colour(palette, matrix[k], left_black);
        // With an odd number of keys the last one has no partner: it fills the left half and the
        // terminal's background shows in the right.
        if (k + 1 == matrix.size()) {
            upper.cell(left, left_half);
            if (left_black)
                lower.blank();
            else
                lower.cell(left, left_half);
            continue;
        }
        const bool right_black = is_black_key(note + 1);
        const kg_colour::rgb_t right = key_colour(palette, matrix[k + 1], right_black);
        upper.cell(right, left, left_half);
        // Two black keys are never neighbours on a piano, so a black left key implies a white
        // right one, and three cases are enough.
        if (left_black)
            lower.cell(right, right_half);
        else if (right_black)
            lower.cell(left, left_half);
        else
            lower.cell(right, left, left_half);
    }
    return upper.finish() + lower.finish();
}

double fraction(uint64_t elapsed_us, uint64_t total_us)
{
    // A total of 0, as live input has, gives an empty bar and 0% instead of a division by zero; a
    // position past the end is held at 1.
    if (total_us == 0)
        return 0;
    return std::min(1.0, double(elapsed_us) / double(total_us));
}

std::string times(uint64_t elapsed_us, uint64_t total_us)
{
    return format_play_time(elapsed_us) + " / " + format_play_time(total_us);
}

} // namespace

std::string format_play_time(uint64_t us)
{
    // Tenths are cut off, not rounded: 83,456,789 us is 834 tenths, so 1 minute, 23 seconds and 4
    // tenths, "1:23.4". Minutes run on past 59, as there is no hours field.
    const uint64_t tenths = us / 100000;
    const uint64_t minutes = tenths / 600;
    const uint64_t seconds = tenths / 10 % 60;
    return std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds) +
           "." + std::to_string(tenths % 10);
}

size_t key_rows_width(size_t key_count, size_t columns)
{
    if (columns == 0 || key_count <= columns)
        return key_count;
    // For 88 keys, 100 columns give a width of 88, 60 columns give 44, and 30 columns give 30,
    // with the outer keys dropped.
    return std::min((key_count + 1) / 2, columns);
}

std::pair<size_t, size_t> shown_keys(size_t key_count, size_t columns)
{
    if (columns == 0 || key_count <= 2 * columns)
        return {1, key_count};
    // Key numbers count from 1 and both ends are included. With 88 keys in 30 columns, 60 fit and
    // 14 are left out on each side, giving {15, 74}; an odd remainder drops the extra key at the
    // top.
    const size_t first = (key_count - 2 * columns) / 2;
    return {first + 1, first + 2 * columns};
}

std::string render_key_rows(std::span<const uint8_t> matrix, unsigned lowest_note,
                            colour_mode_t mode, size_t columns, const kg_colour::palette_t& palette)
{
    if (columns == 0 || matrix.size() <= columns)
        return full_rows(matrix, lowest_note, palette, mode);
    const auto [first, last] = shown_keys(matrix.size(), columns);
    // The note has to move with the window, or black and white keys would be drawn in the wrong
    // places: starting at key 15 of a keyboard whose lowest note is 21, the first note drawn is
    // 35.
    return half_rows(matrix.subspan(first - 1, last - first + 1), lowest_note + unsigned(first - 1), palette, mode);
}

std::string render_legend(const std::vector<kg_colour::legend_entry_t>& legend, const kg_colour::palette_t& palette,
                          colour_mode_t mode, size_t columns)
{
    std::string text;
    size_t used = 0; // on the line so far
    for (const kg_colour::legend_entry_t& e : legend) {
        // A lit code: its swatch, a space and its label; the dark channels: "dark: " and theirs.
        const bool dark = e.code == 0;
        // Columns before the label: six for "dark: ", two for the swatch and its space. Escape
        // sequences take no columns and are not counted.
        const size_t prefix = dark ? 6 : 2;
        std::string label = e.label;
        // An entry too wide even for a line of its own has its label cut, down to nothing if the
        // prefix alone fills the line.
        if (columns != 0 && prefix + text_width(label) > columns)
            label = cut_to_width(label, columns > prefix ? columns - prefix : 0);
        const size_t width = prefix + text_width(label);
        // The two separating spaces count too: with 20 columns and 12 used, an entry 7 wide would
        // need 21 and starts a new line. The first entry on a line never wraps.
        if (used != 0 && columns != 0 && used + 2 + width > columns) {
            // The erase to the end of the line clears what a longer legend drawn there before
            // would leave behind.
            text += std::string(reset) + "\x1b[K\n";
            used = 0;
        }
        if (used != 0) {
            text += "  ";
            used += 2;
        }
        // A code of 256 or more would index past the palette, so its swatch takes the colour of
        // code 0.
        text += dark ? "dark: " + label
                     : sgr(false, palette.colour[e.code < 256 ? e.code : 0], mode) + "\u2588" + reset + " " + label;
        used += width;
    }
    return text + reset + "\x1b[K\n";
}

std::string legend_text(const std::vector<kg_colour::legend_entry_t>& legend)
{
    std::string lit, dark;
    for (const kg_colour::legend_entry_t& e : legend) {
        if (e.code == 0)
            dark += (dark.empty() ? "" : ", ") + e.label;
        else
            lit += (lit.empty() ? " " : ", ") + std::to_string(e.code) + " " + e.label;
    }
    // Gives, for example, "colours: 1 ch 1 Piano; dark: ch 10 Drums"; the semicolon appears only
    // when lit codes come before the dark ones.
    return "colours:" + lit + (dark.empty() ? "" : (lit.empty() ? " dark: " : "; dark: ") + dark);
}

std::string render_keyboard(std::span<const uint8_t> matrix, unsigned lowest_note,
                            uint64_t elapsed_us, uint64_t total_us, colour_mode_t mode,
                            size_t columns, const kg_colour::palette_t& palette, std::string_view transport)
{
    const size_t width = key_rows_width(matrix.size(), columns);
    std::string time_text = times(elapsed_us, total_us);
    if (!transport.empty())
        (time_text += "  ") += transport;
    // The bar is 20 columns shorter than the keys, but at least 10 until the terminal limits it.
    // With 24 columns and the 15 characters of "0:12.3 / 3:04.5", 6 are left for it; under 19
    // columns it is dropped and the times are cut to fit.
    size_t bar_width = width > 30 ? width - 20 : 10;
    // The bar's two ends and the space before the times take 3 columns.
    if (columns != 0)
        bar_width = columns >= time_text.size() + 4 ? std::min(bar_width, columns - time_text.size() - 3) : 0;

    std::string progress;
    if (bar_width != 0) {
        const size_t filled = size_t(std::lround(fraction(elapsed_us, total_us) * double(bar_width)));
        progress = "\u2595";
        for (size_t i = 0; i < bar_width; ++i)
            progress += i < filled ? "\u2588" : "\u2591";
        progress += "\u258F " + time_text;
    } else {
        progress = columns != 0 ? time_text.substr(0, columns) : time_text;
    }
    // The result is three lines in every layout: two of keys and one of progress.
    return render_key_rows(matrix, lowest_note, mode, columns, palette) + progress + reset + "\n";
}

std::string lit_keys_text(std::span<const uint8_t> matrix, unsigned lowest_note)
{
    std::string keys;
    size_t lit = 0;
    for (size_t k = 0; k < matrix.size(); ++k) {
        if (matrix[k] == 0)
            continue;
        ++lit;
        // Each entry brings its own leading space, which also follows the colon; with no key lit
        // the text is just "lit 0".
        keys += " " + note_name(lowest_note + unsigned(k)) + "=" + std::to_string(unsigned(matrix[k]));
    }
    return "lit " + std::to_string(lit) + (lit != 0 ? ":" : "") + keys;
}

std::string render_summary_line(std::span<const uint8_t> matrix, unsigned lowest_note,
                                uint64_t elapsed_us, uint64_t total_us, std::string_view transport)
{
    const long percent = std::lround(fraction(elapsed_us, total_us) * 100);
    std::string line = times(elapsed_us, total_us) + "  ";
    if (!transport.empty())
        (line += transport) += "  ";
    return line + std::to_string(percent) + "%  " + lit_keys_text(matrix, lowest_note);
}

std::string transport_text(bool paused, unsigned tempo_percent)
{
    std::string text = paused ? "paused" : "";
    // Normal speed (100) and no tempo (0) both go unsaid, so playing normally gives an empty text,
    // which the renderers leave out along with its spacing. Paused at 80 gives "paused, tempo
    // 80%".
    if (tempo_percent != 0 && tempo_percent != 100)
        text += (paused ? ", tempo " : "tempo ") + std::to_string(tempo_percent) + "%";
    return text;
}

} // namespace kg_frames
