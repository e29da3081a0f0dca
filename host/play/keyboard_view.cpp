/*
 * Turns a matrix of colour codes and two times into text. render_keyboard feeds two row builders
 * side by side, one cell per key, and adds the progress bar after them; render_summary_line lists
 * the lit keys in plain text instead. Both take their times from format_play_time and their
 * progress from fraction, so the two forms agree.
 */
#include "host/play/keyboard_view.h"

#include "host/play/palette.h"
#include "host/play/piano_keys.h"

#include <algorithm>
#include <cmath>

namespace kg_play {
namespace {

constexpr rgb_t unlit_white{235, 235, 235};
constexpr rgb_t unlit_black{48, 48, 48};
constexpr rgb_t seam{140, 140, 140};
const char* const reset = "\x1b[0m";
const char* const seam_glyph = "\u2595"; // right one-eighth block

std::string sgr(bool background, rgb_t c, colour_mode_t mode)
{
    // In these escapes 48 sets the background and 38 the foreground; 2 is followed by red, green
    // and blue, 5 by a palette index.
    const std::string layer = background ? "48" : "38";
    if (mode == colour_mode_t::truecolor)
        return "\x1b[" + layer + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
               std::to_string(c.b) + "m";
    return "\x1b[" + layer + ";5;" + std::to_string(xterm256_index(c)) + "m";
}

// Appends cells, emitting an escape sequence only where the colours change.
class row_builder_t {
public:
    explicit row_builder_t(colour_mode_t mode) : mode_(mode) {}

    void cell(rgb_t background, const char* glyph)
    {
        // The whole escape text serves as the key for comparison, so a run of keys with the same
        // colour costs one escape.
        const std::string style = sgr(true, background, mode_) + sgr(false, seam, mode_);
        if (style != style_) {
            text_ += style;
            style_ = style;
        }
        text_ += glyph;
    }

    // The reset stops the previous cell's background from filling the gap. Clearing style_ makes
    // the next cell write its colours again, even if they match those before the gap.
    void blank()
    {
        if (!style_.empty()) {
            text_ += reset;
            style_.clear();
        }
        text_ += ' ';
    }

    // Moves the text out, so a builder serves for one row.
    std::string finish()
    {
        text_ += reset;
        text_ += '\n';
        return std::move(text_);
    }

private:
    colour_mode_t mode_;
    std::string style_;
    std::string text_;
};

// Stays within 0 to 1: a total of 0 gives 0 instead of a division by zero, and a time past the end
// counts as the end, so the bar cannot overfill.
double fraction(uint64_t elapsed_us, uint64_t total_us)
{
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
    // 65340000 us is 653 tenths: 1 minute, 65 % 60 = 5 seconds and 3 tenths, so "1:05.3". Minutes
    // are not folded into hours.
    const uint64_t tenths = us / 100000;
    const uint64_t minutes = tenths / 600;
    const uint64_t seconds = tenths / 10 % 60;
    return std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds) +
           "." + std::to_string(tenths % 10);
}

std::string render_keyboard(std::span<const uint8_t> matrix, unsigned lowest_note,
                            uint64_t elapsed_us, uint64_t total_us, colour_mode_t mode)
{
    row_builder_t upper(mode), lower(mode);
    for (size_t k = 0; k < matrix.size(); ++k) {
        const unsigned note = lowest_note + unsigned(k);
        const bool black = is_black_key(note);
        const rgb_t colour =
            matrix[k] != 0 ? palette_colour(matrix[k]) : (black ? unlit_black : unlit_white);
        // The line sits on the right edge of the left key of a white pair, such as E and F. The
        // last key gets none, as nothing follows it.
        const bool white_neighbour = !black && k + 1 < matrix.size() && !is_black_key(note + 1);
        const char* glyph = white_neighbour ? seam_glyph : " ";
        upper.cell(colour, glyph);
        if (black)
            lower.blank();
        else
            lower.cell(colour, glyph);
    }

    // 88 keys give 68 cells and 31 give 11. Testing the size before subtracting keeps the unsigned
    // result from wrapping for fewer than 20 keys.
    const size_t bar_width = std::max<size_t>(10, matrix.size() > 30 ? matrix.size() - 20 : 10);
    const size_t filled =
        size_t(std::lround(fraction(elapsed_us, total_us) * double(bar_width)));
    std::string progress = "\u2595";
    for (size_t i = 0; i < bar_width; ++i)
        progress += i < filled ? "\u2588" : "\u2591";
    progress += "\u258F " + times(elapsed_us, total_us) + reset + "\n";

    return upper.finish() + lower.finish() + progress;
}

std::string render_summary_line(std::span<const uint8_t> matrix, unsigned lowest_note,
                                uint64_t elapsed_us, uint64_t total_us)
{
    std::string keys;
    size_t lit = 0;
    for (size_t k = 0; k < matrix.size(); ++k) {
        if (matrix[k] == 0)
            continue;
        ++lit;
        keys += " " + note_name(lowest_note + unsigned(k)) + "=" + std::to_string(unsigned(matrix[k]));
    }
    // Rounded to nearest, unlike the times, so 100% can show shortly before the end.
    const long percent = std::lround(fraction(elapsed_us, total_us) * 100);
    return times(elapsed_us, total_us) + "  " + std::to_string(percent) + "%  lit " +
           std::to_string(lit) + (lit != 0 ? ":" : "") + keys;
}

} // namespace kg_play
