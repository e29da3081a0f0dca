// A run's input that is a MIDI input port: what a musician plays, from the start to a stop.
//
// kg_run::port_input_t watches for its port when the run is prepared (by number, name or a part
// of its name; the first port that appears without a selector) through a port watch
// (port_watch.h): the port is opened when it is there, waited for when not, and when it goes
// away during the run every key it left down is released and it is opened again when it comes
// back; say tells each of these once. While the port is open, the [MIDI input thread] puts
// every short message that arrives into the player's inbox (midi_inbox.h), which the player
// feeds to the agent on the fast thread. A stop closes the port before the player stops, so
// nothing arrives that is not fed. Its summary says first what a player wants (the time played,
// from the first message to the end, and the notes played), then what arrived: messages
// received, dropped (the inbox full), left out (longer than 3 bytes), ports lost, the port's
// errors.
//
// Thread: as run_input_t: the [consumer thread].
#pragma once

#include "host/live/port_watch.h"
#include "host/run/run_input.h"
#include "host/session/midi_inbox.h"

#include <optional>
#include <string>

namespace kg_run {

// Returns: a length of time as a player reads it: "0:05", "2:05", "1:02:05".
std::string time_played(std::uint64_t us);

class port_input_t final : public run_input_t {
public:
    // selector: the port (port_watch_t's); empty for the first that appears. say: prints what
    // the watch has to tell (on the consumer thread and the port watch thread).
    port_input_t(std::string selector, kg_live::port_watch_t::say_t say);
    ~port_input_t() override;

    // Effects: starts the watch (the port opened when there). Throws kg_live::midi_port_error
    // when there is no MIDI system, or the selector names several ports, or the port there does
    // not open.
    void prepare(kg_setup::setup_t& setup, const warn_t& warn) override;
    bool live() const noexcept override { return true; }
    std::string title() const override;
    std::string page_name() const override;
    std::string played() const override;
    std::unique_ptr<kg_session::player_t> make_player(const kg_session::player_config_t& config) override;
    std::uint64_t messages_received() const noexcept override { return inbox_.received(); }
    void stop() override { close(); }
    void finish() override { close(); }
    void player_summary(std::vector<std::string>& lines) const override;
    void summary(std::vector<std::string>& lines) const override;

    // Returns: whether the port was open when the run was prepared, and which it is ("'NAME'
    // (SYSTEM)"; empty while none opened).
    bool connected() const noexcept { return watch_ && watch_->connected(); }
    std::string label() const { return watch_ ? watch_->port_label() : std::string(); }

private:
    void close();

    std::string selector_;
    kg_live::port_watch_t::say_t say_;
    kg_session::midi_inbox_t inbox_;
    std::optional<kg_live::port_watch_t> watch_;
    bool closed_ = false;
    std::int64_t end_ns_ = 0; // when the port closed
};

} // namespace kg_run
