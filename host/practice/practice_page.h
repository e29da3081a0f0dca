// The practice panel of the web page (`keyglow-host practice ... --web`): a practice's status as
// a JSON document, and the panel's commands as the engine's.
//
// kg_practice::practice_page_t is the web server's practice_backend_t (host/web/practice_backend.h)
// for one practice_input_t. Its status document:
//
//   {"mode": "wait"|"follow", "paused": bool, "waiting": bool, "finished": bool,
//    "hands": "right"|"left"|"both", "hidden": "none"|"right"|"left"|"both",
//    "playable": the hands that have notes (["right", "left"]), "loop": bool,
//    "bars": {"first": A, "last": B}, "bar_count": N, "bar": the bar playing,
//    "position_us": the piece's time, "tempo_percent": T, "tempo_up_percent": U,
//    "min_tempo": 10, "max_tempo": 200, "loops": passages ended, "steps": the passage's,
//    "steps_played", "right", "wrong", "missed" (of the passage under way),
//    "accuracy": right of right, wrong and missed in percent (100 with none), to a tenth,
//    "lights": [{"code", "label"}] what the practice's colours stand for,
//    "range": [lowest, highest] the notes the piece plays ([] for none)}
//
// and its commands, {"command": NAME, ...}, each one of the engine's (engine_command_t):
//
//   pause, resume                    the pause, set outright (a second pause stays paused)
//   hands  {"hands": H}              the hands the player plays: right, left or both
//   hide   {"hide": H}               the hands kept dark: none, right, left or both
//   loop   {"on": bool}              the loop on or off
//   bars   {"first": A, "last": B}   the passage, 1 <= A <= B <= bar_count; it starts over at A
//   tempo  {"percent": T}            min_tempo to max_tempo
//   back, ahead                      a bar back or ahead, as the arrow keys
//
// A command's wrong or missing member is a 400 that names it; a hand without notes, a change
// that the engine takes only at the start (mode, look_ahead, tempo_up), and any command after
// the practice has ended are 409. A command goes to the fast thread through the practice's
// queue and is applied at its next tick (a millisecond), so the status shows it soon after the
// reply, not in it.
//
// Thread: [server thread], any number at once; it holds no state of its own, and the input's
// command and status are safe from any thread but the fast one.
#pragma once

#include "host/practice/practice_input.h"
#include "host/web/practice_backend.h"

namespace kg_practice {

// Contract: see the file's comment. input must outlive it (the input owns it).
class practice_page_t final : public kg_web::practice_backend_t {
public:
    explicit practice_page_t(practice_input_t& input) : input_(input) {}

    nlohmann::json status() override;
    kg_web::web_reply_t command(const nlohmann::json& command) override;

private:
    practice_input_t& input_;
};

} // namespace kg_practice
