// The consumer of an agent's output that checks what reaches it.
//
// kgvalidate::check_consumer_t is a root that an agent's output is connected to. For every
// output source it is offered it makes a wire that subscribes to the source, watches signal 1
// of the buffer of the latest output event it was given, and checks every datum written there:
// it must be a blob of exactly the agent's key count of bytes, and an agent of 0 keys must send
// nothing. It counts output events, their ends, blobs and bad data, keeps the latest good blob
// with the sequence number of its event, and reports each output event's end back at once.
//
// Thread: root_wire, the wires' wire_closed and the destruction are [host callback thread]; the
// host serialises them, as it runs one root's callbacks one at a time. The sink and listener
// callbacks are [fast thread]: they record into storage allocated up front and never allocate
// or lock. counts() and latest() are [any thread]: they read on the fast thread (kuw::fastcall).
#pragma once

#include "kuw/kuw_root.h"

#include <cstdint>
#include <vector>

namespace kgvalidate {

class check_wire_t;

class check_consumer_t final : public kuw::root_t {
public:
    // Effects: a consumer of the output of an agent of keys keys. [host callback thread];
    // allocates keys bytes.
    explicit check_consumer_t(std::uint32_t keys);
    // Effects: cuts the weak references to the root, then destroys the wires still live.
    // [host callback thread]
    ~check_consumer_t() override;

    check_consumer_t(const check_consumer_t&) = delete;
    check_consumer_t& operator=(const check_consumer_t&) = delete;

    // Returns: the cookie to connect the agent's output to.
    kuw::cookie_t cookie() { return kuw::cookie_t(this); }

    // Effects: a checking wire subscribed to source. [host callback thread]
    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override;

    struct counts_t {
        std::uint64_t events = 0; // output events started
        std::uint64_t ended = 0;  // output events ended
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

    std::uint32_t keys() const noexcept { return keys_; }

private:
    friend class check_wire_t;

    // Effects: checks and records one datum written into the buffer of output event seq.
    // [fast thread]; wait-free, allocates nothing.
    void record(unsigned seq, const kuw::data_nb_t& datum) noexcept;

    const std::uint32_t keys_;
    std::vector<std::uint8_t> latest_; // [fast thread]
    unsigned latest_seq_ = 0;          // [fast thread]
    bool any_ = false;                 // [fast thread]
    counts_t counts_;                  // [fast thread]
    std::vector<check_wire_t*> wires_; // live wires; [host callback thread]
};

} // namespace kgvalidate
