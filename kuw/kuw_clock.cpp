/*
 * Delivers clock ticks to the sinks on a domain's list, upstreams ahead of the sinks that name
 * them. A tick starts a new generation, walks the list and visits handles depth first, and the
 * generation mark stops a second visit. Callbacks may take sinks out meanwhile, so remove()
 * repairs the walk position, the open visit frames and the other sinks' upstream arrays. A sink
 * must join a domain before it can take upstreams.
 */
#include "kuw/kuw_clock.h"

#include "kucross/kuc_log.h"
#include "kuw/kuw_tsd.h"

#include <cstring>

namespace kuw {

clockdomain_ctl_t::~clockdomain_ctl_t()
{
    // Each handle is unlinked first, so its sink already has no domain when told and may destroy
    // itself there.
    while (clockhandle_t* handle = sinks_.front()) {
        remove(handle);
        handle->sink()->clocksink_closed();
    }
}

void clockdomain_ctl_t::sink(clockhandle_t* handle, const char* name)
{
    fastcall([&] {
        // push_back needs an unlinked element. Leaving also drops the handle's upstreams, even
        // when it rejoins the same domain.
        if (handle->domain_)
            handle->domain_->remove(handle);
        std::strncpy(handle->name_, name, clockhandle_t::max_name);
        handle->name_[clockhandle_t::max_name] = '\0';
        handle->domain_ = this;
        sinks_.push_back(handle);
    });
}

void clockdomain_ctl_t::tick(std::uint64_t to)
{
    const std::uint64_t from = last_;
    last_ = to;
    ++generation_;
    // A tick may take sinks out of the domain (even destroy them); remove() moves walk_next_
    // past a sink that goes, so the walk never reaches one.
    for (clockhandle_t* handle = sinks_.front(); handle; handle = walk_next_) {
        walk_next_ = sinks_.next(handle);
        visit(handle, from, to);
    }
}

void clockdomain_ctl_t::visit(clockhandle_t* handle, std::uint64_t from, std::uint64_t to)
{
    if (handle->visited_ == generation_)
        return;
    handle->visited_ = generation_;
    // The frame is chained through visits_ so that remove() can null its handle; after that,
    // handle may dangle and must not be touched.
    visit_t frame{handle, visits_};
    visits_ = &frame;
    // An upstream's tick may change handle's upstreams (the array shifts when one goes), so
    // after each visit the scan starts again; the visited mark makes every upstream tick once.
    for (std::size_t i = 0; frame.handle && i < handle->upstream_count_;) {
        clockhandle_t* upstream = handle->upstreams_[i];
        if (upstream->visited_ == generation_ || upstream->domain_ != this) {
            ++i;
            continue;
        }
        visit(upstream, from, to);
        // With upstreams {A, B}, a tick of A that removes A leaves {B}; going on at index 1 would
        // miss B.
        i = 0;
    }
    visits_ = frame.outer;
    // The flags gate only this sink's own callback: a disabled or suppressed sink has still had
    // its upstreams visited.
    if (frame.handle && handle->enabled_ && !handle->suppressed_)
        handle->sink_->clocksink_ticked(from, to);
}

clockhandle_t* clockdomain_ctl_t::find(std::string_view name) const noexcept
{
    for (clockhandle_t* handle = sinks_.front(); handle; handle = sinks_.next(handle))
        if (name == handle->name_)
            return handle;
    return nullptr;
}

void clockdomain_ctl_t::remove(clockhandle_t* handle) noexcept
{
    // Must come before unlink(), which clears the link that next() reads.
    if (handle == walk_next_)
        walk_next_ = sinks_.next(handle);
    for (visit_t* visit = visits_; visit; visit = visit->outer)
        if (visit->handle == handle)
            visit->handle = nullptr;
    handle->unlink();
    handle->domain_ = nullptr;
    handle->upstream_count_ = 0; // its upstreams stay behind in this domain
    // No sink of this domain may keep naming it as an upstream.
    for (clockhandle_t* other = sinks_.front(); other; other = sinks_.next(other)) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < other->upstream_count_; ++i)
            if (other->upstreams_[i] != handle)
                other->upstreams_[kept++] = other->upstreams_[i];
        other->upstream_count_ = kept;
    }
}

// Searches depth first through the upstream links; it terminates because add_upstream refuses
// cycles.
bool clockdomain_ctl_t::upstream_of(const clockhandle_t* ancestor, const clockhandle_t* handle) noexcept
{
    if (handle == ancestor)
        return true;
    for (std::size_t i = 0; i < handle->upstream_count_; ++i)
        if (upstream_of(ancestor, handle->upstreams_[i]))
            return true;
    return false;
}

clocksink_t::clocksink_t() noexcept { handle_.sink_ = this; }

clocksink_t::~clocksink_t()
{
    if (handle_.domain_)
        fastcall([this] {
            if (handle_.domain_)
                handle_.domain_->remove(&handle_);
        });
}

void clocksink_t::tick_enable(bool enable)
{
    fastcall([&] { handle_.enabled_ = enable; });
}

void clocksink_t::tick_suppress(bool suppress)
{
    fastcall([&] { handle_.suppressed_ = suppress; });
}

void clocksink_t::add_upstream(clockhandle_t* upstream)
{
    fastcall([&] {
        // Adding an upstream again changes nothing and logs nothing.
        for (std::size_t i = 0; i < handle_.upstream_count_; ++i)
            if (handle_.upstreams_[i] == upstream)
                return;
        // If B already has upstream A, adding B to A is refused because the search from B reaches
        // A. A sink naming itself is refused the same way.
        const char* refusal = nullptr;
        // Upstreams live in the sink's own domain, which scrubs them from every list when they go.
        if (!handle_.domain_ || upstream->domain_ != handle_.domain_)
            refusal = "\": not in the sink's domain";
        else if (clockdomain_ctl_t::upstream_of(&handle_, upstream))
            refusal = "\": it would close a cycle";
        else if (handle_.upstream_count_ == clockhandle_t::max_upstreams)
            refusal = "\": too many upstreams";
        if (refusal) {
            kuc::msg_t msg;
            msg << "clock: refused upstream \"" << upstream->name() << "\" of \"" << handle_.name() << refusal;
            kuc::log(msg);
            return;
        }
        handle_.upstreams_[handle_.upstream_count_++] = upstream;
    });
}

void clocksink_t::remove_upstream(clockhandle_t* upstream)
{
    fastcall([&] {
        // Compacts in place, keeping the order; an upstream that is not listed leaves the array as
        // it was.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < handle_.upstream_count_; ++i)
            if (handle_.upstreams_[i] != upstream)
                handle_.upstreams_[kept++] = handle_.upstreams_[i];
        handle_.upstream_count_ = kept;
    });
}

void clocksink_t::clocksink_closed() {}

} // namespace kuw
