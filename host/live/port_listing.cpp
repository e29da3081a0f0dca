/*
 * Turns two finished port scans into one text, inputs before outputs, by running the same helper
 * over each. The number printed before a port is its position in scan.ports, not its index within
 * its system.
 */
#include "host/live/port_listing.h"

#include <algorithm>

namespace kg_live {
namespace {

// Effects: appends the ports of scan under heading, then a line for each system without any
// (kind: "input" or "output").
void list(std::string& text, const std::string& heading, const port_scan_t& scan, const std::string& kind)
{
    text += heading + "\n";
    for (std::size_t i = 0; i < scan.ports.size(); ++i)
        text += "  " + std::to_string(i) + ": '" + scan.ports[i].name + "' (" + scan.ports[i].system + ")\n";
    for (const std::string& system : scan.systems) {
        // The colon and space are part of the prefix because the scans write their failures as
        // "NAME: reason"; a system whose name merely begins with another's does not match.
        const std::string prefix = system + ": ";
        const auto failed = std::find_if(scan.unavailable.begin(), scan.unavailable.end(),
                                         [&](const std::string& u) { return u.starts_with(prefix); });
        const bool has_ports = std::any_of(scan.ports.begin(), scan.ports.end(),
                                           [&](const midi_port_t& port) { return port.system == system; });
        // A failure wins over the plain "no ports" line, so a system gets one line at most.
        if (failed != scan.unavailable.end())
            text += "  " + *failed + "\n";
        else if (!has_ports)
            text += "  " + prefix + "no " + kind + " ports\n";
    }
}

} // namespace

std::string port_listing(const port_scan_t& inputs, const port_scan_t& outputs)
{
    std::string text;
    list(text, "MIDI input ports (live --port NUMBER or NAME):", inputs, "input");
    list(text, "MIDI output ports (--midi-out PORT, --out midi:PORT):", outputs, "output");
    return text;
}

} // namespace kg_live
