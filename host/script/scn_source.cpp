#include "host/script/scn_source.h"

#include "kuw/kuw_data.h"

#include <cstdint>

namespace kgscript {

host_source_t::host_source_t(const std::string& name, output_t& out)
    : kuw::event_data_source_real_t(kuw::makestring(name)), name_(name), out_(out)
{
}

kuw::xevent_data_buffer_t host_source_t::fresh_buffer()
{
    return kuw::xevent_data_buffer_t(~std::uint64_t(0), input_queue_capacity);
}

kuw::dataqueue_t host_source_t::fresh_queue() { return kuw::dataqueue_t(input_queue_capacity); }

void host_source_t::source_ended(unsigned seq) { out_.line("ended " + name_ + ' ' + std::to_string(seq)); }

} // namespace kgscript
