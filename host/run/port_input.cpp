#include "host/run/port_input.h"

namespace kg_run {
namespace {

// The inbox from the port's thread to the fast thread: far more than arrives in a tick.
constexpr std::size_t inbox_capacity = 4096;

} // namespace

std::string port_label(const kg_live::midi_port_t& port) { return "'" + port.name + "' (" + port.system + ")"; }

port_input_t::port_input_t(std::string selector) : selector_(std::move(selector)), inbox_(inbox_capacity) {}

port_input_t::~port_input_t() { close(); }

void port_input_t::prepare(kg_setup::setup_t&, const warn_t&)
{
    port_ = kg_live::select_input_port(kg_live::scan_input_ports(), selector_);
    input_.emplace(port_, inbox_);
}

std::unique_ptr<kg_session::player_t> port_input_t::make_player(const kg_session::player_config_t& config)
{
    return std::make_unique<kg_session::player_t>(config, inbox_);
}

void port_input_t::close()
{
    if (!input_)
        return;
    port_errors_ = input_->errors();
    input_.reset();
}

void port_input_t::summary(std::vector<std::string>& lines) const
{
    auto count = [&lines](const char* what, std::uint64_t n) { lines.push_back(what + std::to_string(n)); };
    count("MIDI messages received: ", inbox_.received());
    if (inbox_.dropped())
        count("MIDI messages dropped (input queue full): ", inbox_.dropped());
    if (inbox_.skipped())
        count("MIDI messages left out (longer than 3 bytes): ", inbox_.skipped());
    if (port_errors_)
        count("MIDI port errors: ", port_errors_);
}

} // namespace kg_run
