// The host's output consumer: it tells of each event's start, counts and hands over every datum
// written to signal 1 of the buffers of the events it is given (with the event's sequence
// number), reports each event's end back to its source at once, and destroys its wires when it
// goes before the side that offered them.
#include "host/runtime/khost_consumer.h"

#include "host/runtime/khost_manual.h"
#include "kuw/kuw_buffer.h"
#include "kuw/kuw_root.h"
#include "kuw/kuw_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// An output source as an agent has one: it records the ends its consumer reports.
class output_source_t final : public kuw::event_data_source_real_t {
public:
    output_source_t() : event_data_source_real_t(kuw::makestring("out")) {}
    std::vector<unsigned> ended;
    void source_ended(unsigned seq) override { ended.push_back(seq); }
};

class counting_observer_t final : public khost::blob_observer_t {
public:
    std::vector<unsigned> started;
    std::vector<std::size_t> sizes;
    std::vector<unsigned> seqs; // the output event of each datum
    void event_started(unsigned seq) noexcept override { started.push_back(seq); }
    void blob_written(unsigned seq, const kuw::data_nb_t& datum) noexcept override
    {
        sizes.push_back(datum.blob_size());
        seqs.push_back(seq);
    }
};

kuw::data_nb_t blob(std::size_t size)
{
    unsigned char* bytes = nullptr;
    return kuw::makeblob_nb_ex(2, 0, size, &bytes);
}

// A manual host with an output source offered to a consumer through a root control, as the
// agent's side offers its outputs. Runs on the test's thread, the fast thread.
class blob_consumer_test : public ::testing::Test {
protected:
    void offer(khost::blob_consumer_t& consumer)
    {
        side.connect(consumer.cookie());
        side.connect_wire(&ctl, source.source());
    }

    khost::manual_host_t host;
    counting_observer_t observer;
    output_source_t source;
    kuw::root_ctl_t side;
    kuw::wire_ctl_t ctl;
};

TEST_F(blob_consumer_test, counts_the_data_of_signal_1_and_reports_each_event_end_at_once)
{
    khost::blob_consumer_t consumer(&observer);
    offer(consumer);
    for (unsigned seq : {1u, 2u}) {
        const kuw::xevent_data_buffer_t buffer(0x3, 128);
        source.evtsource()->event_start(seq, kuw::makenone_nb(0), buffer);
        buffer.queue(1).write_fast(blob(seq));
        buffer.queue(2).write_fast(blob(9)); // not signal 1: not watched
        source.evtsource()->event_end(10 * seq);
        buffer.queue(1).write_fast(blob(3)); // an ended event's buffer is still watched
    }
    EXPECT_EQ(consumer.blobs(), 4u);
    EXPECT_EQ(observer.sizes, (std::vector<std::size_t>{1, 3, 2, 3}));
    EXPECT_EQ(observer.started, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(observer.seqs, (std::vector<unsigned>{1, 1, 2, 2}));
    EXPECT_EQ(source.ended, (std::vector<unsigned>{1, 2}));
}

TEST_F(blob_consumer_test, gone_before_the_offering_side_it_lets_go_of_its_wires)
{
    const kuw::xevent_data_buffer_t buffer(0x1, 128);
    {
        khost::blob_consumer_t consumer(&observer);
        offer(consumer);
        source.evtsource()->event_start(1, kuw::makenone_nb(0), buffer);
        buffer.queue(1).write_fast(blob(1));
    }
    // The wire is gone with its listener and its subscription: nothing reaches it any more,
    // and the control that held it lets go when it goes.
    buffer.queue(1).write_fast(blob(2));
    source.evtsource()->event_end(5);
    EXPECT_EQ(observer.sizes, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(source.ended.empty());
}

} // namespace
