/*
 * Splits a target's HOST[:PORT] text and words the refusals. Each refusal goes through
 * refuse_target, which does not return, so parse_host_port needs no fallback after calling it.
 */
#include "host/leds/target_text.h"

namespace kg_leds {

void refuse_target(std::string_view label, const std::string& why)
{
    throw std::invalid_argument(std::string(label) + " " + why);
}

host_port_t parse_host_port(std::string_view text, std::uint16_t default_port, std::string_view target,
                            std::string_view label)
{
    std::string_view host = text;
    std::string_view rest; // ":PORT", or empty
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            refuse_target(label, "has a '[' without its ']' in '" + std::string(target) + "'");
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            refuse_target(label, "takes HOST[:PORT], not '" + std::string(target) + "'");
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        // Reached only with exactly one colon; unbracketed text with more is taken whole as an
        // IPv6 host.
        host = text.substr(0, colon);
        rest = text.substr(colon);
    }
    if (host.empty())
        refuse_target(label, "needs a host in '" + std::string(target) + "'");
    host_port_t result;
    result.host = std::string(host);
    // rest still begins with its colon. "strip" takes default_port, while "strip:" hands
    // target_number an empty text and is refused.
    result.port = rest.empty() ? default_port : target_number<std::uint16_t>(rest.substr(1), 1, 65535, label, "port ");
    return result;
}

} // namespace kg_leds
