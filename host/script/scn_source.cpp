#include "host/script/scn_source.h"

#include "kuw/kuw_data.h"

#include <algorithm>
#include <new>

namespace kg_script {

host_source_t::host_source_t(const std::string& name, output_t& out)
    : kuw::event_data_source_real_t(kuw::makestring(name)), name_(name), out_(out)
{
}

kuw::xevent_data_buffer_t host_source_t::fresh_buffer() { return kuw::xevent_data_buffer_t(0, 0); }

kuw::dataqueue_t host_source_t::fresh_queue() { return kuw::dataqueue_t(input_queue_initial_capacity); }

std::uint64_t host_source_t::undelivered(unsigned signal) const
{
    const kuw::dataqueue_t& queue = evtsource()->event_buffer().queue(signal);
    return queue ? queue.written() - queue.consumed() : 0;
}

void host_source_t::write(unsigned signal, const kuw::data_nb_t& datum)
{
    const kuw::xevent_data_buffer_t buffer = evtsource()->event_buffer();
    kuw::dataqueue_t queue = buffer.queue(signal);
    if (!queue) {
        queue = fresh_queue();
        buffer->set_queue(signal, queue);
    }
    // Full but not yet at its largest: grow, so that no datum is overwritten before the ring
    // holds input_queue_capacity, as if it had been that large from the start.
    if (queue.written() == queue.capacity() && queue.capacity() < input_queue_capacity &&
        !queue.grow(std::min(2 * queue.capacity(), input_queue_capacity)))
        throw std::bad_alloc();
    queue.write_fast(datum);
}

void host_source_t::source_ended(unsigned seq)
{
    out_.put("ended ");
    out_.put(name_);
    out_.put(' ');
    out_.put_number(seq);
    out_.end_line();
}

} // namespace kg_script
