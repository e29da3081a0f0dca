// Tests of kuw::data_t and kuw::data_nb_t: the kinds and timestamps that the makers give, blob
// bytes and the "is_blob()" assertion of every other kind, compare() as a total order (kind
// first, then unsigned bytes with a proper prefix first, then numbers), makeblob_nb_ex's
// writable payload in the requested allocation class, the conversions between the two handle
// types, and the release of a value's memory with its last handle.
#include "kuw/kuw_data.h"

#include "kucross/kuc_nbmalloc.h"
#include "tests/support/assertion_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kuw::data_kind_t;
using kuw::data_nb_t;
using kuw::data_t;

// The bytes may go away on return because the blob copies them. An empty vector may pass a null
// pointer, which is accepted with size 0.
data_nb_t blob(std::vector<unsigned char> bytes, std::uint64_t time = 0)
{
    return kuw::makeblob_nb(time, bytes.data(), bytes.size());
}

// make is a plain function pointer, so each value is built inside the test that uses it and not
// while the table is initialised.
struct kind_case_t {
    const char* name;
    data_nb_t (*make)();
    data_kind_t kind;
    std::uint64_t time;
};

// An empty blob or string keeps its kind and does not turn into none. The string rows need an
// explicit conversion because makestring gives a data_t, and without a time argument the time is
// 0.
const kind_case_t kind_cases[] = {
    {"empty_handle", [] { return data_nb_t(); }, data_kind_t::none, 0},
    {"none_with_time", [] { return kuw::makenone_nb(5); }, data_kind_t::none, 5},
    {"blob", [] { return kuw::makeblob_nb(7, "ab", 2); }, data_kind_t::blob, 7},
    {"empty_blob", [] { return kuw::makeblob_nb(8, nullptr, 0); }, data_kind_t::blob, 8},
    {"real", [] { return kuw::makereal_nb(1.5, 9); }, data_kind_t::real, 9},
    {"string", [] { return data_nb_t(kuw::makestring("/a/b", 11)); }, data_kind_t::string, 11},
    {"empty_string", [] { return data_nb_t(kuw::makestring("")); }, data_kind_t::string, 0},
};

void PrintTo(const kind_case_t& c, std::ostream* out) { *out << c.name; }

class kuw_data_kind_test : public testing::TestWithParam<kind_case_t> {};

TEST_P(kuw_data_kind_test, maker_gives_its_kind_and_time_and_exactly_one_predicate_holds)
{
    const kind_case_t& c = GetParam();
    const data_nb_t d = c.make();
    EXPECT_EQ(d.kind(), c.kind);
    EXPECT_EQ(d.time(), c.time);
    // One of these four comparisons expects true and the other three false, whichever row is
    // tested.
    EXPECT_EQ(d.is_null(), c.kind == data_kind_t::none);
    EXPECT_EQ(d.is_blob(), c.kind == data_kind_t::blob);
    EXPECT_EQ(d.is_real(), c.kind == data_kind_t::real);
    EXPECT_EQ(d.is_string(), c.kind == data_kind_t::string);
}

INSTANTIATE_TEST_SUITE_P(kinds, kuw_data_kind_test, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(kuw_data_test, blob_access_to_a_value_that_is_no_blob_reports_its_fixed_place)
{
    const data_nb_t d = kuw::makenone_nb(0);
    // Both accessors must report the same message, file and line. The place is a fixed part of the
    // report, so moving the check within the source must not change it.
    for (const kg_test::assertion_t& a : {kg_test::failure_of([&] { (void)d.blob_size(); }),
                                          kg_test::failure_of([&] { (void)d.blob_data(); })}) {
        EXPECT_EQ(a.message, "assertion failure: is_blob()");
        EXPECT_EQ(a.file, "./kuw/kuw_data");
        EXPECT_EQ(a.line, 220);
    }
}

TEST(kuw_data_test, access_for_another_kind_asserts_the_kind_it_needs)
{
    // Runs every accessor that does not fit the row's kind. A real, for example, is refused as
    // blob and as string, while the two none rows are refused by all accessors. The empty handle
    // must assert like the others, not be dereferenced.
    for (const kind_case_t& c : kind_cases) {
        SCOPED_TRACE(c.name);
        const data_nb_t d = c.make();
        if (c.kind != data_kind_t::blob) {
            EXPECT_EQ(kg_test::assertion_of([&] { (void)d.blob_size(); }), "assertion failure: is_blob()");
            EXPECT_EQ(kg_test::assertion_of([&] { (void)d.blob_data(); }), "assertion failure: is_blob()");
        }
        if (c.kind != data_kind_t::real) {
            EXPECT_EQ(kg_test::assertion_of([&] { (void)d.as_real(); }), "assertion failure: is_real()");
        }
        if (c.kind != data_kind_t::string) {
            EXPECT_EQ(kg_test::assertion_of([&] { (void)d.as_string(); }), "assertion failure: is_string()");
        }
    }
}

TEST(kuw_data_test, blob_holds_a_copy_of_its_bytes)
{
    // The zero byte must not end the blob, and the bytes from 0x80 up must come back unsigned.
    unsigned char bytes[] = {0x00, 0x90, 0xff, 0x7f};
    const data_nb_t d = kuw::makeblob_nb(3, bytes, sizeof bytes);
    bytes[0] = 0x55; // the blob must not see later changes of the source
    // Stops the test on a wrong size, since the reads below would then leave the blob.
    ASSERT_EQ(d.blob_size(), 4u);
    EXPECT_EQ(d.blob_data()[0], 0x00);
    EXPECT_EQ(d.blob_data()[1], 0x90);
    EXPECT_EQ(d.blob_data()[2], 0xff);
    EXPECT_EQ(d.blob_data()[3], 0x7f);
}

TEST(kuw_data_test, real_and_string_give_their_values)
{
    EXPECT_EQ(kuw::makereal_nb(-2.25, 1).as_real(), -2.25);
    EXPECT_EQ(kuw::makestring("/kbd/in", 2).as_string(), "/kbd/in");
    // The explicit length keeps the zero byte inside the string; built from the literal alone it
    // would end after "a".
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(kuw::makestring(with_nul).as_string(), with_nul);
}

TEST(kuw_data_test, makeblob_nb_ex_gives_a_writable_payload_of_the_requested_size_and_class)
{
    // 2 is also the class of the other makers, so 5 is the value that shows the argument is
    // honoured.
    for (unsigned cls : {2u, 5u}) {
        unsigned char* payload = nullptr;
        // payload points into the blob itself, so it may be used only while a handle keeps the
        // value alive.
        const data_nb_t d = kuw::makeblob_nb_ex(cls, 42, 6, &payload);
        ASSERT_NE(payload, nullptr);
        // Writes 0xf0 to 0xf5; the last one, 0xf0 + 5, is read back below through the handle.
        for (unsigned char i = 0; i < 6; ++i)
            payload[i] = static_cast<unsigned char>(0xf0 + i);
        ASSERT_TRUE(d.is_blob());
        EXPECT_EQ(d.time(), 42u);
        ASSERT_EQ(d.blob_size(), 6u);
        EXPECT_EQ(d.blob_data(), payload);
        EXPECT_EQ(d.blob_data()[5], 0xf5);
        EXPECT_EQ(kuc::nb_allocation_class(d.rep().ptr()), cls);
    }
}

TEST(kuw_data_test, makeblob_nb_ex_makes_a_fresh_blob_each_time)
{
    unsigned char* first = nullptr;
    unsigned char* second = nullptr;
    const data_nb_t a = kuw::makeblob_nb_ex(2, 1, 1, &first);
    const data_nb_t b = kuw::makeblob_nb_ex(2, 1, 1, &second);
    EXPECT_NE(a.rep(), b.rep());
    EXPECT_NE(first, second);
    // One reference, the handle a: the maker keeps none for itself.
    EXPECT_EQ(a.rep()->refcount(), 1u);
}

TEST(kuw_data_test, other_makers_use_allocation_class_2)
{
    // The temporary handle lives until the end of the full expression, so the block is still
    // allocated while its class is asked for.
    EXPECT_EQ(kuc::nb_allocation_class(kuw::makeblob_nb(0, "x", 1).rep().ptr()), 2u);
    EXPECT_EQ(kuc::nb_allocation_class(kuw::makereal_nb(1, 0).rep().ptr()), 2u);
    EXPECT_EQ(kuc::nb_allocation_class(kuw::makenone_nb(0).rep().ptr()), 2u);
    EXPECT_EQ(kuc::nb_allocation_class(kuw::makestring("p").rep().ptr()), 2u);
}

TEST(kuw_data_test, conversions_share_the_value)
{
    const data_t path = kuw::makestring("/p", 4);
    const data_nb_t nb = path;
    EXPECT_EQ(nb.rep(), path.rep());
    // Two handles of different types count on the same value, so the conversion neither copies it
    // nor takes it over.
    EXPECT_EQ(path.rep()->refcount(), 2u);
    const data_t back = nb;
    EXPECT_EQ(back.rep(), path.rep());
    EXPECT_EQ(back.as_string(), "/p");
    EXPECT_EQ(back.time(), 4u);
}

TEST(kuw_data_test, last_handle_returns_the_value_memory)
{
    // Compared as a difference, because other live values may already hold blocks.
    const std::int64_t before = kuc::nb_stats().blocks_in_use;
    {
        data_nb_t d = kuw::makeblob_nb(0, "abc", 3);
        const data_t copy = d;
        // Drops one of two handles. The value stays because copy, of the other handle type, still
        // refers to it.
        d = data_nb_t();
        // One more block in all: the blob's bytes do not take a second one.
        EXPECT_EQ(kuc::nb_stats().blocks_in_use, before + 1);
    }
    EXPECT_EQ(kuc::nb_stats().blocks_in_use, before);
}

// Reduces a result to -1, 0 or 1, for example 5 to 1 - 0 = 1 and -3 to 0 - 1 = -1. With times
// counted the test relies on the sign alone, not on the size of the result.
int sign_of(int c) { return (c > 0) - (c < 0); }

// Values in strictly ascending order of compare(other, true).
std::vector<data_nb_t> ascending_values()
{
    // A value's index is its rank. All times are 0, so the same order holds when times count. NaN
    // has a fixed rank after infinity, and "/a/b" comes before "/a0" because '/' is 0x2f and '0'
    // is 0x30.
    return {
        data_nb_t(),
        blob({}),
        blob({0x00}),
        blob({0x00, 0x00}),
        blob({0x00, 0x01}),
        blob({0x01}),
        blob({0x7f}),
        blob({0x7f, 0xff, 0xff}),
        blob({0x80}), // unsigned: 0x80 after 0x7f
        blob({0x80, 0x00}),
        blob({0xff}),
        kuw::makereal_nb(-std::numeric_limits<double>::infinity(), 0),
        kuw::makereal_nb(-1.5, 0),
        kuw::makereal_nb(0, 0),
        kuw::makereal_nb(2.5, 0),
        kuw::makereal_nb(std::numeric_limits<double>::infinity(), 0),
        kuw::makereal_nb(std::nan(""), 0),
        kuw::makestring(""),
        kuw::makestring("/a"),
        kuw::makestring("/a/b"),
        kuw::makestring("/a0"),
        kuw::makestring("/b"),
        kuw::makestring("\x7f"),
        kuw::makestring("\x80"),
    };
}

TEST(kuw_data_compare_test, values_are_totally_ordered_by_kind_then_unsigned_bytes_prefix_first)
{
    const std::vector<data_nb_t> values = ascending_values();
    // Covers each pair in both directions and each value against itself. Indices 2 and 3, {0x00}
    // and {0x00, 0x00}, must give -1 one way and 1 the other, and NaN must equal itself.
    for (std::size_t i = 0; i < values.size(); ++i)
        for (std::size_t j = 0; j < values.size(); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            SCOPED_TRACE("values " + std::to_string(i) + " and " + std::to_string(j));
            EXPECT_EQ(values[i].compare(values[j], true), expected);
            EXPECT_EQ(sign_of(values[i].compare(values[j], false)), expected);
        }
}

TEST(kuw_data_compare_test, equal_values_are_equal_whatever_their_time_unless_times_count)
{
    struct pair_t {
        data_nb_t early, late;
    };
    // In each pair the first value has the smaller time. Zeros of either sign are one value, and
    // so are NaNs of either sign, although the == operator calls NaN unequal to itself.
    const pair_t pairs[] = {
        {kuw::makenone_nb(1), kuw::makenone_nb(2)},
        {blob({0x80, 0x01}, 1), blob({0x80, 0x01}, 2)},
        {kuw::makereal_nb(3, 1), kuw::makereal_nb(3, 2)},
        {kuw::makereal_nb(0.0, 1), kuw::makereal_nb(-0.0, 2)},
        {kuw::makereal_nb(std::nan(""), 1), kuw::makereal_nb(-std::nan(""), 2)},
        {kuw::makestring("/x", 1), kuw::makestring("/x", 2)},
    };
    for (const pair_t& p : pairs) {
        EXPECT_EQ(p.early.compare(p.late, true), 0);
        EXPECT_EQ(p.late.compare(p.early, true), 0);
        // With equal values the time decides, 1 before 2, and swapping the operands swaps the
        // sign.
        EXPECT_LT(p.early.compare(p.late, false), 0);
        EXPECT_GT(p.late.compare(p.early, false), 0);
    }
}

TEST(kuw_data_compare_test, a_none_value_with_a_time_equals_the_empty_handle_in_value)
{
    EXPECT_EQ(kuw::makenone_nb(7).compare(data_nb_t(), true), 0);
    // The empty handle counts as time 0, so time 7 comes after it.
    EXPECT_GT(kuw::makenone_nb(7).compare(data_nb_t(), false), 0);
}

TEST(kuw_data_compare_test, data_less_orders_paths_for_ordered_containers)
{
    const kuw::data_less_t less;
    EXPECT_TRUE(less(kuw::makestring("/k"), kuw::makestring("/k/a")));
    EXPECT_FALSE(less(kuw::makestring("/k", 9), kuw::makestring("/k", 1)));
    // 0x80 is above 'a' (0x61) as an unsigned byte. Compared as signed chars it would be -128 and
    // come first.
    EXPECT_FALSE(less(kuw::makestring("\x80"), kuw::makestring("a")));
}

} // namespace
