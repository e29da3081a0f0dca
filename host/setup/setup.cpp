/*
 * Answers questions about a set-up from its plain values: which note a key plays, which codes a
 * source shows and whether a code is taken. Nothing is cached, so each answer follows the latest
 * edit.
 */
#include "host/setup/setup.h"

namespace kg_setup {

const char* source_name(source_t source)
{
    switch (source) {
    case source_t::midi:
        return "midi";
    case source_t::scale:
        return "scale";
    case source_t::keys:
        return "keys";
    }
    return "?";
}

std::array<unsigned, channel_count + 1> setup_t::default_channel_colours()
{
    // Value-initialised, so the unused slot 0 holds 0 and set-ups compare equal by their channels.
    std::array<unsigned, channel_count + 1> colours{};
    for (unsigned channel = 1; channel <= channel_count; ++channel)
        colours[channel] = channel == drum_channel ? 0 : channel;
    return colours;
}

unsigned note_of_key(const setup_t& setup, unsigned key)
{
    if (const auto it = setup.key_notes.find(key); it != setup.key_notes.end())
        return it->second;
    // Keys count from 1: with lowest note 21, key 88 plays 21 + 88 - 1 = 108.
    return setup.lowest_note + key - 1;
}

std::set<unsigned> codes_of(const setup_t& setup, source_t source)
{
    std::set<unsigned> codes;
    switch (source) {
    case source_t::midi:
        for (unsigned channel = 1; channel <= channel_count; ++channel)
            codes.insert(setup.channel_colour[channel]);
        break;
    case source_t::scale:
        for (const auto& [note, code] : setup.scale)
            codes.insert(code);
        break;
    case source_t::keys:
        for (const auto& [key, code] : setup.direct_keys)
            codes.insert(code);
        break;
    }
    // Code 0 means dark, so a dark channel adds no colour.
    codes.erase(0);
    return codes;
}

bool code_in_use(const setup_t& setup, unsigned code)
{
    // A palette entry alone reserves its code, even before anything shows it.
    if (setup.palette.contains(code))
        return true;
    for (const source_t s : sources)
        if (codes_of(setup, s).contains(code))
            return true;
    return false;
}

} // namespace kg_setup
