// Objects and containers in non-blocking memory.
//
// kuc::lckobject_t gives a class (and every class derived from it, also virtually) an
// operator new and delete that take memory from kuc::nb_malloc with allocation class 2 and
// return it with kuc::nb_free. A constructor that throws returns the memory automatically.
// kuc::stlnballocator_t is a standard allocator over the same memory, for containers and
// strings that fast-thread code builds; kuc::stllckallocator_t is the name under which the
// containers of lckobjects (their node tables) use it.
#pragma once

#include "kucross/kuc_nbmalloc.h"

#include <cstddef>
#include <new>

namespace kuc {

// The allocation class of every object and container node of the agent and its framework.
inline constexpr unsigned lck_class = 2;

// Base of classes whose objects live in non-blocking memory. Thread: allocation and release are
// [any thread], lock-free in steady state (see nb_malloc).
class lckobject_t {
public:
    static void* operator new(std::size_t size)
    {
        if (void* p = nb_malloc(lck_class, size))
            return p;
        throw std::bad_alloc();
    }
    static void operator delete(void* p) noexcept { nb_free(p); }

protected:
    lckobject_t() noexcept = default;
    ~lckobject_t() = default;
};

// A standard allocator over nb_malloc (allocation class 2). All instances are equal, so memory
// may be released through any of them, on any thread.
template <class T>
class stlnballocator_t {
public:
    using value_type = T;

    stlnballocator_t() noexcept = default;
    template <class U>
    stlnballocator_t(const stlnballocator_t<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        if (void* p = nb_malloc(lck_class, n * sizeof(T)))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) noexcept { nb_free(p); }

    friend bool operator==(const stlnballocator_t&, const stlnballocator_t&) noexcept { return true; }
};

template <class T>
using stllckallocator_t = stlnballocator_t<T>;

} // namespace kuc
