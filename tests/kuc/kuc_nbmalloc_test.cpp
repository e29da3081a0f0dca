// Tests of the non-blocking allocator: allocation classes, alignment and usable size in every
// size class and above, the accounting of system allocations, reuse of freed blocks, many
// threads allocating and freeing (also blocks freed on another thread) with every block's
// content intact, no system allocation at all in steady state, and the test hook that makes
// system allocations fail.
#include "kucross/kuc_nbmalloc.h"
#include "kucross/kuc_nbmalloc_test_hook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Sizes on both sides of every size-class boundary, and above the largest class.
std::vector<std::size_t> boundary_sizes()
{
    std::vector<std::size_t> sizes{0, 1};
    for (std::size_t payload = 16; payload <= 65536; payload *= 2) {
        sizes.push_back(payload - 1);
        sizes.push_back(payload);
        sizes.push_back(payload + 1);
    }
    sizes.push_back(200000);
    return sizes;
}

// Fills a block with a pattern that depends on seed and every byte's position, and checks it.
void fill(void* p, std::size_t size, std::uint32_t seed)
{
    auto* bytes = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed * 131 + i * 7 + (i >> 8));
}

bool intact(const void* p, std::size_t size, std::uint32_t seed)
{
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != static_cast<unsigned char>(seed * 131 + i * 7 + (i >> 8)))
            return false;
    return true;
}

bool aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(nb_malloc_test, blocks_keep_their_allocation_class)
{
    for (unsigned cls : {0u, 1u, 2u, 7u, 0xffffu}) {
        for (std::size_t size : {std::size_t(8), std::size_t(4000), std::size_t(100000)}) {
            void* p = kuc::nb_malloc(cls, size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(kuc::nb_allocation_class(p), cls) << "size " << size;
            kuc::nb_free(p);
        }
    }
}

TEST(nb_malloc_test, blocks_of_every_size_are_aligned_usable_and_disjoint)
{
    struct live_t {
        void* p;
        std::size_t size;
        std::uint32_t seed;
    };
    std::vector<live_t> live;
    std::uint32_t seed = 1;
    // Three of each size, all alive at once: an undersized class or overlapping blocks would
    // overwrite a neighbour's pattern.
    for (int copy = 0; copy < 3; ++copy) {
        for (std::size_t size : boundary_sizes()) {
            void* p = kuc::nb_malloc(2, size);
            ASSERT_NE(p, nullptr) << "size " << size;
            EXPECT_TRUE(aligned16(p)) << "size " << size;
            fill(p, size, seed);
            live.push_back({p, size, seed++});
        }
    }
    for (const live_t& b : live) {
        EXPECT_TRUE(intact(b.p, b.size, b.seed)) << "size " << b.size;
        EXPECT_EQ(kuc::nb_allocation_class(b.p), 2u);
    }
    for (const live_t& b : live)
        kuc::nb_free(b.p);
}

TEST(nb_malloc_test, counters_follow_allocations_and_frees)
{
    const kuc::nb_stats_t before = kuc::nb_stats();
    void* a = kuc::nb_malloc(2, 40);
    void* b = kuc::nb_malloc(2, 70000);
    const kuc::nb_stats_t during = kuc::nb_stats();
    EXPECT_EQ(during.allocations, before.allocations + 2);
    EXPECT_EQ(during.blocks_in_use, before.blocks_in_use + 2);
    kuc::nb_free(a);
    kuc::nb_free(b);
    kuc::nb_free(nullptr);
    const kuc::nb_stats_t after = kuc::nb_stats();
    EXPECT_EQ(after.frees, before.frees + 2);
    EXPECT_EQ(after.blocks_in_use, before.blocks_in_use);
}

TEST(nb_malloc_test, requests_above_the_largest_class_go_to_the_system_every_time)
{
    void* warm = kuc::nb_malloc(2, 65536);
    kuc::nb_free(warm);
    const std::uint64_t before = kuc::nb_stats().system_allocations;

    void* largest_class = kuc::nb_malloc(2, 65536);
    EXPECT_EQ(kuc::nb_stats().system_allocations, before);
    for (int i = 1; i <= 3; ++i) {
        void* large = kuc::nb_malloc(2, 65537);
        ASSERT_NE(large, nullptr);
        EXPECT_TRUE(aligned16(large));
        fill(large, 65537, 9);
        EXPECT_TRUE(intact(large, 65537, 9));
        kuc::nb_free(large);
        EXPECT_EQ(kuc::nb_stats().system_allocations, before + i);
    }
    kuc::nb_free(largest_class);
}

TEST(nb_malloc_test, sizes_that_overflow_the_block_header_fail_without_memory)
{
    const kuc::nb_stats_t before = kuc::nb_stats();
    for (std::size_t size : {SIZE_MAX, SIZE_MAX - 15, SIZE_MAX - 16, SIZE_MAX - 20, SIZE_MAX - 30})
        EXPECT_EQ(kuc::nb_malloc(2, size), nullptr) << "SIZE_MAX - " << SIZE_MAX - size;
    const kuc::nb_stats_t after = kuc::nb_stats();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.system_allocations, before.system_allocations);
}

TEST(nb_malloc_test, a_freed_block_is_handed_out_again)
{
    void* p = kuc::nb_malloc(2, 300);
    kuc::nb_free(p);
    const std::uint64_t system = kuc::nb_stats().system_allocations;
    void* q = kuc::nb_malloc(3, 300);
    EXPECT_EQ(q, p);
    EXPECT_EQ(kuc::nb_allocation_class(q), 3u);
    EXPECT_EQ(kuc::nb_stats().system_allocations, system);
    kuc::nb_free(q);
}

TEST(nb_malloc_test, armed_system_allocation_failures_fail_only_the_arming_threads_system_allocations)
{
    constexpr std::size_t large = 70000; // above the largest class: a system allocation each time
    void* warm = kuc::nb_malloc(2, 300);
    kuc::nb_free(warm);
    const kuc::nb_stats_t before = kuc::nb_stats();

    kuc::nb_test_fail_system_allocations(2);
    void* served = kuc::nb_malloc(2, 300); // a free block: no system allocation, not failed
    EXPECT_NE(served, nullptr);
    void* elsewhere = nullptr;
    std::thread other([&] { elsewhere = kuc::nb_malloc(2, large); });
    other.join();
    EXPECT_NE(elsewhere, nullptr) << "another thread's system allocation failed";
    EXPECT_EQ(kuc::nb_malloc(2, large), nullptr);
    EXPECT_EQ(kuc::nb_malloc(2, large), nullptr);
    const kuc::nb_stats_t failed = kuc::nb_stats();
    EXPECT_EQ(failed.allocations, before.allocations + 2);
    EXPECT_EQ(failed.system_allocations, before.system_allocations + 1);

    void* after = kuc::nb_malloc(2, large); // the armed failures are used up
    EXPECT_NE(after, nullptr);
    kuc::nb_test_fail_system_allocations(1);
    kuc::nb_test_fail_system_allocations(0); // disarms
    void* disarmed = kuc::nb_malloc(2, large);
    EXPECT_NE(disarmed, nullptr);

    // Once a size class has no free block left, its refill fails as well.
    std::vector<void*> taken{served, elsewhere, after, disarmed};
    kuc::nb_test_fail_system_allocations(1);
    while (void* p = kuc::nb_malloc(2, 300))
        taken.push_back(p);
    kuc::nb_test_fail_system_allocations(1);
    EXPECT_EQ(kuc::nb_malloc(2, 300), nullptr);
    void* refilled = kuc::nb_malloc(2, 300);
    EXPECT_NE(refilled, nullptr);
    taken.push_back(refilled);
    for (void* p : taken)
        kuc::nb_free(p);
}

// The sizes a steady-state loop allocates: one per size class, several of the small ones.
const std::vector<std::size_t> steady_sizes{8, 8, 8, 24, 24, 48, 100, 200, 500, 1000, 2048,
                                            4000, 9000, 16384, 30000, 65536};

TEST(nb_malloc_test, steady_state_makes_no_system_allocation)
{
    std::vector<void*> blocks(steady_sizes.size());
    auto cycle = [&] {
        for (std::size_t i = 0; i < steady_sizes.size(); ++i)
            blocks[i] = kuc::nb_malloc(2, steady_sizes[i]);
        for (void* p : blocks)
            kuc::nb_free(p);
    };
    cycle(); // warm-up
    const kuc::nb_stats_t before = kuc::nb_stats();
    constexpr int rounds = 1000;
    for (int r = 0; r < rounds; ++r)
        cycle();
    const kuc::nb_stats_t after = kuc::nb_stats();
    EXPECT_EQ(after.system_allocations, before.system_allocations);
    EXPECT_EQ(after.blocks_in_use, before.blocks_in_use);
    EXPECT_EQ(after.allocations, before.allocations + rounds * steady_sizes.size());
}

constexpr int thread_count = 4;

// Many threads take blocks of one size class at once; a block handed out twice (a broken
// free list, ABA) shows as another thread's signature in it.
TEST(nb_malloc_threads_test, concurrent_allocations_never_share_a_block)
{
    constexpr int rounds = 20000;
    constexpr std::size_t size = 64;
    std::vector<std::thread> threads;
    std::vector<int> corrupt(thread_count, 0);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &corrupt] {
            for (int r = 0; r < rounds; ++r) {
                const auto seed = static_cast<std::uint32_t>(t * rounds + r);
                void* held[3];
                for (void*& p : held) {
                    p = kuc::nb_malloc(2, size);
                    fill(p, size, seed);
                }
                std::this_thread::yield();
                for (void* p : held) {
                    corrupt[t] += !intact(p, size, seed);
                    kuc::nb_free(p);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(corrupt[t], 0) << "thread " << t;
}

// A queue of blocks between threads, so that most blocks are freed by a thread other than the
// one that allocated and filled them.
class handover_t {
public:
    struct item_t {
        void* p;
        std::size_t size;
        std::uint32_t seed;
    };

    void put(item_t item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
    }
    bool take(item_t& item)
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return false;
        item = items_.front();
        items_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<item_t> items_;
};

TEST(nb_malloc_threads_test, blocks_freed_on_other_threads_keep_their_content_and_are_reused)
{
    constexpr int rounds = 3000;
    const std::vector<std::size_t> sizes{16, 40, 100, 700, 3000, 20000, 65536};
    const kuc::nb_stats_t before = kuc::nb_stats();
    handover_t queue;
    std::vector<int> corrupt(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                const auto seed = static_cast<std::uint32_t>(t * rounds + r);
                const std::size_t size = sizes[(r + t) % sizes.size()];
                void* p = kuc::nb_malloc(2, size);
                fill(p, size, seed);
                queue.put({p, size, seed});
                handover_t::item_t item;
                if (queue.take(item)) {
                    corrupt[t] += !intact(item.p, item.size, item.seed);
                    kuc::nb_free(item.p);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    handover_t::item_t item;
    while (queue.take(item)) {
        EXPECT_TRUE(intact(item.p, item.size, item.seed));
        kuc::nb_free(item.p);
    }
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(corrupt[t], 0) << "thread " << t;
    EXPECT_EQ(kuc::nb_stats().blocks_in_use, before.blocks_in_use);

    // The free lists are still sound: a batch of blocks taken afterwards is all distinct.
    std::set<void*> distinct;
    std::vector<void*> batch;
    for (int i = 0; i < 500; ++i) {
        void* p = kuc::nb_malloc(2, sizes[i % sizes.size()]);
        distinct.insert(p);
        batch.push_back(p);
    }
    EXPECT_EQ(distinct.size(), batch.size());
    for (void* p : batch)
        kuc::nb_free(p);
}

TEST(nb_malloc_threads_test, threads_in_steady_state_make_no_system_allocation)
{
    constexpr int held_per_thread = 8;
    constexpr int rounds = 2000;
    const std::vector<std::size_t> sizes{24, 24, 100, 1000, 4000, 16000, 60000, 200};

    // Warm-up: as many blocks of each size as all threads can hold at once.
    std::vector<void*> warm;
    for (int t = 0; t < thread_count; ++t)
        for (std::size_t size : sizes)
            warm.push_back(kuc::nb_malloc(2, size));
    for (void* p : warm)
        kuc::nb_free(p);

    const kuc::nb_stats_t before = kuc::nb_stats();
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                void* held[held_per_thread];
                for (int i = 0; i < held_per_thread; ++i)
                    held[i] = kuc::nb_malloc(2, sizes[i]);
                for (int i = 0; i < held_per_thread; ++i)
                    kuc::nb_free(held[i]);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    const kuc::nb_stats_t after = kuc::nb_stats();
    EXPECT_EQ(after.system_allocations, before.system_allocations);
    EXPECT_EQ(after.blocks_in_use, before.blocks_in_use);
}

TEST(nb_malloc_death_test, freeing_a_pointer_that_is_not_a_block_asserts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(16) unsigned char fake[64] = {};
    EXPECT_DEATH(kuc::nb_free(fake + 16), "assertion failure: b->magic == block_magic");
}

} // namespace
