// Tests of event sources and sinks (kuw::evtsource_data_t, kuw::event_data_source_real_t,
// kuw::event_data_sink_t) on a manual host: subscribing with and without an event in progress,
// an event replaced without an end, event_end's result, buffer resets with the old and the new
// queue, a sink's event_ended reaching the owner's source_ended, shutdown (and destruction)
// ending an open event at the host time and detaching every sink, unsubscribing, sinks leaving
// during delivery, and the hop to the fast thread of calls made on other threads.
#include "kuw/kuw_sink.h"
#include "kuw/kuw_source.h"

#include "host/runtime/khost_manual.h"
#include "kuw/kuw_evtiterator.h"
#include "kuw/kuw_tsd.h"
#include "tests/support/assertion_capture.h"
#include "tests/support/other_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kuw::data_nb_t;
using kuw::dataqueue_t;
using kuw::xevent_data_buffer_t;

// Records what it is told, in order, as text; keeps the last buffer and queues it was given.
class recording_sink_t : public kuw::event_data_sink_t {
public:
    // Entries read "start <seq> <time>", "end <time>" and "reset <signal> <time>". Tests compare
    // the whole list, so an extra, missing or reordered call fails as surely as a wrong number.
    std::vector<std::string> calls;
    // Set by event_start alone: after an end or a reset it still refers to the buffer of the last
    // start.
    kuc::ref_t<kuw::event_data_t> buffer;
    dataqueue_t old_queue, new_queue;
    // The thread of the latest start or end. Resets don't update it, and until the first start or
    // end it equals no running thread's id.
    std::thread::id thread;
    // Runs at the close of event_start, still inside the source's delivery, so a test can change
    // the subscriptions at that very moment. Left empty, it is skipped.
    std::function<void(recording_sink_t&, unsigned seq)> on_start;
    std::function<void(recording_sink_t&)> on_end;

    // Of the id only the time is recorded: sequence 3 with an id at time 100 becomes "start 3
    // 100".
    void event_start(unsigned seq, const data_nb_t& id, const xevent_data_buffer_t& b) override
    {
        calls.push_back("start " + std::to_string(seq) + " " + std::to_string(id.time()));
        buffer = b.data();
        thread = std::this_thread::get_id();
        // The hook comes after the recording, so the entry is complete even when the hook
        // unsubscribes this sink.
        if (on_start)
            on_start(*this, seq);
    }
    bool event_end(std::uint64_t time) override
    {
        calls.push_back("end " + std::to_string(time));
        thread = std::this_thread::get_id();
        // As with on_start, the end is already recorded when the hook runs, so a report made from
        // the hook follows the entry.
        if (on_end)
            on_end(*this);
        // The answer is the same for each end. When a source's event_end gives false in these
        // tests, that result does not come from this sink.
        return true;
    }
    void event_buffer_reset(unsigned signal, std::uint64_t time, const dataqueue_t& o,
                            const dataqueue_t& n) override
    {
        calls.push_back("reset " + std::to_string(signal) + " " + std::to_string(time));
        old_queue = o;
        new_queue = n;
    }
};

// A source owner that records the ends its sinks report.
class owned_source_t : public kuw::event_data_source_real_t {
public:
    explicit owned_source_t(const char* path) : event_data_source_real_t(kuw::makestring(path)) {}
    std::vector<unsigned> ended;
    // Keeps the numbers in the order of arrival, repeats included, so a report delivered twice
    // would show.
    void source_ended(unsigned seq) override { ended.push_back(seq); }
};

using calls_t = std::vector<std::string>;

class kuw_source_sink_test : public testing::Test {
protected:
    // As a fixture member it is constructed before the sources and sinks in a test body and
    // destroyed after them. Sources need it that long, because their destruction may still end an
    // event at the host's time.
    khost::manual_host_t host;

    // The id argument serves as the time of the event's id, which is the second number in a sink's
    // "start" entry. evtsource() must not be empty, so this can't be used after a shutdown.
    static void start(owned_source_t& src, unsigned seq, std::uint64_t id, const xevent_data_buffer_t& buffer)
    {
        src.evtsource()->event_start(seq, kuw::makenone_nb(id), buffer);
    }

    // Effects: runs call on another thread and polls the host until it has returned.
    void on_other_thread(const std::function<void()>& call) { kg_test::on_other_thread(host, call); }
};

TEST_F(kuw_source_sink_test, source_has_its_path_and_no_event_at_first)
{
    owned_source_t src("/kbd/in");
    EXPECT_EQ(src.source().path().as_string(), "/kbd/in");
    EXPECT_FALSE(src.evtsource()->event_open());
}

TEST_F(kuw_source_sink_test, subscribed_sink_gets_every_start_and_end_with_the_event_buffer)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(sink.subscription(), src.evtsource());

    const xevent_data_buffer_t buffer(1, 4);
    start(src, 3, 100, buffer);
    EXPECT_EQ(sink.buffer, buffer.data());
    EXPECT_TRUE(src.evtsource()->event_end(130));
    EXPECT_EQ(sink.calls, (calls_t{"start 3 100", "end 130"}));
}

TEST_F(kuw_source_sink_test, subscribing_during_an_event_starts_it_at_once_with_its_buffer_from_the_start)
{
    owned_source_t src("/s");
    const xevent_data_buffer_t buffer(1, 4);
    start(src, 7, 50, buffer);
    // Both data are written after the start and before the sink exists. A sink that began reading
    // at the queue's current end would miss them.
    buffer.queue(1).write_fast(kuw::makenone_nb(60));
    buffer.queue(1).write_fast(kuw::makenone_nb(70));

    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    ASSERT_EQ(sink.calls, (calls_t{"start 7 50"}));
    ASSERT_EQ(sink.buffer, buffer.data());

    // Reads through the reference the sink was given, not through the test's own buffer, to show
    // what a late subscriber can reach.
    kuw::evtiterator_t it{xevent_data_buffer_t(sink.buffer)};
    unsigned signal = 0;
    data_nb_t datum;
    ASSERT_TRUE(it.next(~0ull, signal, datum, 100));
    // 60 is the earlier of the two writes. Getting 70 here would mean that the late sink had lost
    // the beginning of the event.
    EXPECT_EQ(datum.time(), 60u);
}

TEST_F(kuw_source_sink_test, subscribing_after_the_event_ended_starts_nothing)
{
    owned_source_t src("/s");
    start(src, 1, 1, xevent_data_buffer_t(1, 4));
    // The end comes before the subscription, so there is no event in progress for the subscription
    // to start.
    src.evtsource()->event_end(2);
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(kuw_source_sink_test, starting_an_event_replaces_the_current_one_without_an_end)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    const xevent_data_buffer_t first(1, 4), second(1, 4);
    start(src, 1, 10, first);
    start(src, 2, 20, second);
    EXPECT_EQ(src.evtsource()->event_seq(), 2u);
    EXPECT_EQ(src.evtsource()->event_buffer(), second);
    EXPECT_EQ(sink.buffer, second.data());
    // Two starts need just one end: event 2 took the place of event 1, so nothing is left open
    // after this.
    EXPECT_TRUE(src.evtsource()->event_end(30));
    EXPECT_EQ(sink.calls, (calls_t{"start 1 10", "start 2 20", "end 30"}));
}

TEST_F(kuw_source_sink_test, event_end_says_whether_an_event_was_open_and_ends_it_once)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    // With no event open the source answers false and tells the sink nothing, which is why the
    // list below begins with the start.
    EXPECT_FALSE(src.evtsource()->event_end(5));
    start(src, 1, 10, xevent_data_buffer_t(1, 4));
    EXPECT_TRUE(src.evtsource()->event_end(20));
    EXPECT_FALSE(src.evtsource()->event_open());
    // The second end is refused as well: its time, 25, does not appear in the list.
    EXPECT_FALSE(src.evtsource()->event_end(25));
    EXPECT_EQ(sink.calls, (calls_t{"start 1 10", "end 20"}));
}

TEST_F(kuw_source_sink_test, every_sink_gets_the_events_in_subscription_order)
{
    owned_source_t src("/s");
    std::vector<int> order;
    recording_sink_t a, b;
    a.on_start = [&](recording_sink_t&, unsigned) { order.push_back(1); };
    b.on_start = [&](recording_sink_t&, unsigned) { order.push_back(2); };
    // b subscribes before a, against their order of declaration, so the expected {2, 1} reflects
    // the order of subscribing.
    b.subscribe_and_ping(src.source());
    a.subscribe_and_ping(src.source());
    start(src, 1, 1, xevent_data_buffer_t(1, 4));
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(a.calls, b.calls);
}

TEST_F(kuw_source_sink_test, buffer_reset_replaces_the_queue_and_tells_sinks_the_old_and_the_new)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    // Signals are named by their bit in the mask: 0b11 provides queues for signals 1 and 2, and
    // queue(2) below is the one for the higher bit.
    const xevent_data_buffer_t buffer(0b11, 4);
    // Must be taken before the reset, since afterwards buffer.queue(2) gives the fresh queue and
    // the old one could no longer be compared.
    const dataqueue_t old = buffer.queue(2);
    start(src, 1, 1, buffer);

    const dataqueue_t fresh(4);
    src.evtsource()->buffer_reset(2, 40, fresh);
    EXPECT_EQ(sink.calls, (calls_t{"start 1 1", "reset 2 40"}));
    EXPECT_TRUE(sink.old_queue == old);
    EXPECT_TRUE(sink.new_queue == fresh);
    // The test's own buffer object shows the change too, so it shares its queues with the event's
    // buffer instead of being a separate copy.
    EXPECT_TRUE(buffer.queue(2) == fresh);
}

TEST_F(kuw_source_sink_test, buffer_reset_without_an_open_event_does_nothing)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    src.evtsource()->buffer_reset(1, 40, dataqueue_t(4));
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(kuw_source_sink_test, event_ended_reaches_the_owner_source_ended)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.event_ended(9); // not subscribed: nothing
    sink.subscribe_and_ping(src.source());
    // No event was ever started on this source, yet 4 and 5 both arrive: the numbers are passed on
    // as given, without being matched to an open event.
    sink.event_ended(4);
    sink.event_ended(5);
    EXPECT_EQ(src.ended, (std::vector<unsigned>{4, 5}));
}

TEST_F(kuw_source_sink_test, shutdown_ends_the_open_event_at_host_time_and_detaches_every_sink)
{
    owned_source_t src("/s");
    recording_sink_t a, b;
    a.subscribe_and_ping(src.source());
    b.subscribe_and_ping(src.source());
    // The report is made from within the end that the shutdown delivers. That 6 reaches the owner
    // shows that the sinks are told before they are cut off from it.
    a.on_end = [](recording_sink_t& s) { s.event_ended(6); }; // reports at once
    // Copied while the source is still up, because src.source() is empty after the shutdown and
    // the core could not be reached through it.
    const kuw::event_data_source_t handle = src.source();
    start(src, 6, 100, xevent_data_buffer_t(1, 4));
    // The shutdown is given no time, so the 250 in the "end" entries can come only from the host's
    // clock.
    host.tick(250);

    src.source_shutdown();
    EXPECT_EQ(a.calls, (calls_t{"start 6 100", "end 250"}));
    EXPECT_EQ(b.calls, a.calls);
    EXPECT_EQ(src.ended, (std::vector<unsigned>{6}));
    EXPECT_FALSE(src.evtsource());
    EXPECT_FALSE(src.source());
    // Going through the emptied handle stops at an assertion instead of reaching the core, so
    // callers must test evtsource() first if a shutdown may have happened.
    EXPECT_EQ(kg_test::assertion_of([&] { src.evtsource()->event_end(1); }), "assertion failure: ptr_");

    // The core still exists for the handles that hold it, but reaches no sink and no owner.
    handle->event_start(7, data_nb_t(), xevent_data_buffer_t(1, 4));
    // Still the two entries from before, "start 6 100" and "end 250": the start of event 7 through
    // the kept handle added none.
    EXPECT_EQ(a.calls.size(), 2u);
    a.event_ended(7);
    EXPECT_EQ(src.ended.size(), 1u);

    src.source_shutdown(); // idempotent
    EXPECT_EQ(a.calls.size(), 2u);
}

TEST_F(kuw_source_sink_test, shutdown_without_an_open_event_ends_nothing)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    src.source_shutdown();
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(kuw_source_sink_test, shut_down_source_takes_no_new_sinks)
{
    owned_source_t src("/s");
    const kuw::event_data_source_t handle = src.source();
    src.source_shutdown();
    recording_sink_t sink;
    // Subscribing through a handle kept from before the shutdown raises no assertion. It simply
    // has no effect, and the start below goes nowhere.
    sink.subscribe_and_ping(handle);
    handle->event_start(1, data_nb_t(), xevent_data_buffer_t(1, 4));
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(kuw_source_sink_test, destroying_a_source_with_an_open_event_ends_it_at_host_time)
{
    // Declared outside the inner scope so that it outlives the source, and the end sent by the
    // source's destructor can still be recorded and read.
    recording_sink_t sink;
    {
        owned_source_t src("/s");
        sink.subscribe_and_ping(src.source());
        start(src, 2, 10, xevent_data_buffer_t(1, 4));
        host.tick(77);
    }
    EXPECT_EQ(sink.calls, (calls_t{"start 2 10", "end 77"}));
}

TEST_F(kuw_source_sink_test, unsubscribed_sink_gets_nothing_more)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    start(src, 1, 1, xevent_data_buffer_t(1, 4));
    sink.unsubscribe();
    EXPECT_FALSE(sink.subscription());
    // Event 1 is still open here, so this end and the following start of event 2 both test that
    // the sink has left the list.
    src.evtsource()->event_end(2);
    start(src, 2, 3, xevent_data_buffer_t(1, 4));
    // The reverse direction is cut as well: a report from an unsubscribed sink does not reach the
    // former owner.
    sink.event_ended(2);
    EXPECT_EQ(sink.calls, (calls_t{"start 1 1"}));
    EXPECT_TRUE(src.ended.empty());
    sink.unsubscribe(); // twice: nothing
}

TEST_F(kuw_source_sink_test, subscribing_elsewhere_leaves_the_earlier_source)
{
    owned_source_t first("/a"), second("/b");
    recording_sink_t sink;
    sink.subscribe_and_ping(first.source());
    // There is no unsubscribe in between. A sink follows one source at a time, so this call itself
    // takes it off the first one.
    sink.subscribe_and_ping(second.source());
    start(first, 1, 1, xevent_data_buffer_t(1, 4));
    start(second, 2, 2, xevent_data_buffer_t(1, 4));
    EXPECT_EQ(sink.calls, (calls_t{"start 2 2"}));
}

TEST_F(kuw_source_sink_test, destroyed_sink_leaves_its_source)
{
    owned_source_t src("/s");
    recording_sink_t kept;
    {
        // Subscribes ahead of the kept sink and is destroyed while the source lives on. Were it
        // still listed, the next start would reach a dead object first.
        recording_sink_t gone;
        gone.subscribe_and_ping(src.source());
        kept.subscribe_and_ping(src.source());
    }
    start(src, 1, 1, xevent_data_buffer_t(1, 4));
    EXPECT_EQ(kept.calls, (calls_t{"start 1 1"}));
}

TEST_F(kuw_source_sink_test, a_sink_that_leaves_during_delivery_does_not_stop_the_others)
{
    owned_source_t src("/s");
    recording_sink_t leaving, after;
    // The sink takes itself off the list while the source is going through it. The one behind it
    // must still get this start and the later end.
    leaving.on_start = [](recording_sink_t& s, unsigned) { s.unsubscribe(); };
    leaving.subscribe_and_ping(src.source());
    after.subscribe_and_ping(src.source());
    start(src, 1, 1, xevent_data_buffer_t(1, 4));
    src.evtsource()->event_end(2);
    EXPECT_EQ(leaving.calls, (calls_t{"start 1 1"}));
    EXPECT_EQ(after.calls, (calls_t{"start 1 1", "end 2"}));
}

// What the first sink does to the others while it is told of an event start.
enum class during_delivery_t { unsubscribe_next, destroy_next, next_subscribes_elsewhere, new_sink_joins };

// One row of the parameterized test below: what the first sink's hook does, and what the second
// sink should have recorded afterwards.
struct during_delivery_case_t {
    const char* name;
    during_delivery_t action;
    calls_t next_calls; // what the second sink is told (nothing once it has gone)

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in its
    // messages instead of the bytes of the struct.
    friend void PrintTo(const during_delivery_case_t& c, std::ostream* os) { *os << c.name; }
};

class sink_list_change_test : public kuw_source_sink_test,
                              public testing::WithParamInterface<during_delivery_case_t> {};

TEST_P(sink_list_change_test, the_other_sinks_get_the_start_once)
{
    owned_source_t src("/s"), elsewhere("/t");
    recording_sink_t first, last, joining;
    // Held by pointer so that one of the cases can destroy it in the middle of a delivery.
    auto next = std::make_unique<recording_sink_t>();
    // Runs while start(src, 1, ...) below is being delivered. The first sink is told before the
    // others, so the change happens when next and last have not been reached yet.
    first.on_start = [&](recording_sink_t&, unsigned) {
        switch (GetParam().action) {
        case during_delivery_t::unsubscribe_next: next->unsubscribe(); break;
        case during_delivery_t::destroy_next: next.reset(); break;
        // The other source has no event open, so the move brings next no start from there, and it
        // must not get the one from src any more.
        case during_delivery_t::next_subscribes_elsewhere: next->subscribe_and_ping(elsewhere.source()); break;
        // The event already counts as open here, so subscribing starts the joining sink at once.
        // The delivery in progress must then not start it a second time.
        case during_delivery_t::new_sink_joins: joining.subscribe_and_ping(src.source()); break;
        }
    };
    // The order matters: first has to be told ahead of next for its hook to change what is still
    // to come, and last shows that the delivery goes on past the change.
    first.subscribe_and_ping(src.source());
    next->subscribe_and_ping(src.source());
    last.subscribe_and_ping(src.source());
    start(src, 1, 1, xevent_data_buffer_t(1, 4));

    EXPECT_EQ(first.calls, (calls_t{"start 1 1"}));
    // Null in the destroy_next case, where there is no sink left to ask.
    if (next) {
        EXPECT_EQ(next->calls, GetParam().next_calls);
    }
    EXPECT_EQ(last.calls, (calls_t{"start 1 1"}));
    // A sink that joins during the delivery is started once, by its own subscription.
    EXPECT_EQ(joining.calls, GetParam().action == during_delivery_t::new_sink_joins ? calls_t{"start 1 1"} : calls_t{});
}

// The generator at the end uses the case names as test name suffixes, so each must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    changes, sink_list_change_test,
    testing::Values(during_delivery_case_t{"unsubscribe_next", during_delivery_t::unsubscribe_next, {}},
                    during_delivery_case_t{"destroy_next", during_delivery_t::destroy_next, {}},
                    during_delivery_case_t{"next_subscribes_elsewhere", during_delivery_t::next_subscribes_elsewhere, {}},
                    during_delivery_case_t{"new_sink_joins", during_delivery_t::new_sink_joins, {"start 1 1"}}),
    [](const testing::TestParamInfo<during_delivery_case_t>& info) { return std::string(info.param.name); });

TEST_F(kuw_source_sink_test, subscribing_an_empty_handle_asserts_ptr)
{
    recording_sink_t sink;
    // The check comes before anything is used through the handle, so an empty one gives this
    // message both when subscribing and, below, when asking for the path.
    EXPECT_EQ(kg_test::assertion_of([&] { sink.subscribe_and_ping(kuw::event_data_source_t()); }),
              "assertion failure: ptr_");
    EXPECT_EQ(kg_test::assertion_of([&] { (void)kuw::event_data_source_t().path(); }),
              "assertion failure: ptr_");
}

TEST_F(kuw_source_sink_test, calls_from_another_thread_are_delivered_on_the_fast_thread)
{
    owned_source_t src("/s");
    start(src, 4, 40, xevent_data_buffer_t(1, 4));
    // Sets the host's time to 90, which the shutdown further down uses for its end. The start
    // keeps the 40 of its own id.
    host.tick(90);
    recording_sink_t sink;
    // The helper polls the host from the test's thread while the other thread waits for its call,
    // which gives the work handed to the fast thread a chance to run.
    on_other_thread([&] { sink.subscribe_and_ping(src.source()); });
    EXPECT_EQ(sink.calls, (calls_t{"start 4 40"}));
    // The test's thread acts as the fast thread here, so this shows that the start was delivered
    // on it and not on the thread that subscribed.
    EXPECT_EQ(sink.thread, std::this_thread::get_id());

    on_other_thread([&] { src.source_shutdown(); });
    EXPECT_EQ(sink.calls, (calls_t{"start 4 40", "end 90"}));
    EXPECT_EQ(sink.thread, std::this_thread::get_id());
    EXPECT_FALSE(src.evtsource());
}

TEST_F(kuw_source_sink_test, unsubscribe_from_another_thread_has_taken_effect_when_it_returns)
{
    owned_source_t src("/s");
    recording_sink_t sink;
    sink.subscribe_and_ping(src.source());
    // The event starts right after this returns, with no further polling by the test. Were the
    // removal still pending, the sink would record "start 1 1".
    on_other_thread([&] { sink.unsubscribe(); });
    start(src, 1, 1, xevent_data_buffer_t(1, 4));
    EXPECT_TRUE(sink.calls.empty());
}

} // namespace
