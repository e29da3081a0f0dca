// Intrusive doubly linked lists.
//
// An object joins a list through a kuc::element_t<N> base; N tells apart the lists that one
// object can be on at once. kuc::list_t<T, N> is the head of such a list: a circular list with
// a sentinel, so linking and unlinking never allocate and an element unlinks itself without
// knowing its list. Destroying a linked element unlinks it; destroying a head unlinks every
// element (it owns none).
//
// Thread: a list and its elements are changed by one thread at a time (the framework keeps each
// of its lists on the fast thread). Nothing here is atomic.
#pragma once

namespace kuc {

template <class T, int N>
class list_t;

// The link of an object on a list of tag N.
template <int N>
class element_t {
public:
    element_t() noexcept = default;
    element_t(const element_t&) = delete;
    element_t& operator=(const element_t&) = delete;
    ~element_t() { unlink(); }

    // Returns: whether the element is on a list. Wait-free.
    bool is_linked() const noexcept { return next_ != nullptr; }

    // Effects: takes the element off its list; nothing when it is on none. Wait-free.
    void unlink() noexcept
    {
        if (!next_)
            return;
        prev_->next_ = next_;
        next_->prev_ = prev_;
        prev_ = next_ = nullptr;
    }

private:
    template <class, int>
    friend class list_t;

    element_t* prev_ = nullptr;
    element_t* next_ = nullptr;
};

// The head of a list of T, linked through T's element_t<N> base. Not owning.
template <class T, int N>
class list_t {
public:
    list_t() noexcept { head_.prev_ = head_.next_ = &head_; }
    list_t(const list_t&) = delete;
    list_t& operator=(const list_t&) = delete;
    ~list_t()
    {
        clear();
        head_.prev_ = head_.next_ = nullptr;
    }

    bool empty() const noexcept { return head_.next_ == &head_; }

    // Returns: the oldest element, or nullptr.
    T* front() const noexcept { return empty() ? nullptr : to_object(head_.next_); }
    // Returns: the newest element, or nullptr.
    T* back() const noexcept { return empty() ? nullptr : to_object(head_.prev_); }

    // Returns: the element after e, or nullptr at the end. e must be on this list.
    T* next(const T* e) const noexcept
    {
        const element_t<N>* link = e;
        return link->next_ == &head_ ? nullptr : to_object(link->next_);
    }

    // Effects: appends e at the tail; e must not be on a list.
    void push_back(T* e) noexcept
    {
        element_t<N>* link = e;
        link->prev_ = head_.prev_;
        link->next_ = &head_;
        head_.prev_->next_ = link;
        head_.prev_ = link;
    }

    // Effects: unlinks every element.
    void clear() noexcept
    {
        while (!empty())
            head_.next_->unlink();
    }

private:
    static T* to_object(element_t<N>* link) noexcept { return static_cast<T*>(link); }

    element_t<N> head_;
};

} // namespace kuc
