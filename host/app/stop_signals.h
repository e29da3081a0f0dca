// Ctrl-C and SIGTERM while a run plays: the first asks the run to stop, a second ends the
// process at once.
//
// kg_app::stop_signals_t installs, while it lives, a handler for SIGINT and SIGTERM (which any
// thread of the process may take): the first signal counts a stop request, which the run's loop
// sees on its next turn (requested); a second one runs the give-up function (the terminal
// view's cursor, so the terminal is left usable) and ends the process by that signal.
//
// Thread: construct and destroy on the [consumer thread]; requested is [any thread]; the
// handler and give_up are async-signal-safe.
#pragma once

namespace kg_app {

class stop_signals_t {
public:
    explicit stop_signals_t(void (*give_up)() noexcept);
    ~stop_signals_t();
    stop_signals_t(const stop_signals_t&) = delete;
    stop_signals_t& operator=(const stop_signals_t&) = delete;

    // Returns: whether a stop was asked for since construction. Wait-free.
    static bool requested() noexcept;
};

} // namespace kg_app
