// The consumer of an agent's output that checks what reaches it.
//
// kg_validate::check_consumer_t is the observer of a khost::blob_consumer_t, the root that an
// agent's output is connected to (cookie()). It checks every datum written to signal 1 of an
// output event's buffer: it must be a blob of exactly the agent's key count of bytes, and an
// agent of 0 keys must send nothing. It counts output events, blobs and bad data, and keeps the
// latest good blob with the sequence number of its event; the consumer reports each output
// event's end back at once.
//
// Thread: construction and destruction are [host callback thread]. The observer callbacks are
// [fast thread]: they record into storage allocated up front and never allocate or lock.
// counts() and latest() are [any thread]: they read on the fast thread (kuw::fastcall).
#pragma once

#include "host/runtime/khost_consumer.h"
#include "kuw/kuw_root.h"

#include <cstdint>
#include <vector>

namespace kg_validate {

class check_consumer_t final : public khost::blob_observer_t {
public:
    // Effects: a consumer of the output of an agent of keys keys. [host callback thread];
    // allocates keys bytes.
    explicit check_consumer_t(std::uint32_t keys);

    check_consumer_t(const check_consumer_t&) = delete;
    check_consumer_t& operator=(const check_consumer_t&) = delete;

    // Returns: the cookie to connect the agent's output to.
    kuw::cookie_t cookie() { return root_.cookie(); }

    struct counts_t {
        std::uint64_t events = 0; // output events started
        std::uint64_t blobs = 0;  // good blobs
        std::uint64_t bad = 0;    // data that were not a blob of the key count (or any, for 0 keys)
    };
    counts_t counts() const;

    struct latest_t {
        bool any = false;        // whether a good blob has come
        unsigned seq = 0;        // the sequence number of the output event it was written in
        std::vector<std::uint8_t> bytes;
    };
    latest_t latest() const;

    // Effects: counts an output event. [fast thread]
    void event_started(unsigned seq) noexcept override;
    // Effects: checks and records one datum written into the buffer of output event seq.
    // [fast thread]; wait-free, allocates nothing.
    void blob_written(unsigned seq, const kuw::data_nb_t& datum) noexcept override;

private:
    const std::uint32_t keys_;
    std::vector<std::uint8_t> latest_; // [fast thread]
    unsigned latest_seq_ = 0;          // [fast thread]
    bool any_ = false;                 // [fast thread]
    counts_t counts_;                  // [fast thread]
    // Declared last, destroyed first: its wires go before the state they record into.
    khost::blob_consumer_t root_{this};
};

} // namespace kg_validate
