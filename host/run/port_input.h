// A run's input that is a MIDI input port: what a musician plays, from the start to a stop.
//
// kg_run::port_input_t finds its port when the run is prepared (by number, name or a part of
// its name; the first port without a selector) and opens it: from then until the run stops,
// RtMidi's [MIDI input thread] puts every short message that arrives into the player's inbox
// (midi_inbox.h), which the player feeds to the agent on the fast thread. A stop closes the
// port before the player stops, so nothing arrives that is not fed. Its summary says what
// arrived: messages received, dropped (the inbox full), left out (longer than 3 bytes), and
// the port's errors.
//
// Thread: as run_input_t: the [consumer thread].
#pragma once

#include "host/live/midi_port.h"
#include "host/run/run_input.h"
#include "host/session/midi_inbox.h"

#include <optional>
#include <string>

namespace kg_run {

// Returns: "'NAME' (SYSTEM)": a port as messages name it.
std::string port_label(const kg_live::midi_port_t& port);

class port_input_t final : public run_input_t {
public:
    // selector: the port (select_input_port's); empty for the first.
    explicit port_input_t(std::string selector);
    ~port_input_t() override;

    // Effects: finds and opens the port. Throws kg_live::midi_port_error when there is no MIDI
    // system, no such port, or it does not open.
    void prepare(kg_setup::setup_t& setup, const warn_t& warn) override;
    bool live() const noexcept override { return true; }
    std::string title() const override { return "live: " + port_.name; }
    std::string page_name() const override { return port_label(port_); }
    std::string played() const override { return "live input from " + port_label(port_); }
    std::unique_ptr<kg_session::player_t> make_player(const kg_session::player_config_t& config) override;
    std::uint64_t messages_received() const noexcept override { return inbox_.received(); }
    void stop() override { close(); }
    void finish() override { close(); }
    void summary(std::vector<std::string>& lines) const override;

    // Returns: the port opened. After prepare.
    const kg_live::midi_port_t& port() const noexcept { return port_; }

private:
    void close();

    std::string selector_;
    kg_session::midi_inbox_t inbox_;
    kg_live::midi_port_t port_;
    std::optional<kg_live::midi_input_t> input_;
    std::uint64_t port_errors_ = 0; // of the port, once closed
};

} // namespace kg_run
