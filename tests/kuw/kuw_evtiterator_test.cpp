// Tests of kuw::evtiterator_t: the delivery rules as a table of scripted cases (smallest
// timestamp first across signals, ties to the lower signal, queue order within a signal with a
// later datum holding back the ones after it, nothing later than the given time, the mask, the
// position kept between calls, queues replaced with and without reset, reset skipping until the
// first datum at or after its time), then a reader that fell behind the ring and the progress it
// publishes.
#include "kuw/kuw_evtiterator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kuw::data_nb_t;
using kuw::dataqueue_t;
using kuw::evtiterator_t;
using kuw::xevent_data_buffer_t;

constexpr std::uint64_t all = ~std::uint64_t(0);
constexpr std::uint64_t bit(unsigned signal) { return std::uint64_t(1) << (signal - 1); }

// One step of a case. Writes are numbered from 0 in the order of the case; a drain lists the
// numbers of the writes it must deliver, in order.
struct op_t {
    enum kind_t { write, replace, reset, drain } kind;
    unsigned signal = 0;
    std::uint64_t time = 0; // write: the datum's time; reset: the reset time; drain: the limit
    std::uint64_t mask = all;
    std::vector<int> expected;
};

op_t W(unsigned signal, std::uint64_t time) { return {op_t::write, signal, time, all, {}}; }
// The buffer gets a fresh queue for signal (no reset of the iterator).
op_t R(unsigned signal) { return {op_t::replace, signal, 0, all, {}}; }
op_t Z(unsigned signal, std::uint64_t time) { return {op_t::reset, signal, time, all, {}}; }
op_t D(std::uint64_t until, std::vector<int> expected, std::uint64_t mask = all)
{
    return {op_t::drain, 0, until, mask, std::move(expected)};
}

struct iterator_case_t {
    const char* name;
    std::vector<op_t> ops;
};

const iterator_case_t iterator_cases[] = {
    {"smallest_timestamp_first_across_signals", {W(1, 30), W(2, 10), W(3, 20), D(100, {1, 2, 0})}},
    {"ties_go_to_the_lower_signal", {W(3, 10), W(1, 10), W(64, 10), W(2, 10), D(10, {1, 3, 0, 2})}},
    {"equal_times_within_a_signal_come_in_write_order", {W(2, 5), W(2, 5), W(1, 6), D(10, {0, 1, 2})}},
    {"queue_order_within_a_signal_even_when_times_go_back",
     {W(1, 20), W(1, 10), W(2, 15), D(100, {2, 0, 1})}},
    {"nothing_later_than_the_time_and_the_time_itself_included",
     {W(1, 10), W(1, 20), W(2, 21), D(9, {}), D(20, {0, 1}), D(21, {2})}},
    {"a_later_datum_holds_back_the_ones_written_after_it",
     {W(1, 50), W(1, 5), W(2, 40), D(45, {2}), D(49, {}), D(50, {0, 1})}},
    {"a_held_back_signal_lets_other_signals_pass", {W(1, 90), W(2, 30), W(2, 35), D(40, {1, 2})}},
    {"mask_limits_the_signals", {W(1, 10), W(2, 20), W(3, 30), D(100, {1}, bit(2)), D(100, {0, 2})}},
    {"empty_mask_delivers_nothing", {W(1, 1), D(100, {}, 0), D(100, {0})}},
    {"position_is_kept_between_calls_and_new_writes_follow",
     {W(1, 10), W(1, 20), D(10, {0}), D(10, {}), W(1, 15), W(2, 12), D(20, {3, 1, 2})}},
    {"replaced_queue_without_reset_is_read_from_its_start",
     {W(1, 5), D(100, {0}), R(1), W(1, 2), W(1, 3), D(100, {1, 2})}},
    {"queue_replaced_twice_between_reads_is_read_from_its_start",
     {W(1, 5), W(1, 6), D(100, {0, 1}), R(1), R(1), W(1, 7), D(100, {2})}},
    {"reset_skips_data_before_the_first_at_or_after_its_time",
     {W(1, 5), D(100, {0}), R(1), W(1, 3), W(1, 8), W(1, 4), W(1, 9), Z(1, 8), D(100, {2, 3, 4})}},
    {"reset_skipping_goes_on_across_calls_until_the_first_such_datum",
     {R(1), Z(1, 10), W(1, 7), D(100, {}), W(1, 9), D(100, {}), W(1, 12), W(1, 6), D(100, {2, 3})}},
    {"reset_at_time_0_reads_the_whole_new_queue", {R(1), W(1, 3), W(1, 1), Z(1, 0), D(100, {0, 1})}},
    {"reset_of_the_same_queue_reads_it_again_from_the_start",
     {W(1, 5), W(1, 6), W(1, 7), D(100, {0, 1, 2}), Z(1, 6), D(100, {1, 2})}},
    {"reset_leaves_other_signals_where_they_were",
     {W(1, 1), W(1, 5), W(2, 2), D(2, {0, 2}), R(2), Z(2, 0), W(2, 4), D(100, {3, 1})}},
    {"reset_data_still_obey_the_time_and_the_order_across_signals",
     {R(2), W(2, 30), W(2, 35), Z(2, 30), W(1, 32), D(31, {0}), D(40, {2, 1})}},
};

std::string describe(const std::vector<std::pair<unsigned, std::uint64_t>>& got)
{
    std::ostringstream out;
    for (const auto& [signal, number] : got)
        out << " s" << signal << "#" << number;
    return out.str();
}

void PrintTo(const iterator_case_t& c, std::ostream* out) { *out << c.name; }

class kuw_evtiterator_rule_test : public testing::TestWithParam<iterator_case_t> {};

TEST_P(kuw_evtiterator_rule_test, delivers_in_the_order_of_the_rules)
{
    const xevent_data_buffer_t buffer(all, 16);
    const kuc::ref_t<evtiterator_t> it(new evtiterator_t(buffer));
    std::vector<unsigned> write_signal; // by write number
    for (const op_t& op : GetParam().ops) {
        switch (op.kind) {
        case op_t::write: {
            // The datum carries its write number, so the delivery order can be checked.
            const auto number = static_cast<unsigned char>(write_signal.size());
            buffer.queue(op.signal).write_fast(kuw::makeblob_nb(op.time, &number, 1));
            write_signal.push_back(op.signal);
            break;
        }
        case op_t::replace:
            buffer->set_queue(op.signal, dataqueue_t(16));
            break;
        case op_t::reset:
            it->reset(op.signal, op.time);
            break;
        case op_t::drain: {
            std::vector<std::pair<unsigned, std::uint64_t>> got, want;
            unsigned signal = 0;
            data_nb_t datum;
            while (got.size() <= write_signal.size() && it->next(op.mask, signal, datum, op.time)) {
                ASSERT_TRUE(datum.is_blob());
                ASSERT_LE(datum.time(), op.time);
                got.emplace_back(signal, datum.blob_data()[0]);
            }
            for (int number : op.expected)
                want.emplace_back(write_signal.at(number), number);
            EXPECT_EQ(describe(got), describe(want)) << "drain up to " << op.time;
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(rules, kuw_evtiterator_rule_test, testing::ValuesIn(iterator_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(kuw_evtiterator_test, no_datum_leaves_signal_and_datum_unchanged)
{
    const xevent_data_buffer_t buffer(1, 4);
    buffer.queue(1).write_fast(kuw::makenone_nb(50));
    evtiterator_t it(buffer);
    unsigned signal = 7;
    const data_nb_t before = kuw::makereal_nb(1, 1);
    data_nb_t datum = before;
    EXPECT_FALSE(it.next(all, signal, datum, 49));
    EXPECT_EQ(signal, 7u);
    EXPECT_EQ(datum.rep(), before.rep());
}

TEST(kuw_evtiterator_test, signals_of_the_mask_without_a_queue_are_passed_over)
{
    const xevent_data_buffer_t buffer(bit(2), 4);
    buffer.queue(2).write_fast(kuw::makenone_nb(7));
    evtiterator_t it(buffer);
    unsigned signal = 0;
    data_nb_t datum;
    ASSERT_TRUE(it.next(all, signal, datum, 7));
    EXPECT_EQ(signal, 2u);
    EXPECT_FALSE(it.next(all, signal, datum, 100));
}

TEST(kuw_evtiterator_test, reader_that_fell_behind_continues_at_the_oldest_and_counts_the_lost)
{
    const xevent_data_buffer_t buffer(1, 4);
    const dataqueue_t& q = buffer.queue(1);
    evtiterator_t it(buffer);
    unsigned signal = 0;
    data_nb_t datum;
    for (std::uint64_t t = 0; t < 6; ++t) // 0 and 1 are overwritten before any read
        q.write_fast(kuw::makenone_nb(t));
    ASSERT_TRUE(it.next(all, signal, datum, 100));
    EXPECT_EQ(datum.time(), 2u);
    EXPECT_EQ(it.lost(), 2u);

    for (std::uint64_t t = 6; t < 12; ++t) // 3, 4 and 5 unread, then 6 and 7 overwritten too
        q.write_fast(kuw::makenone_nb(t));
    std::vector<std::uint64_t> times;
    while (it.next(all, signal, datum, 100))
        times.push_back(datum.time());
    EXPECT_EQ(times, (std::vector<std::uint64_t>{8, 9, 10, 11}));
    EXPECT_EQ(it.lost(), 7u);
}

TEST(kuw_evtiterator_test, iterator_publishes_what_it_has_read_and_skipped)
{
    const xevent_data_buffer_t buffer(0b11, 8);
    evtiterator_t it(buffer);
    unsigned signal = 0;
    data_nb_t datum;
    for (std::uint64_t t : {10, 20, 30})
        buffer.queue(1).write_fast(kuw::makenone_nb(t));
    while (it.next(all, signal, datum, 20)) {
    }
    EXPECT_EQ(buffer.queue(1).written() - buffer.queue(1).consumed(), 1u);

    const dataqueue_t fresh(8);
    buffer->set_queue(2, fresh);
    for (std::uint64_t t : {1, 2, 50})
        fresh.write_fast(kuw::makenone_nb(t));
    it.reset(2, 5);
    EXPECT_FALSE(it.next(bit(2), signal, datum, 40));
    EXPECT_EQ(fresh.consumed(), 2u); // the two skipped ones count as read
}

} // namespace
