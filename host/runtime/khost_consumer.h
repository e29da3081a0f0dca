// The output consumer: the root that an agent's output is connected to, on the host's side.
//
// A khost::blob_consumer_t is a real root. For every output source that the agent offers it
// (root_wire), it makes a wire that subscribes to the source, watches signal 1 of every output
// buffer it is given through the queue listener, counts each datum written there and hands it
// to an observer with the sequence number of its output event (and tells the observer of each
// output event's start), and reports every output event's end back to the source at once
// (event_ended). A wire detaches its listener before it goes, so a ring never calls a listener
// that is gone. The agent's side closes the wires; the consumer destroys those still live when
// it goes first.
//
// Thread: construction, root_wire and destruction are [host callback thread]; the wires' sink
// and listener callbacks, and so the observer, run on the [fast thread] and allocate nothing;
// blobs() is [any thread].
#pragma once

#include "kucross/kuc_list.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"

#include <atomic>
#include <cstdint>

namespace khost {

// Told of every output event that starts and every datum that the agent writes to signal 1 of
// an output event's buffer. [fast thread]; must not block.
class blob_observer_t {
public:
    virtual void event_started(unsigned /*seq*/) noexcept {}
    // seq: the output event whose buffer datum was written to.
    virtual void blob_written(unsigned seq, const kuw::data_nb_t& datum) noexcept = 0;

protected:
    ~blob_observer_t() = default;
};

class blob_consumer_t final : public kuw::root_t {
public:
    // observer: nullptr only counts. It must outlive the consumer.
    explicit blob_consumer_t(blob_observer_t* observer = nullptr);
    // Effects: destroys the wires still live (their controls on the agent's side let go).
    ~blob_consumer_t() override;

    kuw::cookie_t cookie() { return kuw::cookie_t(this); }

    // Effects: a wire subscribed to source (an open event starts on it at once).
    kuw::wire_t* root_wire(const kuw::event_data_source_t& source) override;

    // Returns: the data written to signal 1 of the output buffers so far.
    std::uint64_t blobs() const noexcept { return blobs_.load(std::memory_order_relaxed); }

private:
    class consumer_wire_t;

    blob_observer_t* const observer_;
    std::atomic<std::uint64_t> blobs_{0};      // written on the fast thread
    kuc::list_t<consumer_wire_t, 0> wires_;    // the live wires; [host callback thread]
};

} // namespace khost
