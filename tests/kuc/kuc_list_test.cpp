// Tests of kuc::element_t and kuc::list_t: order of appended elements, unlinking at every
// position, unlinking when an element or the list is destroyed, and one object on two lists.
#include "kucross/kuc_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The two tags give one object two independent sets of links, so it can be on two lists at once
// without extra nodes. The lists store pointers to objects owned by the tests, and ids() turns a
// list into a vector of numbers that can be compared in order. Either side may be destroyed first:
// an element takes itself off its list, and a list releases its elements. The tests unlink,
// destroy and append again, then check the remaining order.
enum { tag_a, tag_b };

struct item_t : kuc::element_t<tag_a>, kuc::element_t<tag_b> {
    explicit item_t(int i) : id(i) {}
    int id;
};

using list_a_t = kuc::list_t<item_t, tag_a>;
using list_b_t = kuc::list_t<item_t, tag_b>;

// Walks from front() through next() until it gets a null pointer, so an empty list gives an empty
// vector.
template <class L>
std::vector<int> ids(const L& list)
{
    std::vector<int> out;
    for (item_t* e = list.front(); e; e = list.next(e))
        out.push_back(e->id);
    return out;
}

// Both bases have members of the same name, so a plain e.is_linked() would be ambiguous; the cast
// picks the links of one tag.
bool linked_a(const item_t& e) { return static_cast<const kuc::element_t<tag_a>&>(e).is_linked(); }
bool linked_b(const item_t& e) { return static_cast<const kuc::element_t<tag_b>&>(e).is_linked(); }
void unlink_a(item_t& e) { static_cast<kuc::element_t<tag_a>&>(e).unlink(); }

// Four elements 1..4 appended to a list of tag a.
class list_test : public testing::Test {
protected:
    list_test()
    {
        for (auto& e : items_)
            list_.push_back(&e);
    }

    // The list is declared last and so destroyed first, while its elements still exist.
    item_t items_[4]{item_t(1), item_t(2), item_t(3), item_t(4)};
    list_a_t list_;
};

TEST(list_empty_test, a_new_list_is_empty_and_a_new_element_unlinked)
{
    list_a_t list;
    item_t e(1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.front(), nullptr);
    EXPECT_EQ(list.back(), nullptr);
    EXPECT_FALSE(linked_a(e));
    // Unlinking an element that is on no list is allowed and leaves it unlinked.
    unlink_a(e); // nothing to do
    EXPECT_FALSE(linked_a(e));
}

TEST_F(list_test, elements_come_back_in_the_order_they_were_appended)
{
    EXPECT_FALSE(list_.empty());
    EXPECT_EQ(list_.front(), &items_[0]);
    EXPECT_EQ(list_.back(), &items_[3]);
    EXPECT_EQ(list_.next(&items_[3]), nullptr);
    EXPECT_EQ(ids(list_), (std::vector<int>{1, 2, 3, 4}));
    for (const auto& e : items_)
        EXPECT_TRUE(linked_a(e));
}

TEST_F(list_test, unlinking_at_any_position_keeps_the_others_in_order)
{
    const struct {
        int index;
        std::vector<int> rest;
    } cases[] = {
        {0, {2, 3, 4}},
        {1, {1, 3, 4}},
        {2, {1, 2, 4}},
        {3, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        // Three elements are still linked from the round before. Clearing first makes each round
        // append unlinked elements, in the order 1 to 4.
        list_.clear();
        for (auto& e : items_)
            list_.push_back(&e);
        unlink_a(items_[c.index]);
        EXPECT_FALSE(linked_a(items_[c.index])) << "index " << c.index;
        EXPECT_EQ(ids(list_), c.rest) << "index " << c.index;
        // The forward walk does not check the tail. For index 3 the tail must move back from
        // element 4 to element 3.
        EXPECT_EQ(list_.back()->id, c.rest.back()) << "index " << c.index;
        unlink_a(items_[c.index]); // a second unlink changes nothing
        EXPECT_EQ(ids(list_), c.rest) << "index " << c.index;
    }
}

TEST_F(list_test, unlinking_every_element_empties_the_list)
{
    for (auto& e : items_)
        unlink_a(e);
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(list_.front(), nullptr);
}

TEST_F(list_test, an_unlinked_element_can_be_appended_again)
{
    unlink_a(items_[1]);
    list_.push_back(&items_[1]);
    // Appending again puts the element at the end, not in its old place: 1, 3, 4, then 2.
    EXPECT_EQ(ids(list_), (std::vector<int>{1, 3, 4, 2}));
}

TEST_F(list_test, a_destroyed_element_unlinks_itself)
{
    {
        item_t temporary(9);
        list_.push_back(&temporary);
        EXPECT_EQ(ids(list_), (std::vector<int>{1, 2, 3, 4, 9}));
    }
    EXPECT_EQ(ids(list_), (std::vector<int>{1, 2, 3, 4}));

    auto middle = std::make_unique<item_t>(5);
    // Element 4 is taken off and appended again behind 5, giving 1, 2, 3, 5, 4. Destroying 5 then
    // tests removal from the middle, where both neighbours must be joined.
    unlink_a(items_[3]);
    list_.push_back(middle.get());
    list_.push_back(&items_[3]);
    middle.reset();
    EXPECT_EQ(ids(list_), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(list_test, clear_unlinks_every_element)
{
    // Clearing only unlinks: the items belong to the fixture and are read again below.
    list_.clear();
    EXPECT_TRUE(list_.empty());
    for (const auto& e : items_)
        EXPECT_FALSE(linked_a(e));
}

TEST(list_lifetime_test, a_destroyed_list_unlinks_its_elements)
{
    item_t a(1), b(2);
    {
        list_a_t list;
        list.push_back(&a);
        list.push_back(&b);
    }
    EXPECT_FALSE(linked_a(a));
    EXPECT_FALSE(linked_a(b));
    // Appending to a second list shows that the elements kept no links to the destroyed one. The
    // reversed order rules out a leftover of the old sequence.
    list_a_t other;
    other.push_back(&b);
    other.push_back(&a);
    EXPECT_EQ(ids(other), (std::vector<int>{2, 1}));
}

TEST(list_lifetime_test, an_element_on_two_lists_unlinks_from_each_independently)
{
    list_a_t list_a;
    list_b_t list_b;
    item_t x(1), y(2), z(3);
    list_a.push_back(&x);
    list_a.push_back(&y);
    list_a.push_back(&z);
    list_b.push_back(&z);
    list_b.push_back(&x);

    // Only the links of tag a change: x leaves list_a, but stays behind z on list_b.
    unlink_a(x);
    EXPECT_EQ(ids(list_a), (std::vector<int>{2, 3}));
    EXPECT_EQ(ids(list_b), (std::vector<int>{3, 1}));
    EXPECT_TRUE(linked_b(x));
    {
        // w is on both lists when its scope ends, so its destructor has to take it off each of
        // them.
        item_t w(4);
        list_a.push_back(&w);
        list_b.push_back(&w);
    }
    EXPECT_EQ(ids(list_a), (std::vector<int>{2, 3}));
    EXPECT_EQ(ids(list_b), (std::vector<int>{3, 1}));
}

} // namespace
