// A run's input that is a piece: a Standard MIDI File, or the embedded demo piece.
//
// kg_run::piece_input_t reads the file when the run is prepared (a damaged file plays as far
// as it can be read, with a warning for each defect, a few of each kind and then their count:
// repeated_warnings.h; one that cannot be read at all is an error), or takes the demo piece, whose scale lights under it unless the set-up names a scale
// of its own. Its player plays the piece in real time at the run's speed, or as fast as
// possible (player.h).
//
// Thread: as run_input_t: the [consumer thread].
#pragma once

#include "host/run/run_input.h"

#include <optional>
#include <string>

namespace kg_run {

class piece_input_t final : public run_input_t {
public:
    // path: the file; none: the demo piece. scale_given: the set-up names a scale, which the
    // demo piece's then leaves alone. by_track: each track lit on a channel of its own
    // (track_channels.h), so that the channels' colours are the tracks'.
    piece_input_t(std::optional<std::string> path, bool scale_given, bool by_track = false);

    void prepare(kg_setup::setup_t& setup, const warn_t& warn) override;
    std::vector<std::string> files() const override;
    bool live() const noexcept override { return false; }
    const kg_midi::midi_sequence_t* piece() const noexcept override { return &piece_; }
    std::string title() const override;
    std::string page_name() const override { return title(); }
    std::string played() const override;
    // Effects: warns that the demo piece plays when no file was given but outputs were, and
    // when notes of the piece fall off the keyboard (off_keyboard.h).
    void warn_before_run(const kg_setup::setup_t& setup, bool with_outputs, const warn_t& warn) const override;
    std::unique_ptr<kg_session::player_t> make_player(const kg_session::player_config_t& config) override;

private:
    std::optional<std::string> path_;
    bool scale_given_;
    bool by_track_;
    kg_midi::midi_sequence_t piece_;
};

} // namespace kg_run
