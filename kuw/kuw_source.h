// Event sources.
//
// kuw::evtsource_data_t is the counted core of an event source: its path (a string value), the
// sinks subscribed to it and its current event. A source has at most one current event:
// starting another replaces it, without an end for the one replaced. Starting, ending and
// resetting deliver to every subscribed sink at once, synchronously, on the fast thread.
//
// kuw::event_data_source_t is the handle under which sources are offered to roots (root_wire);
// an empty handle asserts "ptr_" on use. kuw::event_data_source_real_t owns a source: it makes
// the core, learns through source_ended that a sink has finished with one of its events, and
// shuts the source down (ending an open event at the host's current time) when asked or when it
// is destroyed.
#pragma once

#include "kucross/kuc_lck.h"
#include "kucross/kuc_list.h"
#include "kucross/kuc_ref.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_export.h"

#include <cstdint>

namespace kuw {

class event_data_sink_t;
class event_data_source_real_t;

// The link of a sink on its source's list of sinks.
struct sink_link_t : kuc::element_t<1> {
    event_data_sink_t* sink = nullptr;
    std::uint64_t joined = 0; // when it joined the list, in the source's count of joins
};

class KUW_EXPORT evtsource_data_t final : public kuc::counted_t, public virtual kuc::lckobject_t {
public:
    explicit evtsource_data_t(const data_t& path, event_data_source_real_t* owner);

    const data_t& path() const noexcept { return path_; }

    // Effects: makes (seq, id, buffer) the current event and starts it on every sink.
    // Thread: [fast thread].
    void event_start(unsigned seq, const data_nb_t& id, const xevent_data_buffer_t& buffer);

    // Effects: ends the current event at time on every sink; there is no current event after.
    // Returns: true when an event was open. Thread: [fast thread].
    bool event_end(std::uint64_t time);

    // Effects: replaces signal's queue in the current event's buffer by fresh and tells every
    // sink (event_buffer_reset with the old and the new queue). Nothing without a current event.
    // Thread: [fast thread].
    void buffer_reset(unsigned signal, std::uint64_t time, const dataqueue_t& fresh);

    // The current event. Thread: [fast thread].
    bool event_open() const noexcept { return open_; }
    unsigned event_seq() const noexcept { return seq_; }
    const data_nb_t& event_id() const noexcept { return id_; }
    xevent_data_buffer_t event_buffer() const noexcept { return xevent_data_buffer_t(buffer_); }

private:
    friend class event_data_sink_t;
    friend class event_data_source_real_t;

    // A delivery to the sinks in progress. Deliveries nest when a sink's call makes the source
    // deliver again; each one's next sink is kept up to date by leave().
    struct walk_t {
        sink_link_t* next;
        walk_t* outer;
    };

    // Effects: calls deliver(sink) for every sink on the list when the call began, in the order
    // they joined. A sink may leave, join or be destroyed during any call: a sink that left is
    // not called, a sink that joined is called from the next delivery on. Thread: [fast thread].
    template <class F>
    void for_each_sink(F deliver);
    // Effects: link joins the list. Thread: [fast thread].
    void join(sink_link_t& link) noexcept;
    // Effects: link leaves the list; a delivery in progress goes on after it. Thread: [fast thread].
    void leave(sink_link_t& link) noexcept;

    data_t path_;
    event_data_source_real_t* owner_; // null once the owner has shut the source down
    kuc::list_t<sink_link_t, 1> sinks_;
    std::uint64_t joins_ = 0;
    walk_t* walks_ = nullptr; // the innermost delivery in progress
    bool open_ = false;
    unsigned seq_ = 0;
    data_nb_t id_;
    kuc::ref_t<event_data_t> buffer_; // empty when no event is open
};

class KUW_EXPORT event_data_source_t {
public:
    event_data_source_t() noexcept = default;
    explicit event_data_source_t(kuc::ref_t<evtsource_data_t> core) noexcept : core_(static_cast<kuc::ref_t<evtsource_data_t>&&>(core)) {}

    // Returns: the source's path. Asserts "ptr_" on an empty handle.
    const data_t& path() const { return core_->path(); }
    evtsource_data_t* operator->() const { return core_.operator->(); }
    const kuc::ref_t<evtsource_data_t>& core() const noexcept { return core_; }
    explicit operator bool() const noexcept { return bool(core_); }

private:
    kuc::ref_t<evtsource_data_t> core_;
};

class KUW_EXPORT event_data_source_real_t {
public:
    // Effects: makes the source core with path. Thread: [any thread].
    explicit event_data_source_real_t(const data_t& path);

    // Effects: ends an open event at tsd_time(), shuts the source down and drops it.
    // Thread: [host callback thread] (delivery runs on the fast thread).
    virtual ~event_data_source_real_t();

    event_data_source_real_t(const event_data_source_real_t&) = delete;
    event_data_source_real_t& operator=(const event_data_source_real_t&) = delete;

    // Returns: the handle to offer to a root (empty after shutdown).
    event_data_source_t source() const { return event_data_source_t(core_); }

    // Returns: the source's core, on which events start and end; empty after shutdown, so using
    // it then asserts "ptr_".
    const kuc::ref_t<evtsource_data_t>& evtsource() const noexcept { return core_; }

    // Effects: ends an open event at tsd_time(), detaches every sink and drops the core; later
    // calls do nothing. Thread: [any thread]; the delivery runs on the fast thread
    // (tsd_fastcall) and has finished when the call returns.
    void source_shutdown();

    // A sink has finished with event seq of this source. Thread: [fast thread]. Default: nothing.
    virtual void source_ended(unsigned seq);

private:
    kuc::ref_t<evtsource_data_t> core_;
};

} // namespace kuw
