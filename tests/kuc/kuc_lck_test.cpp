// Tests of kuc::lckobject_t and kuc::stlnballocator_t: objects and container memory come from
// the non-blocking allocator with class 2 and go back to it, also when a constructor throws,
// through a virtual base, and from standard containers and strings.
#include "kucross/kuc_lck.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lstring_t = std::basic_string<char, std::char_traits<char>, kuc::stlnballocator_t<char>>;

// Reads the allocator's count of blocks in use, on which the tests here rest. Each takes the count
// first, creates objects or containers, and expects a rise by an exact number and a return to the
// start, since other blocks may already be in use. The block's class is checked separately, from
// its address. Code added between two readings must not keep non-blocking memory of its own, or
// the differences no longer fit.
std::int64_t in_use() { return kuc::nb_stats().blocks_in_use; }

class plain_t : public kuc::lckobject_t {
public:
    explicit plain_t(int v) : value(v) {}
    int value;
    char payload[200] = {};
};

// When a constructor throws inside a new expression, the language calls the matching operator
// delete; no pointer ever reaches the caller, who could not free the block.
class throwing_t : public kuc::lckobject_t {
public:
    throwing_t() { throw std::runtime_error("construction fails"); }
};

// Two paths to one virtual lckobject_t base, deleted through a base pointer.
class interface_t : public virtual kuc::lckobject_t {
public:
    // Needed because the test deletes a diamond_t through this type.
    virtual ~interface_t() = default;
    virtual int id() const = 0;
};
class other_t : public virtual kuc::lckobject_t {
public:
    long other = 7;
};
class diamond_t : public interface_t, public other_t {
public:
    int id() const override { return 42; }
    // This vector uses the standard allocator, so its buffer does not add to the count of
    // non-blocking blocks; the test expects a rise of 1.
    std::vector<int> unrelated{1, 2, 3};
};

TEST(lckobject_test, new_takes_class_2_memory_and_delete_returns_it)
{
    const std::int64_t before = in_use();
    auto* p = new plain_t(3);
    EXPECT_EQ(kuc::nb_allocation_class(p), kuc::lck_class);
    EXPECT_EQ(kuc::lck_class, 2u);
    EXPECT_EQ(in_use(), before + 1);
    EXPECT_EQ(p->value, 3);
    delete p;
    EXPECT_EQ(in_use(), before);
}

TEST(lckobject_test, a_throwing_constructor_returns_the_memory)
{
    const std::int64_t before = in_use();
    EXPECT_THROW(new throwing_t, std::runtime_error);
    EXPECT_EQ(in_use(), before);
}

TEST(lckobject_test, delete_through_a_virtual_base_returns_the_memory)
{
    const std::int64_t before = in_use();
    interface_t* p = new diamond_t;
    EXPECT_EQ(p->id(), 42);
    // The cast to void* gives the start of the complete object, which is the address of the block.
    // A pointer to a base may point elsewhere inside it.
    EXPECT_EQ(kuc::nb_allocation_class(dynamic_cast<void*>(p)), kuc::lck_class);
    EXPECT_EQ(in_use(), before + 1);
    delete p;
    EXPECT_EQ(in_use(), before);
}

TEST(stlnballocator_test, map_of_strings_lives_in_class_2_memory)
{
    using map_t = std::map<int, lstring_t, std::less<int>,
                           kuc::stlnballocator_t<std::pair<const int, lstring_t>>>;
    const std::int64_t before = in_use();
    {
        map_t map;
        constexpr int count = 200;
        // The temporary strings are gone at the end of each statement, so 200 entries leave 400
        // blocks: 200 nodes and 200 text buffers.
        for (int i = 0; i < count; ++i)
            map.emplace(i, lstring_t("a string longer than the inline buffer, number ") +
                               lstring_t(std::to_string(i).c_str()));
        // One node per entry and one buffer per (long) string.
        EXPECT_EQ(in_use(), before + 2 * count);
        for (const auto& [key, text] : map) {
            EXPECT_EQ(kuc::nb_allocation_class(text.data()), kuc::lck_class);
            EXPECT_EQ(text, lstring_t("a string longer than the inline buffer, number ") +
                                lstring_t(std::to_string(key).c_str()));
        }
        // Removes keys 0 to 99, as the end of the range is excluded; the 100 entries left hold 200
        // blocks.
        map.erase(map.begin(), map.find(100));
        EXPECT_EQ(in_use(), before + 2 * (count - 100));
    }
    EXPECT_EQ(in_use(), before);
}

TEST(stlnballocator_test, memory_may_be_released_through_any_instance)
{
    kuc::stlnballocator_t<double> doubles;
    // Converting to another element type and back must give an equal allocator, which is what
    // containers rely on when they rebind it for their nodes.
    kuc::stlnballocator_t<char> chars(doubles);
    EXPECT_TRUE(doubles == kuc::stlnballocator_t<double>(chars));
    const std::int64_t before = in_use();
    double* p = doubles.allocate(10);
    kuc::stlnballocator_t<double>(chars).deallocate(p, 10);
    EXPECT_EQ(in_use(), before);
}

TEST(stlnballocator_test, a_count_whose_size_overflows_throws)
{
    kuc::stlnballocator_t<std::uint64_t> a;
    // With a 64-bit size_t the count is 2^61, and 2^61 * 8 wraps to 0. Unchecked, the request
    // would look tiny instead of failing.
    EXPECT_THROW((void)a.allocate(SIZE_MAX / sizeof(std::uint64_t) + 1), std::bad_array_new_length);
}

} // namespace
