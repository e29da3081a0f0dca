// Tests of kuc::tracked_t and kuc::weak_t: weak references read the object while it lives and
// null once it is destroyed or cut, the block is made once (also under concurrent first use),
// is counted and lives in class-2 memory, and a cut racing with readers or with the first weak
// reference is seen by all of them.
#include "kucross/kuc_weak.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

namespace {

class node_t : public kuc::tracked_t {
public:
    int value = 42;
};

class other_base_t {
public:
    virtual ~other_base_t() = default;
    long padding = 1;
};

// tracked_t is not the first base: the weak read must adjust the pointer.
class second_base_t : public other_base_t, public kuc::tracked_t {
public:
    int value = 7;
};

std::int64_t in_use() { return kuc::nb_stats().blocks_in_use; }

TEST(weak_test, reads_the_object_while_it_lives_and_null_after_it_is_destroyed)
{
    kuc::weak_t<node_t> w;
    {
        node_t n;
        w = kuc::weak_t<node_t>(&n);
        ASSERT_EQ(w.get(), &n);
        EXPECT_EQ(w.get()->value, 42);
    }
    EXPECT_EQ(w.get(), nullptr);
    ASSERT_TRUE(w.block());
    EXPECT_EQ(w.block()->target(), nullptr);
}

TEST(weak_test, an_empty_weak_reference_reads_null)
{
    kuc::weak_t<node_t> empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_FALSE(empty.block());
    kuc::weak_t<node_t> from_null(nullptr);
    EXPECT_EQ(from_null.get(), nullptr);
}

TEST(weak_test, reads_an_object_whose_tracked_part_is_not_its_first_base)
{
    second_base_t object;
    kuc::weak_t<second_base_t> w(&object);
    ASSERT_EQ(w.get(), &object);
    EXPECT_EQ(w.get()->value, 7);
}

TEST(weak_test, invalidate_cuts_every_weak_reference_while_the_object_lives)
{
    node_t n;
    kuc::weak_t<node_t> a(&n);
    kuc::weak_t<node_t> b = a;
    n.tracked_invalidate();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), nullptr);
    n.tracked_invalidate(); // idempotent
    EXPECT_EQ(a.get(), nullptr);
    // A weak reference taken after the cut reads null as well.
    kuc::weak_t<node_t> later(&n);
    EXPECT_EQ(later.get(), nullptr);
}

TEST(weak_test, invalidate_before_any_weak_reference_cuts_the_later_ones)
{
    node_t n;
    n.tracked_invalidate();
    kuc::weak_t<node_t> w(&n);
    EXPECT_EQ(w.get(), nullptr);
}

TEST(weak_test, the_block_is_made_once_and_shared_by_every_weak_reference)
{
    const std::int64_t before = in_use();
    auto n = std::make_unique<node_t>();
    EXPECT_EQ(in_use(), before) << "no block before the first use";
    kuc::weak_t<node_t> a(n.get());
    kuc::weak_t<node_t> b(n.get());
    EXPECT_EQ(in_use(), before + 1);
    ASSERT_TRUE(a.block());
    EXPECT_EQ(a.block(), b.block());
    EXPECT_EQ(a.block().ptr(), n->tracked_interlock());
    EXPECT_EQ(kuc::nb_allocation_class(a.block().ptr()), kuc::lck_class);
    // The object's own reference and one per weak reference.
    EXPECT_EQ(a.block()->refcount(), 3u);
}

TEST(weak_test, the_block_outlives_the_object_until_the_last_weak_reference_goes)
{
    const std::int64_t before = in_use();
    auto n = std::make_unique<node_t>();
    kuc::weak_t<node_t> a(n.get());
    kuc::weak_t<node_t> b(n.get());
    n.reset();
    EXPECT_EQ(a.block()->refcount(), 2u);
    EXPECT_EQ(in_use(), before + 1);
    a.clear();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.block()->refcount(), 1u);
    b.clear();
    EXPECT_EQ(in_use(), before);
}

TEST(weak_test, an_object_destroyed_without_weak_references_leaves_no_block)
{
    const std::int64_t before = in_use();
    {
        node_t n;
        n.tracked_invalidate();
    }
    EXPECT_EQ(in_use(), before);
}

TEST(weak_test, swap_exchanges_the_targets)
{
    node_t x, y;
    kuc::weak_t<node_t> a(&x);
    kuc::weak_t<node_t> b(&y);
    a.swap(b);
    EXPECT_EQ(a.get(), &y);
    EXPECT_EQ(b.get(), &x);
}

constexpr int thread_count = 4;

TEST(weak_threads_test, concurrent_first_use_makes_one_block)
{
    const std::int64_t before = in_use();
    for (int round = 0; round < 200; ++round) {
        auto n = std::make_unique<node_t>();
        std::vector<kuc::weak_t<node_t>> weaks(thread_count);
        std::barrier start(thread_count);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                weaks[t] = kuc::weak_t<node_t>(n.get());
            });
        }
        for (auto& th : threads)
            th.join();
        for (const auto& w : weaks)
            ASSERT_EQ(w.block(), weaks[0].block()) << "round " << round;
        ASSERT_EQ(weaks[0].block()->refcount(), 1u + thread_count);
        ASSERT_EQ(in_use(), before + 1) << "a losing block was not released";
        ASSERT_EQ(weaks[0].get(), n.get());
        n.reset();
        for (const auto& w : weaks)
            ASSERT_EQ(w.get(), nullptr);
    }
    EXPECT_EQ(in_use(), before);
}

// Readers on other threads read the block's pointer while the owner destroys the object. They
// compare the pointer only: using the object is not safe while it may be torn down. Before the
// owner reports the destruction a read gives the object or null (never something else, never
// the object again after null); after the report it gives null.
TEST(weak_threads_test, readers_see_the_object_or_null_while_it_is_destroyed)
{
    for (int round = 0; round < 50; ++round) {
        auto* n = new node_t;
        const kuc::tracked_t* expected = n;
        std::vector<kuc::weak_t<node_t>> weaks(thread_count, kuc::weak_t<node_t>(n));
        std::atomic<int> reading{0};
        std::atomic<bool> destroyed{false};
        std::vector<int> bad(thread_count, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                const kuc::tracked_t::tinterlock_t* block = weaks[t].block().ptr();
                bool seen_null = false;
                int reads_after_report = 0;
                reading.fetch_add(1);
                while (reads_after_report < 100) {
                    const bool reported = destroyed.load(std::memory_order_acquire);
                    const kuc::tracked_t* p = block->target();
                    if (p == nullptr)
                        seen_null = true;
                    else if (p != expected || seen_null || reported)
                        ++bad[t];
                    reads_after_report += reported;
                }
            });
        }
        while (reading.load() < thread_count)
            std::this_thread::yield();
        delete n;
        destroyed.store(true, std::memory_order_release);
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < thread_count; ++t)
            ASSERT_EQ(bad[t], 0) << "round " << round << ", thread " << t;
    }
}

// A cut on one thread racing with the first weak reference on another: once both are done,
// and for a third thread that starts after the cut, every weak reference reads null.
TEST(weak_threads_test, a_cut_racing_with_the_first_weak_reference_wins)
{
    constexpr int rounds = 2000;
    std::unique_ptr<node_t> n;
    kuc::weak_t<node_t> first;
    kuc::weak_t<node_t> after_cut;
    std::barrier sync(3);
    std::atomic<bool> cut_done{false};
    std::thread cutter([&] {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait(); // round starts
            n->tracked_invalidate();
            cut_done.store(true, std::memory_order_release);
            sync.arrive_and_wait(); // round ends
        }
    });
    std::thread maker([&] {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            first = kuc::weak_t<node_t>(n.get());
            sync.arrive_and_wait();
        }
    });
    int live_first = 0;
    int live_after = 0;
    for (int r = 0; r < rounds; ++r) {
        n = std::make_unique<node_t>();
        cut_done.store(false, std::memory_order_relaxed);
        sync.arrive_and_wait();
        while (!cut_done.load(std::memory_order_acquire)) {
        }
        after_cut = kuc::weak_t<node_t>(n.get());
        live_after += after_cut.get() != nullptr;
        sync.arrive_and_wait();
        live_first += first.get() != nullptr;
        first.clear();
        after_cut.clear();
    }
    cutter.join();
    maker.join();
    EXPECT_EQ(live_first, 0);
    EXPECT_EQ(live_after, 0);
}

} // namespace
