// A run's input that is a piece: a Standard MIDI File, or the embedded demo piece.
//
// kg_run::piece_input_t reads the file when the run is prepared (a damaged file plays as far
// as it can be read, with a warning for each defect, a few of each kind and then their count:
// repeated_warnings.h; one that cannot be read at all is an error), or takes the demo piece, whose scale lights under it unless the set-up names a scale
// of its own. Its player plays the piece in real time at the run's speed, or as fast as
// possible (player.h). Given a source of keys (read_keys: a terminal's, on the [consumer
// thread]), a piece played in real time plays under a transport instead (piece_transport.h):
// each turn of the run takes the keys pressed and queues them for the fast thread.
//
// Thread: as run_input_t: the [consumer thread].
#pragma once

#include "host/midi/bar_map.h"
#include "host/run/piece_transport.h"
#include "host/run/run_input.h"

#include <functional>
#include <memory>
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
    // Effects: with a transport, the keys pressed since the last turn go to the fast thread.
    void turn(kg_session::player_t& player) override;
    // Effects: with a transport, whether it is paused and its tempo.
    void transport_status(kg_frames::run_status_t& status) const override;

    // Returns the keys pressed since the last call, never waiting. [consumer thread]
    using keys_t = std::function<std::vector<transport_key_t>()>;
    // Effects: a piece played in real time (not as fast as possible) plays under a transport
    // driven by keys. Before make_player.
    void read_keys(keys_t keys) { keys_ = std::move(keys); }

private:
    std::optional<std::string> path_;
    bool scale_given_;
    bool by_track_;
    kg_midi::midi_sequence_t piece_;
    keys_t keys_;
    kg_midi::bar_map_t bars_;                     // with a transport
    std::unique_ptr<piece_transport_t> transport_; // with keys, in real time
};

} // namespace kg_run
