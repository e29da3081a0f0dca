#include "host/app/stop_signals.h"

#include <atomic>
#include <csignal>

namespace kg_app {
namespace {

// Stop requests, and what to run before a second one ends the process.
std::atomic<int> g_stop_requests{0};
std::atomic<void (*)() noexcept> g_give_up{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void (*)() noexcept>::is_always_lock_free,
              "the signal handler may touch only lock-free atomics");

struct sigaction g_old_int {};
struct sigaction g_old_term {};

// The first signal asks to stop; a second one ends the process by that signal at once, after
// the give-up function. Async-signal-safe.
void on_stop_signal(int sig)
{
    if (g_stop_requests.fetch_add(1) == 0)
        return;
    if (void (*give_up)() noexcept = g_give_up.load())
        give_up();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

stop_signals_t::stop_signals_t(void (*give_up)() noexcept)
{
    g_stop_requests.store(0);
    g_give_up.store(give_up);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_old_int);
    sigaction(SIGTERM, &action, &g_old_term);
}

stop_signals_t::~stop_signals_t()
{
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    g_give_up.store(nullptr);
}

bool stop_signals_t::requested() noexcept { return g_stop_requests.load() != 0; }

} // namespace kg_app
