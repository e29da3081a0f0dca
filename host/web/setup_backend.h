// The web page's backend in a run: the run's set-up model, its agent and its LED outputs.
//
// kg_web::setup_backend_t binds web_backend_t to the set-up model (host/setup): a PUT is a
// partial JSON document of the model's schema (setup_json.h), applied to a copy of the model,
// checked, given to the running agent through its setters (the apply function: the player's
// apply_setup) and to the LED outputs' brightness and fade, and only then kept; so a document
// with a bad field, or one that the agent refuses, changes nothing. What a run cannot change
// while it plays is refused by name: the key count, sustain, the palette and the LED outputs'
// other settings (their outputs, layout and rate are set up before the first note). save writes
// to the run's set-up file, and only to it, what changed since the run began or the last save,
// in place in the file's text (setup_save.h).
//
// Thread: [server thread], any number at once: a mutex serialises the model, so one change
// at a time reaches the agent; the apply function's setters wait for the fast thread.
#pragma once

#include "host/leds/led_output.h"
#include "host/setup/setup.h"
#include "host/web/web_backend.h"

#include <functional>
#include <mutex>
#include <string>

namespace kg_web {

class setup_backend_t final : public web_backend_t {
public:
    // Effects: gives the agent a set-up. Returns: false when there is no agent to give it to
    // (the run not started yet, or over). Throws std::invalid_argument when the agent refuses it.
    using apply_t = std::function<bool(const kg_setup::setup_t&)>;

    // setup: the run's set-up, as the agent has it; controls: the LED outputs' (must outlive
    // the backend); config_path: the run's set-up file, empty for none.
    setup_backend_t(kg_setup::setup_t setup, apply_t apply, kg_leds::led_controls_t& controls,
                    std::string config_path);

    nlohmann::json setup() override;
    web_reply_t put_setup(const nlohmann::json& patch) override;
    // Returns: {"colours": ["#rrggbb" of every code 0 to 255], "named": [{"code", "name",
    // "rgb"} for off, codes 1 to 16 and every other code the set-up uses]}.
    nlohmann::json palette() override;
    web_reply_t save() override;

private:
    std::mutex mutex_;
    kg_setup::setup_t setup_; // guarded by mutex_
    kg_setup::setup_t saved_; // the set-up as the file was read or last saved; guarded by mutex_
    const apply_t apply_;
    kg_leds::led_controls_t& controls_;
    const std::string config_path_;
};

} // namespace kg_web
