/*
 * Answers the page's requests about a run's set-up: reads it, changes it, lists its colours and
 * saves it to the file. A change is made on a copy of the model, which passes the patch, the
 * comparison for fields fixed during play and the running agent before it replaces the model and
 * reaches the LED controls. Two models are kept under one mutex, the current one and the one last
 * saved, and a save hands over both so that their difference can be written.
 */
#include "host/web/setup_backend.h"

#include "host/setup/colour_names.h"
#include "host/setup/setup_error.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_save.h"

#include <stdexcept>

namespace kg_web {
namespace {

// An empty field stands for an error of the request as a whole and adds no prefix: field
// "leds.fps" with reason "too high" gives the error "leds.fps: too high", an empty field just "too
// high".
web_reply_t bad_field(int status, const std::string& field, const std::string& reason)
{
    const std::string error = field.empty() ? reason : field + ": " + reason;
    return {status, {{"error", error}, {"field", field}, {"reason", reason}}};
}

// Returns: the first field of next that differs from now and that a run cannot change while it
// plays; empty when there is none.
std::string fixed_field_changed(const kg_setup::setup_t& now, const kg_setup::setup_t& next)
{
    if (next.keys != now.keys)
        return "keyboard.keys";
    if (next.sustain != now.sustain)
        return "keyboard.sustain";
    if (next.palette != now.palette)
        return "palette";
    const kg_setup::leds_setup_t& a = now.leds;
    const kg_setup::leds_setup_t& b = next.leds;
    if (b.outputs != a.outputs)
        return "leds.outputs";
    if (b.out_channel != a.out_channel)
        return "leds.out_channel";
    if (b.layout.leds != a.layout.leds)
        return "leds.count";
    if (b.layout.leds_per_key != a.layout.leds_per_key)
        return "leds.per_key";
    if (b.layout.offset != a.layout.offset)
        return "leds.offset";
    if (b.layout.reverse != a.layout.reverse)
        return "leds.reverse";
    if (b.fps != a.fps)
        return "leds.fps";
    return {};
}

} // namespace

// saved_ is copied from setup_, not from the parameter, which has been moved from by then; this
// relies on setup_ being declared before saved_.
setup_backend_t::setup_backend_t(kg_setup::setup_t setup, apply_t apply, kg_leds::led_controls_t& controls,
                                 std::string config_path)
    : setup_(std::move(setup)), saved_(setup_), apply_(std::move(apply)), controls_(controls),
      config_path_(std::move(config_path))
{
}

nlohmann::json setup_backend_t::setup()
{
    const std::lock_guard lock(mutex_);
    return kg_setup::to_json(setup_);
}

web_reply_t setup_backend_t::put_setup(const nlohmann::json& patch)
{
    const std::lock_guard lock(mutex_);
    kg_setup::setup_t next = setup_;
    try {
        kg_setup::apply_json_patch_value(next, patch);
    } catch (const kg_setup::setup_error& e) {
        return bad_field(400, e.field(), e.reason());
    }
    // Values are compared, not the names in the patch, so a document that repeats a fixed field
    // with its present value passes.
    if (const std::string field = fixed_field_changed(setup_, next); !field.empty())
        return bad_field(400, field,
                         "cannot change while the music plays (set it in the set-up file or on the command line)");
    try {
        if (!apply_(next))
            return bad_field(409, "", "the run has not started yet, or is over: nothing changed");
    } catch (const std::invalid_argument& e) {
        return bad_field(400, "", e.what());
    }
    // Reached only once the agent has taken next: a refusal above leaves the model and the LED
    // controls as they were.
    setup_ = std::move(next);
    controls_.brightness.store(setup_.leds.brightness);
    controls_.fade_ms.store(setup_.leds.fade_ms);
    return {200, kg_setup::to_json(setup_)};
}

nlohmann::json setup_backend_t::palette()
{
    const std::lock_guard lock(mutex_);
    nlohmann::json colours = nlohmann::json::array();
    nlohmann::json named = nlohmann::json::array();
    for (unsigned code = 0; code <= kg_setup::max_code; ++code) {
        // The position in colours is the code itself, so no code may be skipped there; named
        // leaves codes out and therefore carries its own.
        const std::string rgb = kg_setup::hex_rgb(kg_setup::colour_rgb(setup_, code));
        colours.push_back(rgb);
        if (code <= kg_colour::distinct_colours || kg_setup::code_in_use(setup_, code))
            named.push_back({{"code", code}, {"name", kg_setup::colour_text(setup_, code)}, {"rgb", rgb}});
    }
    return {{"colours", std::move(colours)}, {"named", std::move(named)}};
}

web_reply_t setup_backend_t::save()
{
    const std::lock_guard lock(mutex_);
    if (config_path_.empty())
        return bad_field(409, "", "no set-up file to save to: start keyglow-host with --config FILE");
    try {
        kg_setup::save_toml(setup_, config_path_, &saved_);
        // Moves on only after the write succeeded, so that after a failure the next save still
        // finds the same differences.
        saved_ = setup_;
    } catch (const kg_setup::setup_error& e) {
        return bad_field(500, "", e.what());
    }
    return {200, {{"saved", config_path_}}};
}

} // namespace kg_web
