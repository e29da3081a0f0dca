/*
 * Passes clock, latency, opening and closing on to the root behind a cookie, and pairs wires with
 * their controllers. wire_t::ctl_ and wire_ctl_t::wire_ mirror each other, and whichever side goes
 * first clears the other's pointer. Without a root, clock and latency are still stored, and a
 * later connect hands them over.
 */
#include "kuw/kuw_root.h"

namespace kuw {

wire_t::~wire_t()
{
    if (ctl_)
        ctl_->wire_ = nullptr;
}

wire_ctl_t::~wire_ctl_t() { close(); }

void wire_ctl_t::close()
{
    wire_t* wire = wire_;
    if (!wire)
        return;
    // Both links are cut before the callback, so the wire may destroy itself in wire_closed, and a
    // repeated close does nothing.
    wire_ = nullptr;
    wire->ctl_ = nullptr;
    wire->wire_closed();
}

root_t::root_t(unsigned) noexcept {}
root_t::~root_t() = default;
void root_t::root_opened() {}
void root_t::root_clock() {}
void root_t::root_latency() {}
void root_t::root_closed() {}

root_ctl_t::~root_ctl_t() = default;

void root_ctl_t::connect(const cookie_t& cookie)
{
    downstream_ = cookie;
    if (root_t* root = downstream_.root()) {
        // Set before root_opened, so the root can already use both there.
        root->clock_ = clock_;
        root->latency_ = latency_;
        root->root_opened();
    }
}

void root_ctl_t::close()
{
    if (root_t* root = downstream_.root())
        root->root_closed();
}

wire_t* root_ctl_t::connect_wire(wire_ctl_t* ctl, const event_data_source_t& source)
{
    root_t* root = downstream_.root();
    if (!root)
        return nullptr;
    wire_t* wire = root->root_wire(source);
    // The previous wire is detached without wire_closed, even when the root returned no new one.
    if (wire_t* old = ctl->wire_) {
        old->ctl_ = nullptr;
        ctl->wire_ = nullptr;
    }
    if (wire) {
        // The wire may still belong to another controller, which must not keep pointing at it.
        if (wire->ctl_)
            wire->ctl_->wire_ = nullptr;
        wire->ctl_ = ctl;
        ctl->wire_ = wire;
    }
    return wire;
}

void root_ctl_t::set_clock(clockhandle_t* clock)
{
    clock_ = clock;
    if (root_t* root = downstream_.root()) {
        root->clock_ = clock;
        root->root_clock();
    }
}

void root_ctl_t::set_latency(std::uint64_t latency)
{
    latency_ = latency;
    if (root_t* root = downstream_.root()) {
        root->latency_ = latency;
        root->root_latency();
    }
}

} // namespace kuw
