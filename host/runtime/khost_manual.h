// The manual host: a host whose fast thread is the thread that drives it.
//
// khost::manual_host_t is for deterministic runs (tests, the scenario runner). The thread that
// constructs it, the driver, is its fast thread: the driver's fast calls run inline, other
// threads' fast calls wait until the driver calls poll() or tick(), and host time moves only by
// tick(to).
#pragma once

#include "host/runtime/khost_host.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace khost {

// Contract: constructed and destroyed by the driver, which is the fast thread in between. The
// destructor runs the fast calls still waiting; the host must outlive every fast call made to
// it. Thread: tick and poll are [fast thread] (the driver); time and the host_t operations
// are [any thread].
class manual_host_t final : public host_t {
public:
    // Effects: binds the constructing thread (kuw::tsd_bind), which is the fast thread from now
    // on.
    manual_host_t();
    // Effects: runs the fast calls still waiting, closes the domain and gives the driver its
    // earlier binding back. [fast thread]
    ~manual_host_t() override;

    // Effects: runs the fast calls waiting so far, makes to the host time and ticks the domain
    // from the previous tick's time to to. [fast thread]
    void tick(std::uint64_t to);
    // Effects: runs the fast calls that other threads are waiting on, oldest first.
    // [fast thread]
    void poll();

    // Returns: the time of the last tick (0 before the first). [any thread]
    std::uint64_t time() const override { return time_.load(std::memory_order_acquire); }

private:
    // The driver polls; nothing to wake.
    void wake() noexcept override {}

    const std::thread::id driver_;
    kuw::host_context_t* const previous_binding_;
    std::atomic<std::uint64_t> time_{0};
};

} // namespace khost
