/*
 * Supplies the player with a piece, either loaded from a MIDI file or the built-in demo. prepare
 * must run first, since the warnings and make_player work on the piece_ it fills. When keys are
 * there to control it and the run is not a fast one, make_player puts a transport between piece
 * and player; turn then passes key presses to that transport, and transport_status reports its
 * state.
 */
#include "host/run/piece_input.h"

#include "host/midi/demo_piece.h"
#include "host/midi/midi_file.h"
#include "host/midi/track_channels.h"
#include "host/run/off_keyboard.h"
#include "host/run/repeated_warnings.h"
#include "host/run/run_checks.h"

#include <filesystem>

namespace kg_run {

piece_input_t::piece_input_t(std::optional<std::string> path, bool scale_given, bool by_track)
    : path_(std::move(path)), scale_given_(scale_given), by_track_(by_track)
{
}

void piece_input_t::prepare(kg_setup::setup_t& setup, const warn_t& warn)
{
    if (path_) {
        piece_ = kg_midi::load_midi_file(*path_);
        // The loader's warnings are passed on before piece_ may be replaced by its by-track form.
        for (const std::string& warning : fold_repeated_warnings(piece_.warnings))
            warn(warning);
        if (by_track_)
            piece_ = kg_midi::channels_by_track(piece_);
        return;
    }
    kg_midi::demo_piece_t demo = kg_midi::make_demo_piece();
    piece_ = std::move(demo.sequence);
    // The demo sets colours only for the notes of its own scale, and a scale the user gave is left
    // as it is.
    if (!scale_given_)
        for (const kg_midi::scale_note_t& n : demo.scale)
            setup.scale[n.note] = n.colour;
}

std::vector<std::string> piece_input_t::files() const
{
    if (path_)
        return {*path_};
    return {};
}

std::string piece_input_t::title() const
{
    return path_ ? std::filesystem::path(*path_).filename().string() : "demo piece";
}

std::string piece_input_t::played() const { return path_ ? *path_ : "demo piece"; }

void piece_input_t::warn_before_run(const kg_setup::setup_t& setup, bool with_outputs, const warn_t& warn) const
{
    if (!path_ && with_outputs)
        warn("no FILE given: playing the demo piece");
    if (const std::string off = notes_off_keyboard_warning(title(), piece_, setup); !off.empty())
        warn(off);
}

std::unique_ptr<kg_session::player_t> piece_input_t::make_player(const kg_session::player_config_t& config)
{
    // Without a transport the player gets the piece itself, with the config's speed and tap
    // unchanged.
    if (!keys_ || config.fast)
        return std::make_unique<kg_session::player_t>(config, piece_);
    bars_ = kg_midi::count_bars(piece_);
    transport_ = std::make_unique<piece_transport_t>(piece_, bars_, config.speed, config.tap);
    kg_session::player_config_t transported = config;
    transported.speed = 1; // the transport's
    transported.tap = nullptr; // the transport feeds it what it writes
    // The cast names the base class the player takes as its input. transport_ keeps the ownership,
    // so turn can go on sending it commands.
    return std::make_unique<kg_session::player_t>(transported, static_cast<kg_session::fast_input_t&>(*transport_));
}

void piece_input_t::turn(kg_session::player_t&)
{
    // transport_ is made only when keys_ is set, so this one test covers both.
    if (transport_)
        for (const transport_key_t key : keys_())
            transport_->command(key);
}

void piece_input_t::transport_status(kg_frames::run_status_t& status) const
{
    // Without a transport the caller's status keeps the values it came with.
    if (!transport_)
        return;
    status.paused = transport_->paused();
    status.tempo_percent = transport_->tempo_percent();
}

} // namespace kg_run
