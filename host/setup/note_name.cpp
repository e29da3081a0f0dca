#include "host/setup/note_name.h"

#include <charconv>

namespace kg_setup {
namespace {

// U+266F and U+266D in UTF-8, as musicians and the web page write them.
constexpr std::string_view sharp_sign = "\u266f";
constexpr std::string_view flat_sign = "\u266d";
static_assert(sharp_sign.size() == flat_sign.size());

} // namespace

std::optional<unsigned> parse_note(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int value = 0;
    const char* const end = text.data() + text.size();
    if (text[0] >= '0' && text[0] <= '9') {
        const auto [stop, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || stop != end || value > int(max_midi_note))
            return std::nullopt;
        return unsigned(value);
    }
    // Semitones of C, D, E, F, G, A, B above the C of their octave.
    static constexpr int letters[7] = {9, 11, 0, 2, 4, 5, 7}; // A to G
    const char letter = char(text[0] | 0x20);
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    int semitone = letters[letter - 'a'];
    std::size_t i = 1;
    int accidentals = 0;
    for (;; ++accidentals) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with('#') || rest.starts_with(sharp_sign)) {
            ++semitone;
        } else if (rest.starts_with('b') || rest.starts_with(flat_sign)) {
            --semitone;
        } else {
            break;
        }
        i += (rest[0] == '#' || rest[0] == 'b') ? 1 : sharp_sign.size();
    }
    if (accidentals > 2) // more than a double sharp or flat
        return std::nullopt;
    int octave = 0;
    const auto [stop, ec] = std::from_chars(text.data() + i, end, octave);
    if (i == text.size() || ec != std::errc() || stop != end || octave < -1 || octave > 9)
        return std::nullopt;
    value = (octave + 1) * 12 + semitone;
    if (value < 0 || value > int(max_midi_note))
        return std::nullopt;
    return unsigned(value);
}

} // namespace kg_setup
