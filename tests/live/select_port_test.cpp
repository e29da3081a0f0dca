// A port is chosen by number, exact name or the one name that contains the text, and every
// way of finding none says why; scanning a machine never throws, whatever its MIDI systems.
#include "host/live/midi_port.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kg_live {
namespace {

// Checks select_input_port on port lists built by hand, so that those results do not depend on the
// machine, and scan_input_ports on whatever the machine has. The scan made here feeds both tables
// of selectors: one where a port is found, one where the error text is compared. Its order and
// names matter, since expected positions, the count of 3 and the ambiguous name all follow from
// them.
port_scan_t two_systems()
{
    port_scan_t scan;
    scan.any_system = true;
    scan.ports = {
        {2, "ALSA", 0, "Midi Through:Midi Through Port-0 14:0"},
        {2, "ALSA", 1, "Digital Piano:Digital Piano MIDI 1 20:0"},
        {3, "Jack", 0, "a2j:Digital Piano [20] (capture): Digital Piano MIDI 1"},
    };
    return scan;
}

TEST(select_input_port, finds_the_port_by_number_or_name)
{
    // A selector counts through ports as a whole, while index starts again at 0 in the second
    // system: "2" must give the entry with system 3 and index 0. Digits also occur inside the
    // names ("2" is in both "20:0" and "[20]"), so they have to be taken as a number before any
    // search by text.
    const port_scan_t scan = two_systems();
    const struct {
        const char* selector;
        unsigned position;
    } cases[] = {
        {"", 0},                                        // the first port
        {"0", 0},
        {"2", 2},                                       // numbered across the systems
        {"Digital Piano:Digital Piano MIDI 1 20:0", 1}, // an exact name wins over containing ones
        {"Through", 0},                                 // the only name containing it
        {"a2j", 2},
    };
    for (const auto& c : cases) {
        const midi_port_t port = select_input_port(scan, c.selector);
        EXPECT_EQ(port.name, scan.ports[c.position].name) << c.selector;
        EXPECT_EQ(port.index, scan.ports[c.position].index) << c.selector;
        EXPECT_EQ(port.system, scan.ports[c.position].system) << c.selector;
    }
}

TEST(select_input_port, says_why_it_finds_none)
{
    port_scan_t no_system;
    no_system.unavailable = {"ALSA: error creating ALSA sequencer client object", "Jack: JACK server not running?"};
    port_scan_t no_port;
    // With any_system set and ports empty, the message changes from no system to no port, and the
    // reasons in unavailable still follow in brackets.
    no_port.any_system = true;
    no_port.unavailable = {"Jack: JACK server not running?"};
    // The twenty nines exceed 64 bits, yet must be reported like "3", as a number out of range.
    const struct {
        port_scan_t scan;
        const char* selector;
        const char* message;
    } cases[] = {
        {no_system, "", "no MIDI system is available (ALSA: error creating ALSA sequencer client object; Jack: JACK "
                        "server not running?)"},
        {no_system, "1", "no MIDI system is available (ALSA: error creating ALSA sequencer client object; Jack: JACK "
                         "server not running?)"},
        {no_port, "", "no MIDI input port (Jack: JACK server not running?)"},
        {two_systems(), "3", "no MIDI input port 3 (there are 3, from 0; --list shows them)"},
        {two_systems(), "99999999999999999999", "no MIDI input port 99999999999999999999 (there are 3, from 0; --list "
                                                "shows them)"},
        {two_systems(), "Organ", "no MIDI input port named 'Organ' (--list shows them)"},
        {two_systems(), "Digital Piano", "'Digital Piano' names several MIDI input ports: 'Digital Piano:Digital "
                                         "Piano MIDI 1 20:0'; 'a2j:Digital Piano [20] (capture): Digital Piano MIDI 1'"},
    };
    for (const auto& c : cases) {
        try {
            select_input_port(c.scan, c.selector);
            ADD_FAILURE() << "no error for '" << c.selector << "'";
        } catch (const midi_port_error& e) {
            // Other exception types are not caught here and fail the test. The std::string makes
            // this compare text, not pointers.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(scan_input_ports, tells_each_system_that_does_not_work_apart)
{
    const port_scan_t scan = scan_input_ports();
    if (!scan.ports.empty())
        GTEST_SKIP() << "this machine has MIDI input ports";
    // Every system either works without ports or says why it does not.
    for (const std::string& reason : scan.unavailable) {
        EXPECT_NE(reason.find(": "), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
    // A scan with no working system must give at least one reason.
    EXPECT_TRUE(scan.any_system || !scan.unavailable.empty());
}

TEST(scan_input_ports, says_in_a_players_words_that_there_is_no_jack_server_or_alsa_sequencer)
{
    // A server name that no server has: JACK's clients of this process look for it alone.
    const std::string server = "kg-none-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    // Once, and by a scanner that keeps its systems, at each of its looks.
    input_scanner_t scanner;
    const port_scan_t scans[] = {scan_input_ports(), scanner.scan(), scanner.scan()};
    ::unsetenv("JACK_DEFAULT_SERVER");
    for (const port_scan_t& scan : scans) {
        EXPECT_NE(std::find(scan.systems.begin(), scan.systems.end(), "JACK"), scan.systems.end());
        EXPECT_NE(std::find(scan.unavailable.begin(), scan.unavailable.end(), "JACK: no JACK server running"),
                  scan.unavailable.end());
        if (!std::filesystem::exists("/dev/snd/seq")) {
            EXPECT_NE(std::find(scan.unavailable.begin(), scan.unavailable.end(), "ALSA: no ALSA sequencer"),
                      scan.unavailable.end());
        }
    }
}

} // namespace
} // namespace kg_live
