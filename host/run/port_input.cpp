/*
 * Feeds a run from a MIDI port: a port watch fills the inbox, and the player made here reads from
 * that same inbox. The watch exists only from prepare on, so the titles and summaries also have to
 * work without one. Closing stops the watch and fixes the end time from which the time played is
 * counted.
 */
#include "host/run/port_input.h"

#include "host/runtime/khost_futex.h"

#include <cstdio>

namespace kg_run {
namespace {

// The inbox from the [MIDI input thread] to the fast thread: far more than arrives in a tick.
constexpr std::size_t inbox_capacity = 4096;

} // namespace

std::string time_played(std::uint64_t us)
{
    // Whole seconds, rounded down. 3725 s gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so
    // "1:02:05"; below an hour the hours are left out.
    const std::uint64_t s = us / 1000000;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                      unsigned(s / 60 % 60), unsigned(s % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
    return text;
}

port_input_t::port_input_t(std::string selector, kg_live::port_watch_t::say_t say)
    : selector_(std::move(selector)), say_(std::move(say)), inbox_(inbox_capacity)
{
}

port_input_t::~port_input_t() { close(); }

void port_input_t::prepare(kg_setup::setup_t&, const warn_t&)
{
    // Built here and not in the constructor, so that the titles can tell a run without a watch; it
    // holds on to say_ and fills inbox_.
    watch_.emplace(selector_, inbox_, say_);
    watch_->start();
}

std::string port_input_t::title() const
{
    const std::string l = label();
    return "live: " + (l.empty() ? (selector_.empty() ? std::string("MIDI input") : selector_) : l);
}

std::string port_input_t::page_name() const
{
    const std::string l = label();
    return l.empty() ? "MIDI input " + selector_ : l;
}

std::string port_input_t::played() const
{
    const std::string l = label();
    return l.empty() ? "live input (no port appeared)" : "live input from " + l;
}

std::unique_ptr<kg_session::player_t> port_input_t::make_player(const kg_session::player_config_t& config)
{
    return std::make_unique<kg_session::player_t>(config, inbox_);
}

void port_input_t::close()
{
    // stop, finish and the destructor all come here. Only the first call after prepare acts, so a
    // later one cannot move end_ns_ and lengthen the time played.
    if (!watch_ || closed_)
        return;
    watch_->stop();
    end_ns_ = khost::monotonic_ns();
    closed_ = true;
}

void port_input_t::player_summary(std::vector<std::string>& lines) const
{
    const std::int64_t first = watch_ ? watch_->first_ns() : 0;
    // Nanoseconds to microseconds. The time is 0 when no message came, or while the port is still
    // open and end_ns_ is 0.
    lines.push_back("time played: " + time_played(first != 0 && end_ns_ > first ? (end_ns_ - first) / 1000 : 0));
    lines.push_back("notes played: " + std::to_string(watch_ ? watch_->notes() : 0));
}

void port_input_t::summary(std::vector<std::string>& lines) const
{
    auto count = [&lines](const char* what, std::uint64_t n) { lines.push_back(what + std::to_string(n)); };
    count("MIDI messages received: ", inbox_.received());
    if (inbox_.dropped())
        count("MIDI messages dropped (input queue full): ", inbox_.dropped());
    if (inbox_.skipped())
        count("MIDI messages left out (longer than 3 bytes): ", inbox_.skipped());
    if (const std::uint64_t losses = watch_ ? watch_->losses() : 0)
        count("MIDI input port lost: ", losses);
    if (const std::uint64_t errors = watch_ ? watch_->errors() : 0)
        count("MIDI port errors: ", errors);
}

} // namespace kg_run
