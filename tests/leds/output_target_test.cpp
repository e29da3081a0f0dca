// LED output targets through the table of output kinds: every scheme with its defaults,
// addresses in brackets, and each text that names no output refused with a message naming it.
#include "host/leds/adalight_output.h"
#include "host/leds/ddp_output.h"
#include "host/leds/midi_key_lights.h"
#include "host/leds/output_scheme.h"
#include "host/leds/sacn_output.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kg_leds {
namespace {

// What a target's address holds, whatever its scheme: "HOST PORT [UNIVERSE]", "DEVICE BAUD",
// "PORT".
std::string address_of(const output_target_t& target)
{
    // The scheme is compared by the address of its row in the table, and it decides which type
    // address_as may be asked for. The order of the tests does not matter, since a target points
    // to one scheme.
    if (target.scheme == &ddp_scheme) {
        const auto& a = target.address_as<ddp_address_t>();
        return a.host + " " + std::to_string(a.port);
    }
    if (target.scheme == &sacn_scheme) {
        const auto& a = target.address_as<sacn_address_t>();
        return a.host + " " + std::to_string(a.port) + " " + std::to_string(a.universe);
    }
    if (target.scheme == &adalight_scheme) {
        const auto& a = target.address_as<adalight_address_t>();
        return a.device + " " + std::to_string(a.baud);
    }
    // A MIDI port's name may itself hold spaces and colons, so it is returned as it stands, with
    // nothing joined to it.
    if (target.scheme == &midi_key_lights_scheme)
        return target.address_as<midi_key_lights_address_t>().port;
    // No case expects "?", so a target whose scheme is not among those above fails the address
    // comparison instead of passing unnoticed.
    return "?";
}

TEST(parse_output_target, reads_each_scheme_with_its_defaults)
{
    const struct {
        const char* text;
        const output_scheme_t* scheme;
        const char* address;
    } cases[] = {
        {"ddp://wled.local", &ddp_scheme, "wled.local 4048"},
        {"ddp://192.168.1.20:4049", &ddp_scheme, "192.168.1.20 4049"},
        {"ddp://[::1]:5000", &ddp_scheme, "::1 5000"},
        {"ddp://[fe80::1]", &ddp_scheme, "fe80::1 4048"},
        {"ddp://::1", &ddp_scheme, "::1 4048"},
        {"sacn://10.0.0.5", &sacn_scheme, "10.0.0.5 5568 1"},
        {"sacn://10.0.0.5/7", &sacn_scheme, "10.0.0.5 5568 7"},
        {"sacn://multicast:6000/63999", &sacn_scheme, "multicast 6000 63999"},
        {"adalight:/dev/ttyUSB0", &adalight_scheme, "/dev/ttyUSB0 115200"},
        {"adalight:/dev/ttyACM1@500000", &adalight_scheme, "/dev/ttyACM1 500000"},
        {"midi:2", &midi_key_lights_scheme, "2"},
        {"midi:Launchpad Mini:0", &midi_key_lights_scheme, "Launchpad Mini:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const output_target_t target = parse_output_target(c.text, "--out");
        EXPECT_EQ(target.scheme, c.scheme);
        // The target keeps the text as given, prefix included and without defaults filled in,
        // which is what the comparison of two targets below rests on.
        EXPECT_EQ(target.text, c.text);
        EXPECT_EQ(address_of(target), c.address);
        EXPECT_EQ(target, parse_output_target(c.text, "--out")) << "targets compare by their text";
    }
}

TEST(parse_output_target, refuses_what_names_no_output)
{
    const struct {
        const char* text;
        const char* message; // a part of it
    } cases[] = {
        {"http://wled.local", "takes ddp://HOST[:PORT]"},
        {"wled.local", "takes ddp://HOST[:PORT]"},
        {"ddp://", "needs a host"},
        {"ddp://:4048", "needs a host"},
        {"ddp://host:", "port must be a number from 1 to 65535, not ''"},
        {"ddp://host:0", "port must be a number from 1 to 65535"},
        {"ddp://host:65536", "port must be a number"},
        {"ddp://host:x", "port must be a number"},
        {"ddp://[::1", "'[' without its ']'"},
        {"ddp://[::1]x", "takes HOST[:PORT]"},
        {"sacn://host/0", "universe must be a number from 1 to 63999, not '0'"},
        {"sacn://host/64000", "universe must be a number"},
        {"sacn://host/", "universe must be a number"},
        {"adalight:", "needs a serial device"},
        {"adalight:@115200", "needs a serial device"},
        {"adalight:/dev/ttyUSB0@250000", "baud rate 250000 is not one"},
        {"adalight:/dev/ttyUSB0@fast", "baud rate must be a number"},
        {"midi:", "needs a MIDI port"},
    };
    for (const auto& c : cases) {
        try {
            parse_output_target(c.text, "--out");
            // Reached only when the call above returns without throwing. An exception of another
            // type is not caught here, and GoogleTest fails the test for it.
            ADD_FAILURE() << "took " << c.text;
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            // With a start position of 0, rfind can match only at the very beginning, so this
            // checks that the message opens with the option's name.
            EXPECT_EQ(what.rfind("--out ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << c.text << ": " << what;
        }
    }
}

// Every kind of output is one row: its scheme is found by the start of a target, and its form is
// in the message that says what --out takes.
TEST(output_schemes, list_every_kind_once_and_the_forms_name_each)
{
    const std::string forms = output_target_forms();
    for (const output_scheme_t* scheme : output_schemes()) {
        SCOPED_TRACE(std::string(scheme->scheme));
        EXPECT_NE(forms.find(scheme->form), std::string::npos) << forms;
        // Each pair is tried both ways round. If one scheme's text began with another's, a target
        // of the longer one could be taken for the shorter, depending on the order of the rows.
        for (const output_scheme_t* other : output_schemes())
            if (other != scheme) {
                EXPECT_FALSE(std::string_view(scheme->scheme).starts_with(other->scheme)) << "found by another";
            }
    }
    // The exact text also fixes the order of the rows and the "or" before the last one, so a new
    // kind of output has to be added here too.
    EXPECT_EQ(forms, "ddp://HOST[:PORT], sacn://HOST[:PORT][/UNIVERSE], adalight:DEVICE[@BAUD], midi:PORT or "
                     "spi:DEVICE[@HZ]");
}

} // namespace
} // namespace kg_leds
