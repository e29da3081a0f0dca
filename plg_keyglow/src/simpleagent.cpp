#include "plg_keyglow/src/simpleagent.h"

#include "kucross/kuc_log.h"
#include "kuw/kuw_tsd.h"

namespace {

// The queue size of every output buffer that a wire makes.
constexpr std::size_t output_queue_size = 128;

// Swaps the two weak references a and b. [fast thread]
int swap_weak(void* a, void* b)
{
    static_cast<kuc::weak_t<simpleagent_wire_t>*>(a)->swap(*static_cast<kuc::weak_t<simpleagent_wire_t>*>(b));
    return 0;
}

} // namespace

// ---- simpleagent_impl_t -------------------------------------------------------------------

// [host callback thread]
simpleagent_impl_t::simpleagent_impl_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, const char* name)
    : kuw::root_t(0)
{
    connect(output);
    domain->sink(handle(), name);
    // No wire is inside an event yet. Suppressed, the sink is not ticked before the first event
    // starts, so no tick reaches a derived root that is still being constructed.
    tick_suppress(true);
    tick_enable(true);
    set_clock(handle());
}

// [host callback thread]
simpleagent_impl_t::~simpleagent_impl_t()
{
    tracked_invalidate();
    invalidate();
    kuc::weak_t<simpleagent_wire_t> none;
    exchange_last_wire(none);
    // tickers_ is empty: every wire has left it in its invalidation. The list head, wires_ and
    // the bases go after this body.
}

// [host callback thread]
kuw::wire_t* simpleagent_impl_t::root_wire(const kuw::event_data_source_t& source)
{
    const kuw::data_t path = source.path();
    if (auto entry = wires_.find(path); entry != wires_.end() && entry->second)
        delete entry->second; // erases its entry
    simpleagent_wire_t* wire = create_wire(source);
    if (!wire)
        return nullptr;
    // The wire is subscribed only now that it is whole: an event that is already open starts on
    // it at once, and its ticks may call process, which a wire under construction cannot take.
    wire->subscribe_and_ping(source);
    kuc::weak_t<simpleagent_wire_t> newest(wire);
    exchange_last_wire(newest);
    return wire; // newest now holds the previous block and releases it
}

// [host callback thread]
void simpleagent_impl_t::root_closed()
{
    kuc::weak_t<simpleagent_wire_t> none;
    exchange_last_wire(none);
    invalidate();
}

// [host callback thread]
void simpleagent_impl_t::root_clock()
{
    if (upstream_clock_) {
        remove_upstream(upstream_clock_);
        upstream_clock_ = nullptr;
    }
    upstream_clock_ = get_clock();
    if (upstream_clock_)
        add_upstream(upstream_clock_);
}

// [host callback thread]
void simpleagent_impl_t::root_opened()
{
    root_clock();
    root_latency();
}

// [host callback thread]
void simpleagent_impl_t::root_latency() { set_latency(get_latency()); }

// [fast thread]
void simpleagent_impl_t::clocksink_ticked(std::uint64_t from, std::uint64_t to)
{
    for (simpleagent_wire_t* wire = tickers_.front(); wire;) {
        wire->ticked(from, to);
        if (!wire->kuc::element_t<0>::is_linked())
            break;
        wire = tickers_.next(wire);
    }
}

// [fast thread]
void simpleagent_impl_t::add_ticker(simpleagent_wire_t* w)
{
    if (tickers_.empty())
        tick_suppress(false);
    w->kuc::element_t<0>::unlink();
    tickers_.push_back(w);
}

// [fast thread]
void simpleagent_impl_t::del_ticker(simpleagent_wire_t* w)
{
    w->kuc::element_t<0>::unlink();
    if (tickers_.empty())
        tick_suppress(true);
}

// [host callback thread]
void simpleagent_impl_t::invalidate()
{
    tick_disable();
    while (!wires_.empty())
        delete wires_.begin()->second; // erases its entry
}

// [host callback thread]
void simpleagent_impl_t::exchange_last_wire(kuc::weak_t<simpleagent_wire_t>& next)
{
    kuw::tsd_fastcall(&swap_weak, &last_wire_, &next);
}

// ---- simpleagent_wire_t -------------------------------------------------------------------

// [host callback thread]
simpleagent_wire_t::simpleagent_wire_t(simpleagent_impl_t* root, const kuw::event_data_source_t& input,
                                       unsigned signal_mask)
    : kuw::event_data_source_real_t(input.path()),
      root_(root),
      last_time_(0),
      signal_mask_(signal_mask)
{
    root_->wires_.emplace(evtsource()->path(), this);
    try {
        root_->connect_wire(this, source());
    } catch (...) {
        // The destructor does not run for a wire whose constructor throws (a consumer out of
        // memory, say), so the wire leaves the table here.
        invalidate();
        throw;
    }
}

// [host callback thread]
simpleagent_wire_t::~simpleagent_wire_t()
{
    invalidate();
    // output_buffer_ and then iterator_ are dropped with the members; the tracked part, the list
    // link, the output source (already shut down), the sink (already unsubscribed), the output
    // control (closing the consumer's wire) and the wire part follow.
}

// [host callback thread]
void simpleagent_wire_t::wire_closed() { delete this; }

// [fast thread]
void simpleagent_wire_t::event_start(unsigned seq, const kuw::data_nb_t& id, const kuw::xevent_data_buffer_t& buffer)
{
    output_buffer_ = kuw::xevent_data_buffer_t(std::uint64_t(signal_mask_), output_queue_size);
    iterator_ = kuc::ref_t<kuw::evtiterator_t>(new kuw::evtiterator_t(buffer));
    last_time_ = id.is_null() ? 0 : id.time();
    kuc::msg_t line;
    line << "event_start: seq=" << seq << " time: " << last_time_;
    kuc::log(line);
    evtsource()->event_start(seq, id, output_buffer_);
    root_->add_ticker(this);
}

// [fast thread]
bool simpleagent_wire_t::event_end(std::uint64_t time)
{
    ticked(last_time_, time);
    root_->del_ticker(this);
    kuc::msg_t line;
    line << "event_end: time: " << time;
    kuc::log(line);
    return evtsource()->event_end(time);
}

// [fast thread]
void simpleagent_wire_t::event_buffer_reset(unsigned signal, std::uint64_t time, const kuw::dataqueue_t&,
                                            const kuw::dataqueue_t& new_queue)
{
    const kuw::xevent_data_buffer_t& input = iterator_->buffer();
    if (!(input.queue(signal) == new_queue))
        input->set_queue(signal, new_queue);
    iterator_->reset(signal, time);
    ticked(last_time_, time);
}

// [fast thread]
void simpleagent_wire_t::source_ended(unsigned seq) { event_ended(seq); }

// [fast thread]
void simpleagent_wire_t::ticked(std::uint64_t, std::uint64_t to)
{
    last_time_ = to;
    unsigned signal = 0;
    kuw::data_nb_t datum;
    while (iterator_->next(std::uint64_t(signal_mask_), signal, datum, to))
        process(signal, datum, to);
}

// [host callback thread]
void simpleagent_wire_t::invalidate()
{
    // The path outlives the output source, which the shutdown drops.
    const kuw::data_t path = evtsource() ? evtsource()->path() : kuw::data_t();
    // Shutdown, unsubscription and the invalidator run in one fast-thread call (each runs
    // inline there), so no input event, tick or refresh can reach the wire between them: not
    // once its output source is gone, nor once its input is cut off.
    kuw::fastcall([this] {
        source_shutdown();
        unsubscribe();
        kuw::tsd_fastcall(&__wire_invalidator, this, nullptr);
    });
    if (root_) {
        if (auto entry = root_->wires_.find(path); entry != root_->wires_.end() && entry->second == this)
            root_->wires_.erase(entry);
        root_ = nullptr;
    }
}

// [fast thread]
int simpleagent_wire_t::__wire_invalidator(void* a, void*)
{
    auto* wire = static_cast<simpleagent_wire_t*>(a);
    if (wire->root_) {
        wire->tracked_invalidate();
        wire->root_->del_ticker(wire);
    }
    return 0;
}
