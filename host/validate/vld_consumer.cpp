/*
 * Fast-thread callbacks tally events and keep one blob; readers copy both out through
 * kuw::fastcall, so no lock guards them.
 */
#include "host/validate/vld_consumer.h"

#include "kuw/kuw_tsd.h"

#include <algorithm>
#include <cstring>

namespace kg_validate {

check_consumer_t::check_consumer_t(std::uint32_t keys) : keys_(keys), latest_(keys, 0) {}

void check_consumer_t::event_started(unsigned) noexcept { ++counts_.events; }

void check_consumer_t::blob_written(unsigned seq, const kuw::data_nb_t& datum) noexcept
{
    // Without the size test the memcpy below could read past the blob; a bad datum leaves the
    // latest good one standing.
    if (keys_ == 0 || !datum.is_blob() || datum.blob_size() != keys_) {
        ++counts_.bad;
        return;
    }
    ++counts_.blobs;
    std::memcpy(latest_.data(), datum.blob_data(), keys_);
    latest_seq_ = seq;
    any_ = true;
}

check_consumer_t::counts_t check_consumer_t::counts() const
{
    counts_t copy;
    kuw::fastcall([&] { copy = counts_; });
    return copy;
}

check_consumer_t::latest_t check_consumer_t::latest() const
{
    latest_t copy;
    // Sized before the fastcall, so the copy inside it needs no allocation.
    copy.bytes.resize(keys_);
    kuw::fastcall([&] {
        copy.any = any_;
        copy.seq = latest_seq_;
        std::copy(latest_.begin(), latest_.end(), copy.bytes.begin());
    });
    return copy;
}

} // namespace kg_validate
