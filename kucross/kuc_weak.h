// Weak references.
//
// A kuc::tracked_t object can be pointed at by weak references. Its counted
// kuc::tracked_t::tinterlock_t block is made on first use and holds the object's pointer; a
// kuc::weak_t<T> holds a counted reference on the block and reads the pointer through it. The
// block reads null from the moment the owner cuts it (tracked_invalidate) and at the latest when
// the tracked part is torn down; it outlives the object as long as weak references hold it.
//
// Reading the pointer is safe against the cut on any thread. Using the object that was read is
// safe only where the owner cannot destroy it meanwhile: the framework's owners cut their weak
// references on the thread that reads them (the fast thread) before they go.
#pragma once

#include "kucross/kuc_export.h"
#include "kucross/kuc_lck.h"
#include "kucross/kuc_ref.h"

#include <atomic>

namespace kuc {

class KUC_EXPORT tracked_t {
public:
    // The weak-reference block of one tracked object. Counted: the tracked object holds one
    // reference until its tracked part goes, every weak reference holds one more.
    class KUC_EXPORT tinterlock_t : public counted_t, public virtual lckobject_t {
    public:
        // Returns: the tracked object, or nullptr once it has been cut or torn down.
        // Thread: [any thread]; wait-free.
        tracked_t* target() const noexcept { return target_.load(std::memory_order_acquire); }

    private:
        friend class tracked_t;
        explicit tinterlock_t(tracked_t* target) noexcept : target_(target) {}
        std::atomic<tracked_t*> target_;
    };

    tracked_t() noexcept = default;
    tracked_t(const tracked_t&) = delete;
    tracked_t& operator=(const tracked_t&) = delete;

    // Effects: cuts the weak references and releases the block.
    virtual ~tracked_t();

    // Returns: the block of this object, made on first use (nb_malloc, allocation class 2). After
    // tracked_invalidate the block reads null. Thread: [any thread]; lock-free, allocates once.
    tinterlock_t* tracked_interlock() const;

    // Effects: every weak reference to this object reads null from now on. Idempotent.
    // Thread: [any thread]; wait-free.
    void tracked_invalidate() noexcept;

private:
    mutable std::atomic<tinterlock_t*> interlock_{nullptr};
    std::atomic<bool> cut_{false};
};

// A weak reference to a T, a class derived (also virtually) from tracked_t.
// Thread: one weak_t object is read and written by one thread at a time.
template <class T>
class weak_t {
public:
    weak_t() noexcept = default;
    explicit weak_t(const T* object) : block_(object ? object->tracked_interlock() : nullptr) {}

    // Returns: the object, or nullptr when empty or cut. Wait-free.
    T* get() const noexcept
    {
        tracked_t* t = block_ ? block_->target() : nullptr;
        return t ? dynamic_cast<T*>(t) : nullptr;
    }

    // Returns: the block, or an empty reference.
    const ref_t<tracked_t::tinterlock_t>& block() const noexcept { return block_; }

    void clear() noexcept { block_.clear(); }
    void swap(weak_t& other) noexcept { block_.swap(other.block_); }

private:
    ref_t<tracked_t::tinterlock_t> block_;
};

} // namespace kuc
