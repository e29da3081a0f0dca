// Tests of kuc::counted_t and kuc::ref_t: counting through copy, move, assignment and clear,
// deletion through the class's own operator delete when the last reference goes (also on
// another thread), comparison, and the "ptr_" assertion of an empty reference.
#include "kucross/kuc_ref.h"
#include "tests/support/assertion_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// A counted object that records its destruction and the release of its memory.
class probe_t : public kuc::counted_t {
public:
    // Both counters are static, so they add up over every probe_t and derived_probe_t in the
    // process. A test that reads them needs them zeroed first.
    static inline int destroyed = 0;
    static inline int released = 0;

    explicit probe_t(int v = 0) : value(v) {}
    ~probe_t() override { ++destroyed; }

    // The destructor runs before this function, so a complete deletion raises destroyed first and
    // released second. Counting them separately shows a deletion that destroys the object but
    // gives its memory back by another route.
    static void operator delete(void* p) noexcept
    {
        ++released;
        ::operator delete(p);
    }

    int value;
};

class derived_probe_t : public probe_t {
public:
    using probe_t::probe_t;
};

class ref_test : public testing::Test {
protected:
    // Objects deleted by an earlier test in the same process would otherwise still be counted
    // here.
    void SetUp() override { probe_t::destroyed = probe_t::released = 0; }
};

TEST_F(ref_test, last_reference_deletes_through_the_class_operator_delete)
{
    auto* p = new probe_t(5);
    // A new object starts at zero, and the first ref_t brings it to 1. An object that never gets a
    // reference is therefore not deleted by counting.
    EXPECT_EQ(p->refcount(), 0u);
    {
        kuc::ref_t<probe_t> a(p);
        EXPECT_EQ(p->refcount(), 1u);
        kuc::ref_t<probe_t> b = a;
        EXPECT_EQ(p->refcount(), 2u);
        EXPECT_EQ(b->value, 5);
        EXPECT_EQ((*a).value, 5);
    }
    // p dangles from here on, so only the static counters may be read.
    EXPECT_EQ(probe_t::destroyed, 1);
    EXPECT_EQ(probe_t::released, 1);
}

TEST_F(ref_test, move_transfers_the_reference_without_counting)
{
    kuc::ref_t<probe_t> a(new probe_t);
    probe_t* p = a.ptr();
    kuc::ref_t<probe_t> b(std::move(a));
    EXPECT_EQ(a.ptr(), nullptr);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.ptr(), p);
    EXPECT_EQ(p->refcount(), 1u);

    kuc::ref_t<probe_t> c;
    c = std::move(b);
    EXPECT_EQ(b.ptr(), nullptr);
    EXPECT_EQ(c.ptr(), p);
    EXPECT_EQ(p->refcount(), 1u);
    EXPECT_EQ(probe_t::destroyed, 0);
}

TEST_F(ref_test, assignment_drops_the_old_object_and_counts_the_new_one)
{
    kuc::ref_t<probe_t> a(new probe_t(1));
    kuc::ref_t<probe_t> b(new probe_t(2));
    // Object 1 falls from one reference to none and is destroyed within the assignment, while
    // object 2 rises from 1 to 2.
    a = b;
    EXPECT_EQ(probe_t::destroyed, 1);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b->refcount(), 2u);
}

TEST_F(ref_test, self_assignment_keeps_the_object_and_its_count)
{
    kuc::ref_t<probe_t> a(new probe_t(3));
    // The alias makes source and target the same reference without a literal a = a, which
    // compilers may warn about.
    kuc::ref_t<probe_t>& alias = a;
    a = alias;
    EXPECT_EQ(a->refcount(), 1u);
    a = std::move(alias);
    EXPECT_EQ(probe_t::destroyed, 0);
    // This must stop the test on failure, because the arrow below would assert on an emptied
    // reference.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, 3);
}

TEST_F(ref_test, clear_drops_the_reference_and_empties)
{
    kuc::ref_t<probe_t> a(new probe_t);
    kuc::ref_t<probe_t> b = a;
    a.clear();
    EXPECT_FALSE(a);
    EXPECT_EQ(b->refcount(), 1u);
    b.clear();
    EXPECT_EQ(probe_t::destroyed, 1);
    // Clearing an empty reference must do nothing; a second decrement would touch an object that
    // is already gone.
    b.clear();
    EXPECT_EQ(probe_t::destroyed, 1);
}

TEST_F(ref_test, swap_exchanges_objects_without_counting)
{
    kuc::ref_t<probe_t> a(new probe_t(1));
    kuc::ref_t<probe_t> b(new probe_t(2));
    a.swap(b);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b->value, 1);
    EXPECT_EQ(a->refcount(), 1u);
    EXPECT_EQ(b->refcount(), 1u);
}

TEST_F(ref_test, reference_to_derived_converts_to_reference_to_base)
{
    kuc::ref_t<derived_probe_t> d(new derived_probe_t(9));
    kuc::ref_t<probe_t> b = d;
    EXPECT_EQ(b.ptr(), d.ptr());
    EXPECT_EQ(d->refcount(), 2u);
    // Dropping d first leaves the base-typed reference as the last one, so a derived_probe_t is
    // deleted through ref_t<probe_t>.
    d.clear();
    b.clear();
    EXPECT_EQ(probe_t::destroyed, 1);
    EXPECT_EQ(probe_t::released, 1);
}

TEST_F(ref_test, references_compare_by_object)
{
    kuc::ref_t<probe_t> a(new probe_t);
    kuc::ref_t<probe_t> a2 = a;
    kuc::ref_t<probe_t> b(new probe_t);
    kuc::ref_t<probe_t> empty;
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == empty);
    EXPECT_TRUE(empty == kuc::ref_t<probe_t>(nullptr));
    EXPECT_TRUE(empty == nullptr);
    EXPECT_FALSE(a == nullptr);
}

TEST_F(ref_test, constructing_from_nullptr_gives_an_empty_reference)
{
    // The cast gives the argument the type probe_t*, so this covers a null pointer held in a typed
    // variable rather than the nullptr literal.
    kuc::ref_t<probe_t> a(static_cast<probe_t*>(nullptr));
    EXPECT_FALSE(a);
    EXPECT_EQ(a.ptr(), nullptr);
}

// Every thread writes its own slot and drops its reference; the destructor, which runs on
// whichever thread drops the last one, must see every write (the count orders them).
class shared_probe_t : public kuc::counted_t {
public:
    static constexpr int threads = 4;
    // The slots hold 0 to 4, so no sum can be -1 and that value means the destructor has not run.
    static inline int sum_seen = -1;

    ~shared_probe_t() override
    {
        int sum = 0;
        for (int s : slots)
            sum += s;
        sum_seen = sum;
    }

    std::array<int, threads> slots{};
};

TEST(ref_threads_test, counts_from_many_threads_and_deletes_once_after_the_last)
{
    for (int round = 0; round < 50; ++round) {
        // Without this reset, the 10 left by the previous round would hide an object that was
        // never deleted.
        shared_probe_t::sum_seen = -1;
        kuc::ref_t<shared_probe_t> root(new shared_probe_t);
        std::vector<std::thread> threads;
        for (int t = 0; t < shared_probe_t::threads; ++t) {
            // The capture copies root on the main thread before the new thread starts, so each
            // thread owns a counted reference even if root is cleared first. The lambda is mutable
            // because clear() changes mine.
            threads.emplace_back([t, mine = root] () mutable {
                for (int i = 0; i < 200; ++i) {
                    // The copy adds one, the move adds nothing, and leaving the scope takes one
                    // away, so each pass leaves the count as it was.
                    kuc::ref_t<shared_probe_t> copy = mine;
                    kuc::ref_t<shared_probe_t> moved = std::move(copy);
                }
                // The write has to come before the clear, since after it another thread may
                // already be destroying the object.
                mine->slots[t] = t + 1;
                mine.clear();
            });
        }
        // Root goes before the joins, so the last drop can fall on any of the five threads.
        root.clear();
        for (auto& th : threads)
            th.join();
        // The joins make reading the plain static int race-free. A write missed by the destructor
        // lowers the sum: without slot 2 it would be 7 instead of 10.
        ASSERT_EQ(shared_probe_t::sum_seen, 1 + 2 + 3 + 4) << "round " << round;
    }
}

using kg_test::assertion_t;
using kg_test::failure_of;

TEST(empty_ref_test, arrow_on_an_empty_reference_asserts_ptr_)
{
    kuc::ref_t<probe_t> empty;
    // The assertion has to fire inside operator->, before the null object's value is read.
    const assertion_t a = failure_of([&] { (void)empty->value; });
    EXPECT_EQ(a.message, "assertion failure: ptr_");
    EXPECT_EQ(a.file, "./kucross/kuc_ref");
    EXPECT_EQ(a.line, 46);
}

TEST(empty_ref_test, star_on_a_cleared_reference_asserts_ptr_)
{
    kuc::ref_t<probe_t> r(new probe_t);
    r.clear();
    const assertion_t a = failure_of([&] { (void)(*r).value; });
    EXPECT_EQ(a.message, "assertion failure: ptr_");
}

TEST(empty_ref_test, moved_from_reference_asserts_ptr_)
{
    kuc::ref_t<probe_t> r(new probe_t);
    kuc::ref_t<probe_t> other = std::move(r);
    // The object is still alive through other, so the assertion depends on r being empty and not
    // on the object being gone.
    const assertion_t a = failure_of([&] { (void)r->value; });
    EXPECT_EQ(a.message, "assertion failure: ptr_");
}

} // namespace
