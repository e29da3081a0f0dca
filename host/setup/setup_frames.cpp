/*
 * Gathers what a set-up lights under each colour code, so that one code shared by several things
 * makes one legend entry. The channels are asked first, then the scale, then the direct keys, and
 * a shared label reads in that order. Channels that light nothing are collected apart and come
 * last, under code 0.
 */
#include "host/setup/setup_frames.h"

#include <algorithm>
#include <map>

namespace kg_setup {

std::vector<kg_colour::legend_entry_t> legend_of(const setup_t& setup, const channel_names_t& names,
                                      const std::vector<unsigned>& only_channels)
{
    auto shows = [&](source_t s, unsigned code) {
        return code != 0 && setup.of(s).priority < max_priority && !setup.of(s).disabled.contains(code);
    };
    // The map's order by code becomes the legend's order, and a repeated code extends its label:
    // channels 1 and 4 both on code 4 give "ch 1, ch 4".
    std::map<unsigned, std::string> labels;
    auto add = [&](unsigned code, const std::string& what) {
        std::string& label = labels[code];
        label += (label.empty() ? "" : ", ") + what;
    };
    std::string dark; // the channels whose notes stay dark
    for (unsigned channel = 1; channel <= channel_count; ++channel) {
        if (!only_channels.empty() &&
            std::find(only_channels.begin(), only_channels.end(), channel) == only_channels.end())
            continue;
        const std::string what = "ch " + std::to_string(channel) + (names[channel].empty() ? "" : " " + names[channel]);
        const unsigned code = setup.channel_colour[channel];
        if (shows(source_t::midi, code))
            add(code, what);
        else
            dark += (dark.empty() ? "" : ", ") + what;
    }
    for (const unsigned code : codes_of(setup, source_t::scale))
        if (shows(source_t::scale, code))
            add(code, "scale");
    for (const unsigned code : codes_of(setup, source_t::keys))
        if (shows(source_t::keys, code))
            add(code, "keys");
    std::vector<kg_colour::legend_entry_t> legend;
    for (auto& [code, label] : labels)
        legend.push_back({code, std::move(label)});
    if (!dark.empty())
        legend.push_back({0, std::move(dark)});
    return legend;
}

} // namespace kg_setup
