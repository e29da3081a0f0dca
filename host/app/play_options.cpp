#include "host/app/play_options.h"

namespace kghost {

agent_options_t::agent_options_t() { config.channel_colour = khost_play::default_channel_colours(); }

std::vector<kg_play::scale_note_t> parse_scale(std::string_view text)
{
    std::vector<kg_play::scale_note_t> scale;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        kg_play::scale_note_t n;
        n.colour = kg_play::demo_scale_colour;
        if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
            n.colour = parse_number<std::uint8_t>(item.substr(eq + 1), 1, 255, "a scale colour");
            item = item.substr(0, eq);
        }
        n.note = parse_number<std::uint8_t>(item, 0, 127, "a scale note");
        scale.push_back(n);
    }
    return scale;
}

bool parse_agent_option(int argc, char** argv, int& i, agent_options_t& options)
{
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
        if (i + 1 >= argc)
            throw usage_error(std::string(arg) + " needs a value");
        return argv[++i];
    };
    khost_play::player_config_t& config = options.config;
    if (arg == "--keys") {
        config.keys = parse_number<unsigned>(value(), 1, 65536, "--keys");
    } else if (arg == "--lowest") {
        config.lowest_note = parse_number<unsigned>(value(), 0, 127, "--lowest");
    } else if (arg == "--channel-color") {
        const std::string_view v = value();
        const std::size_t eq = v.find('=');
        if (eq == std::string_view::npos)
            throw usage_error("--channel-color takes CH=COLOUR, not '" + std::string(v) + "'");
        const unsigned ch = parse_number<unsigned>(v.substr(0, eq), 1, 16, "a channel");
        config.channel_colour[ch] = parse_number<unsigned>(v.substr(eq + 1), 0, 255, "a colour");
    } else if (arg == "--transpose") {
        config.transpose = parse_number<int>(value(), -127, 127, "--transpose");
    } else if (arg == "--scale") {
        config.scale = parse_scale(value());
        options.scale_given = true;
    } else if (arg == "--sustain") {
        config.sustain = true;
    } else if (arg == "--log") {
        options.log_path = std::string(value());
    } else if (arg == "--quiet") {
        options.quiet = true;
    } else {
        return false;
    }
    return true;
}

} // namespace kghost
