// Fuzzes the ways into the set-up model on arbitrary text: a set-up file's TOML (first byte
// even) or a web page's JSON patch (first byte odd), the rest of the input being the text.
//
// Every input must either be applied or be refused with kg_setup::setup_error, and a refused
// one must leave the model as it was; any other exception, a crash, a leak, a hang or a
// sanitizer report is a finding. A model that an input gives must come back unchanged from its
// own TOML and its own JSON.
#include "host/setup/setup_document.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_toml.h"
#include "host/setup/setup_toml_edit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool json = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const kg_setup::setup_t defaults;
    kg_setup::setup_t setup;
    try {
        if (json)
            kg_setup::apply_json_patch(setup, text);
        else
            kg_setup::apply_document(setup, kg_setup::parse_toml(text, "fuzz.toml"), "fuzz.toml", {"play", "live"});
    } catch (const kg_setup::setup_error&) {
        if (!(setup == defaults))
            std::abort();
        return 0;
    }
    try {
        kg_setup::setup_t from_toml;
        kg_setup::apply_document(from_toml, kg_setup::parse_toml(kg_setup::to_toml(setup), "again.toml"));
        if (!(from_toml == setup))
            std::abort();
        kg_setup::setup_t from_json;
        kg_setup::apply_json_patch(from_json, kg_setup::to_json(setup).dump());
        if (kg_setup::to_json(from_json) != kg_setup::to_json(setup))
            std::abort();
    } catch (const kg_setup::setup_error&) {
        std::abort(); // a model's own documents are always taken
    }
    return 0;
}
