// The agent core: a reusable agent root and its per-source wire with the event pump.
//
// simpleagent_impl_t is the root of an agent. It owns the agent's clock sink in the host's clock
// domain, connects the agent's output, keeps one wire per input source path (made by the pure
// factory create_wire), fans every clock tick out to the wires that are inside an event, and
// remembers the newest wire through a weak reference (last_wire_).
//
// simpleagent_wire_t follows one input source. It mirrors every input event as an event of its
// own output source (same sequence number and event id, a fresh output buffer), replays the
// event's data on the root's clock ticks into the pure per-datum hook process, and writes one
// trace line when an event starts and one when it ends.
//
// Threads (tags as in kuw/kuw_tsd.h):
//   [fast thread]           clock ticks, the wires' sink callbacks, process, the ticker list and
//                           the reads of last_wire_.
//   [host callback thread]  construction and destruction of roots and wires and the root
//                           callbacks (root_wire, root_opened, root_clock, root_latency,
//                           root_closed, wire_closed), which change the wire table. Whatever
//                           they do to fast-thread state goes through kuw::tsd_fastcall.
// Nothing here takes a lock. Roots, wires, wire-table nodes, weak-reference blocks and iterators
// live in non-blocking memory (kuc::nb_malloc, allocation class 2).
//
// Rules for derived classes: the destructor of a concrete root calls tracked_invalidate() and
// invalidate() first, and that of a concrete wire calls invalidate() first, so that no tick,
// event or weak reference reaches the derived part once its own members start to go. The base
// destructors repeat the calls, which then find the work done.
#pragma once

#include "kucross/kuc_lck.h"
#include "kucross/kuc_list.h"
#include "kucross/kuc_ref.h"
#include "kucross/kuc_weak.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_clock.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_dataqueue.h"
#include "kuw/kuw_evtiterator.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_sink.h"
#include "kuw/kuw_source.h"

#include <cstdint>
#include <map>
#include <utility>

class simpleagent_wire_t;

// The root of an agent: input side (root_t), output side (root_ctl_t) and clock sink.
//
// Contract: constructed with the host's clock domain, the cookie of the output's consumer and
// the name of the clock sink. Owns its wires: it destroys a wire when a new source of the same
// path replaces it, on root_closed and on destruction. Ticking is enabled from construction until
// invalidate() and suppressed whenever no wire is inside an event.
// Thread: construction, destruction and the root callbacks are [host callback thread];
// clocksink_ticked, add_ticker and del_ticker are [fast thread].
class simpleagent_impl_t : public kuw::root_t,
                           public kuw::root_ctl_t,
                           public kuw::clocksink_t,
                           public virtual kuc::lckobject_t {
public:
    using wire_table_t = std::map<kuw::data_t, simpleagent_wire_t*, kuw::data_less_t,
                                  kuc::stllckallocator_t<std::pair<const kuw::data_t, simpleagent_wire_t*>>>;

    // Effects: connects the output to the consumer that output names, registers the clock sink
    // in domain under name (suppressed, as no wire is inside an event yet), enables ticking and
    // makes the clock sink the output's clock. [host callback thread]
    simpleagent_impl_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, const char* name);

    // Effects: cuts the weak references to the root, invalidate(), empties last_wire_ on the fast
    // thread; the bases then leave the clock domain. [host callback thread]
    ~simpleagent_impl_t() override;

    // Effects: destroys the wire of source's path, if any, then makes a wire for source with
    // create_wire, subscribes it to source and makes it the newest wire (last_wire_).
    // Returns: the new wire, or nullptr when create_wire declined (last_wire_ is then unchanged).
    // An empty source asserts "ptr_". [host callback thread]
    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override;
    // Effects: empties last_wire_ (on the fast thread), then invalidate(). [host callback thread]
    void root_closed() override;
    // Effects: replaces the upstream of the clock sink by the root's current upstream clock,
    // removing the old one first (also when it is the same). [host callback thread]
    void root_clock() override;
    // Effects: root_clock(), then root_latency(). [host callback thread]
    void root_opened() override;
    // Effects: the output's latency becomes the input's. [host callback thread]
    void root_latency() override;
    // Effects: ticks every wire of tickers_, oldest first, with from and to unchanged; the walk
    // ends early when a wire is no longer listed after its tick. [fast thread]
    void clocksink_ticked(std::uint64_t from, std::uint64_t to) override;

    // Returns: a new wire for source, constructed with this root (it enters wires_ by itself), or
    // nullptr. The wire is allocated in non-blocking memory. [host callback thread]
    virtual simpleagent_wire_t* create_wire(const kuw::event_data_source_t& source) = 0;

    // Effects: w joins the tail of tickers_ (moved there when listed); ticking resumes first when
    // the list was empty. [fast thread]; wait-free, allocates nothing.
    void add_ticker(simpleagent_wire_t* w);
    // Effects: w leaves tickers_ if listed; ticking is suppressed when the list is empty after,
    // also when w was not listed. [fast thread]; wait-free, allocates nothing.
    void del_ticker(simpleagent_wire_t* w);

    // Effects: disables ticking for good (it has taken effect on return: no tick of this root
    // runs afterwards), then destroys every wire, first key first. Idempotent.
    // [host callback thread]
    void invalidate();

    // The live wires by the path of the source each follows; one entry per path. Changed on
    // [host callback thread] only (by the wires themselves).
    wire_table_t wires_;
    // The wires inside an event, oldest (re)addition first; owns none. [fast thread] only.
    kuc::list_t<simpleagent_wire_t, 0> tickers_;
    // The clock registered as upstream of the clock sink, or nullptr. [host callback thread]
    kuw::clockhandle_t* upstream_clock_ = nullptr;
    // The newest wire. Read on the [fast thread]; replaced only on the fast thread (root_wire,
    // root_closed and the destructor exchange it there through kuw::tsd_fastcall).
    kuc::weak_t<simpleagent_wire_t> last_wire_;

private:
    // Effects: last_wire_ takes the block of next; next takes the old one (to be released by
    // the caller). [host callback thread]; the exchange runs on the fast thread.
    void exchange_last_wire(kuc::weak_t<simpleagent_wire_t>& next);
};

// The wire of one input source: sink of the input, source of the mirrored output.
//
// Contract: constructed by a root's create_wire with the root, the input source and the signal
// mask (signals 1 to 32; bit s-1 for signal s). Enters the root's wire table under the source's
// path and connects its output source to the agent's output; the root then subscribes it to the
// input source. While an event is active, every datum of a selected signal reaches process once,
// in the iterator's order. Destroyed by its root, or by itself on wire_closed.
// Thread: construction, invalidate, wire_closed and destruction are [host callback thread];
// event_start, event_end, event_buffer_reset, ticked, process, source_ended and
// __wire_invalidator are [fast thread].
class simpleagent_wire_t : public kuw::wire_t,
                           public kuw::wire_ctl_t,
                           public kuw::event_data_sink_t,
                           public kuw::event_data_source_real_t,
                           public kuc::element_t<0>,
                           public kuc::tracked_t,
                           public virtual kuc::lckobject_t {
public:
    // Effects: enters the root's wire table under input's path (an entry already there stays)
    // and connects the output source to the root's output side. An empty input asserts "ptr_".
    // [host callback thread]
    simpleagent_wire_t(simpleagent_impl_t* root, const kuw::event_data_source_t& input, unsigned signal_mask);

    // Effects: invalidate(), then drops the output buffer and the iterator; the bases shut the
    // output source down and close the output wire. [host callback thread]
    ~simpleagent_wire_t() override;

    // The host has closed the input wire. Effects: deletes this. [host callback thread]
    void wire_closed() override;
    // Effects: fresh output buffer and iterator, trace line, the output event starts with the
    // same seq and id, the wire joins the ticker list. Delivers no datum. [fast thread]
    void event_start(unsigned seq, const kuw::data_nb_t& id, const kuw::xevent_data_buffer_t& buffer) override;
    // Effects: delivers every datum up to time, leaves the ticker list, trace line, ends the
    // output event at time. Returns: the output source's result. [fast thread]
    bool event_end(std::uint64_t time) override;
    // Effects: re-reads signal's new queue from time on and delivers its data up to time at once
    // (last_time_ becomes time, also backwards). [fast thread]
    void event_buffer_reset(unsigned signal, std::uint64_t time, const kuw::dataqueue_t& old_queue,
                            const kuw::dataqueue_t& new_queue) override;
    // One datum of signal (in signal_mask_), valid for the call only; time is the to time of the
    // batch, not the datum's own. output_buffer_ is the current output buffer. [fast thread]
    virtual void process(unsigned signal, const kuw::data_nb_t& datum, std::uint64_t time) = 0;
    // Effects: tells the input source that event seq has ended downstream. [fast thread]
    void source_ended(unsigned seq) override;

    // Effects: last_time_ = to; hands every datum of a selected signal up to to to process. The
    // from time plays no part. [fast thread]; allocates nothing.
    void ticked(std::uint64_t from, std::uint64_t to);

    // Effects: in one fast-thread call (waiting for it), shuts the output down, unsubscribes from
    // the input, leaves the ticker list and cuts the weak references; then leaves the wire table
    // and forgets the root. After it returns no tick, event or
    // last_wire_ read reaches the wire. Idempotent. [host callback thread]
    void invalidate();

    // Effects: when the wire (a) still has its root: cuts its weak references and takes it out
    // of tickers_ as del_ticker does. Returns: 0. [fast thread]
    static int __wire_invalidator(void* a, void* b);

    // The owning root; nullptr after invalidate. Not owning.
    simpleagent_impl_t* root_;
    // The iterator over the current (or latest) input event's buffer; empty before the first
    // event. [fast thread]
    kuc::ref_t<kuw::evtiterator_t> iterator_;
    // The current (or latest) output event's buffer: a default buffer (64 empty queues) until
    // the first event. Concrete wires write their output into it. [fast thread]
    kuw::xevent_data_buffer_t output_buffer_;
    // The event's start time after event_start, then the to time of the latest ticked.
    std::uint64_t last_time_;
    // The selected signals; fixed at construction.
    std::uint32_t signal_mask_;
};
