// Clock domains and clock sinks.
//
// A kuw::clockdomain_ctl_t belongs to a host and ticks the sinks registered in it: on each tick
// from the previous tick's time to the new one, every enabled and unsuppressed sink gets
// clocksink_ticked(from, to), each after the sinks it names as upstream. An upstream that would
// close a cycle is refused with a log line. A kuw::clocksink_t carries its kuw::clockhandle_t,
// the host's record of it, which is what domains register and what other sinks and roots name
// as a clock.
//
// Thread: a domain's sinks, their flags and their upstreams are read and changed on the fast
// thread only; the operations below hop there through tsd_fastcall when called elsewhere, and
// have taken effect when they return. So once tick_disable returns, no tick of that sink runs
// or will run until it is enabled again.
#pragma once

#include "kucross/kuc_list.h"
#include "kucross/kuc_weak.h"
#include "kuw/kuw_export.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kuw {

class clockdomain_ctl_t;
class clocksink_t;

// The host's record of a clock sink. Lives inside its clocksink_t.
class KUW_EXPORT clockhandle_t : public kuc::element_t<0> {
public:
    static constexpr std::size_t max_upstreams = 8;
    static constexpr std::size_t max_name = 31;

    clocksink_t* sink() const noexcept { return sink_; }
    // Returns: the name it was registered under ("" before).
    const char* name() const noexcept { return name_; }
    clockdomain_ctl_t* domain() const noexcept { return domain_; }

private:
    friend class clocksink_t;
    friend class clockdomain_ctl_t;

    clocksink_t* sink_ = nullptr;
    clockdomain_ctl_t* domain_ = nullptr;
    char name_[max_name + 1] = {};
    bool enabled_ = false;
    bool suppressed_ = false;
    std::uint64_t visited_ = 0; // the domain's tick generation that last reached this sink
    clockhandle_t* upstreams_[max_upstreams] = {};
    std::size_t upstream_count_ = 0;
};

class KUW_EXPORT clockdomain_ctl_t {
public:
    clockdomain_ctl_t() noexcept = default;
    // Effects: every sink still registered is taken out and told clocksink_closed.
    // Thread: [fast thread] or after the host's fast thread has stopped.
    ~clockdomain_ctl_t();

    clockdomain_ctl_t(const clockdomain_ctl_t&) = delete;
    clockdomain_ctl_t& operator=(const clockdomain_ctl_t&) = delete;

    // Effects: registers handle under name (cut to max_name characters), leaving any domain it
    // was in. Thread: [any thread]; runs on the fast thread.
    void sink(clockhandle_t* handle, const char* name);

    // Effects: ticks every enabled, unsuppressed sink, upstreams first, from the previous tick's
    // time (0 at first) to to. A sink's tick may take other sinks out of the domain, or destroy
    // them; those not reached yet are not ticked. Thread: [fast thread]; allocates nothing.
    void tick(std::uint64_t to);

    // Returns: the time of the latest tick (0 before the first).
    std::uint64_t last_tick() const noexcept { return last_; }

    // Returns: the registered sink of that name, or nullptr. Thread: [fast thread].
    clockhandle_t* find(std::string_view name) const noexcept;

private:
    friend class clocksink_t;

    // A sink being visited: its upstreams are ticking. remove() clears handle when the sink
    // leaves meanwhile, so the visit touches it no more.
    struct visit_t {
        clockhandle_t* handle;
        visit_t* outer;
    };

    // Effects: ticks handle's upstreams that this tick has not reached yet, then handle (when
    // enabled and unsuppressed). A tick may change the upstreams or remove handle.
    void visit(clockhandle_t* handle, std::uint64_t from, std::uint64_t to);
    // Returns: whether ancestor is handle or reached from it through upstream links.
    static bool upstream_of(const clockhandle_t* ancestor, const clockhandle_t* handle) noexcept;
    void remove(clockhandle_t* handle) noexcept;

    kuc::list_t<clockhandle_t, 0> sinks_;
    std::uint64_t last_ = 0;
    std::uint64_t generation_ = 0;
    clockhandle_t* walk_next_ = nullptr; // the sink that the running tick visits next
    visit_t* visits_ = nullptr;          // the innermost sink being visited
};

// A clock sink. New sinks are disabled and unsuppressed; a sink is ticked while it is
// registered, enabled and not suppressed.
class KUW_EXPORT clocksink_t : public virtual kuc::tracked_t {
public:
    clocksink_t() noexcept;
    // Effects: leaves the domain. Thread: [any thread]; runs on the fast thread.
    ~clocksink_t() override;

    clockhandle_t* handle() noexcept { return &handle_; }

    // Effects: enables or disables ticking. [any thread]; runs on the fast thread.
    void tick_enable(bool enable);
    void tick_disable() { tick_enable(false); }
    // Effects: suppresses ticking (true) or resumes it (false). [any thread]; runs on the fast
    // thread, inline when called there.
    void tick_suppress(bool suppress);

    // Effects: this sink is ticked after upstream (which must not be null). Refused, with a log
    // line, when upstream is not registered in this sink's domain, when the domain's sinks would
    // form a cycle or when the sink has max_upstreams already. A sink that leaves its domain
    // loses its upstreams.
    // Adding an upstream twice keeps one. [any thread]; runs on the fast thread.
    void add_upstream(clockhandle_t* upstream);
    // Effects: removes upstream; nothing when it is not an upstream. [any thread].
    void remove_upstream(clockhandle_t* upstream);

    bool tick_enabled() const noexcept { return handle_.enabled_; }
    bool tick_suppressed() const noexcept { return handle_.suppressed_; }

    // A tick from from to to. [fast thread]
    virtual void clocksink_ticked(std::uint64_t from, std::uint64_t to) = 0;
    // The domain has gone; the sink is registered nowhere now. [fast thread] Default: nothing.
    virtual void clocksink_closed();

private:
    clockhandle_t handle_;
};

} // namespace kuw
