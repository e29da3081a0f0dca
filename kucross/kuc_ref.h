// Counted objects and counted references.
//
// kuc::counted_t is the base of every object whose lifetime is shared through kuc::ref_t: an
// atomic reference count, and deletion through the virtual destructor (so through the class's
// own operator delete) when the last reference goes. kuc::ref_t<T> is the intrusive counted
// reference. Dereferencing an empty ref_t is an invariant failure: "assertion failure: ptr_".
#pragma once

#include "kucross/kuc_abort.h"

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace kuc {

// A reference-counted object. New objects have a count of 0; the first ref_t takes it to 1.
// Thread: incref and decref are [any thread], lock-free; the object is deleted on the thread
// that drops the last reference.
class counted_t {
public:
    counted_t(const counted_t&) = delete;
    counted_t& operator=(const counted_t&) = delete;

    // Effects: adds one reference. Non-blocking guarantees: wait-free.
    void incref() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

    // Effects: drops one reference; deletes the object when it was the last one.
    void decref() const noexcept
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Returns: the current count (for tests and diagnostics; it may change at once).
    unsigned refcount() const noexcept { return count_.load(std::memory_order_relaxed); }

protected:
    counted_t() noexcept = default;
    virtual ~counted_t() = default;

private:
    mutable std::atomic<unsigned> count_{0};
};

// An intrusive counted reference to a T, which provides incref() and decref() (a counted_t).
// Copying adds a reference, destruction drops one. Thread: one ref_t object is not shared
// between threads without synchronisation; the counts themselves are atomic.
template <class T>
class ref_t {
public:
    ref_t() noexcept = default;
    ref_t(std::nullptr_t) noexcept {}
    explicit ref_t(T* p) noexcept : ptr_(p)
    {
        if (ptr_)
            ptr_->incref();
    }
    ref_t(const ref_t& other) noexcept : ref_t(other.ptr_) {}
    ref_t(ref_t&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ref_t(const ref_t<U>& other) noexcept : ref_t(static_cast<T*>(other.ptr()))
    {
    }
    ~ref_t()
    {
        if (ptr_)
            ptr_->decref();
    }

    ref_t& operator=(ref_t other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Effects: drops the reference; the ref_t is empty afterwards.
    void clear() noexcept { ref_t().swap(*this); }
    void swap(ref_t& other) noexcept { std::swap(ptr_, other.ptr_); }

    // Returns: the object or nullptr. Never asserts.
    T* ptr() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Returns: the object. An empty reference is an invariant failure ("ptr_").
    T* operator->() const
    {
        KUC_ASSERT_AT(ptr_, "./kucross/kuc_ref", 46);
        return ptr_;
    }
    T& operator*() const
    {
        KUC_ASSERT_AT(ptr_, "./kucross/kuc_ref", 46);
        return *ptr_;
    }

    friend bool operator==(const ref_t& a, const ref_t& b) noexcept { return a.ptr_ == b.ptr_; }

private:
    T* ptr_ = nullptr;
};

} // namespace kuc
