// Roots and wires: how sources are offered to agents and how agents are connected.
//
// A kuw::root_t is the input side of an agent: the host calls its callbacks, and above all
// offers it sources (root_wire), for each of which the root returns a kuw::wire_t. A
// kuw::cookie_t names a root; it holds a weak reference, so a cookie of a root that has gone
// names nothing. A kuw::root_ctl_t is an output side: connected to a cookie, it offers sources
// to that root (connect_wire) and passes on its clock and latency. Each offered wire is bound to
// a kuw::wire_ctl_t on the offering side; closing or destroying the control closes the wire
// (wire_closed), and a wire that goes by itself unbinds its control.
//
// Thread: everything here is [host callback thread]; the host runs the callbacks of one root,
// and the operations of the root_ctl_t connected to it, one at a time.
#pragma once

#include "kucross/kuc_weak.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_export.h"
#include "kuw/kuw_source.h"

#include <cstdint>

namespace kuw {

class root_ctl_t;
class wire_ctl_t;

// The wire that a root made for an offered source.
class KUW_EXPORT wire_t {
public:
    wire_t() noexcept = default;
    // Effects: unbinds the wire's control, if any.
    virtual ~wire_t();

    wire_t(const wire_t&) = delete;
    wire_t& operator=(const wire_t&) = delete;

    // The offering side has closed the wire; the control is already unbound. The wire is
    // expected to go (typically delete this). [host callback thread]
    virtual void wire_closed() = 0;

private:
    friend class wire_ctl_t;
    friend class root_ctl_t;
    wire_ctl_t* ctl_ = nullptr;
};

// The offering side's hold on one wire.
class KUW_EXPORT wire_ctl_t {
public:
    wire_ctl_t() noexcept = default;
    // Effects: close().
    virtual ~wire_ctl_t();

    wire_ctl_t(const wire_ctl_t&) = delete;
    wire_ctl_t& operator=(const wire_ctl_t&) = delete;

    // Effects: unbinds the wire and tells it wire_closed. Nothing when unbound.
    void close();

    // Returns: the bound wire, or nullptr once it has gone or was closed.
    wire_t* wire() const noexcept { return wire_; }

private:
    friend class wire_t;
    friend class root_ctl_t;
    wire_t* wire_ = nullptr;
};

class KUW_EXPORT root_t : public virtual kuc::tracked_t {
public:
    // flags: no flag is defined yet; hosts pass 0.
    explicit root_t(unsigned flags) noexcept;
    ~root_t() override;

    // The host offers source (non-empty). Returns: the wire that follows it, or nullptr.
    virtual wire_t* root_wire(const event_data_source_t& source) = 0;
    // A root_ctl_t has connected to this root; its clock and latency are readable.
    virtual void root_opened();
    // The upstream clock (get_clock) has been set.
    virtual void root_clock();
    // The upstream latency (get_latency) has been set.
    virtual void root_latency();
    // The upstream side has closed the root.
    virtual void root_closed();

    // Returns: the clock of the connected upstream side, or nullptr.
    clockhandle_t* get_clock() const noexcept { return clock_; }
    // Returns: the latency of the connected upstream side, in microseconds.
    std::uint64_t get_latency() const noexcept { return latency_; }

private:
    friend class root_ctl_t;
    clockhandle_t* clock_ = nullptr;
    std::uint64_t latency_ = 0;
};

class KUW_EXPORT cookie_t {
public:
    cookie_t() noexcept = default;
    explicit cookie_t(root_t* root) : root_(root) {}

    // Returns: the named root, or nullptr when it has gone (or from the moment it cuts its weak
    // references).
    root_t* root() const noexcept { return root_.get(); }

private:
    kuc::weak_t<root_t> root_;
};

class KUW_EXPORT root_ctl_t {
public:
    root_ctl_t() noexcept = default;
    // Effects: forgets the connection (the downstream root is not told).
    virtual ~root_ctl_t();

    root_ctl_t(const root_ctl_t&) = delete;
    root_ctl_t& operator=(const root_ctl_t&) = delete;

    // Effects: connects to the root that cookie names, hands it this side's clock and latency
    // and tells it root_opened.
    void connect(const cookie_t& cookie);

    // Effects: tells the connected root root_closed. The connection stays: sources may still be
    // offered, and the root decides what to do with them.
    void close();

    // Effects: offers source to the connected root and binds the wire it returns to ctl (a wire
    // bound to ctl before is unbound first, without being closed).
    // Returns: the wire, or nullptr when the root declined or there is no connected root.
    wire_t* connect_wire(wire_ctl_t* ctl, const event_data_source_t& source);

    // Effects: this side's clock becomes clock; the connected root learns it (root_clock).
    void set_clock(clockhandle_t* clock);
    // Effects: this side's latency becomes latency; the connected root learns it (root_latency).
    void set_latency(std::uint64_t latency);

    // Returns: the connected root, or nullptr.
    root_t* connected() const noexcept { return downstream_.root(); }

private:
    cookie_t downstream_;
    clockhandle_t* clock_ = nullptr;
    std::uint64_t latency_ = 0;
};

} // namespace kuw
