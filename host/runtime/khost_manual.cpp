/*
 * Keeps fast calls queued until the driving thread runs them in tick(), poll() or teardown.
 */
#include "host/runtime/khost_manual.h"

#include "kucross/kuc_abort.h"

namespace khost {

manual_host_t::manual_host_t()
    : driver_(std::this_thread::get_id()), previous_binding_(kuw::tsd_bind(this))
{
    set_fast_thread(driver_);
    set_queued(true);
    become_default();
}

manual_host_t::~manual_host_t()
{
    KUC_ASSERT(std::this_thread::get_id() == driver_);
    give_up_default();
    close();
    set_fast_thread({});
    kuw::tsd_bind(previous_binding_);
}

void manual_host_t::tick(std::uint64_t to)
{
    KUC_ASSERT(on_fast_thread());
    run_pending();
    // Calls already waiting ran under the old time; sinks ticked below read the new one from
    // time().
    time_.store(to, std::memory_order_release);
    domain().tick(to);
}

void manual_host_t::poll()
{
    KUC_ASSERT(on_fast_thread());
    run_pending();
}

} // namespace khost
