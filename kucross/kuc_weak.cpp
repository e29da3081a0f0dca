#include "kucross/kuc_weak.h"

namespace kuc {

tracked_t::~tracked_t()
{
    tracked_invalidate();
    if (tinterlock_t* block = interlock_.load(std::memory_order_acquire))
        block->decref();
}

tracked_t::tinterlock_t* tracked_t::tracked_interlock() const
{
    if (tinterlock_t* block = interlock_.load(std::memory_order_acquire))
        return block;
    auto* fresh = new tinterlock_t(const_cast<tracked_t*>(this));
    fresh->incref(); // the tracked object's own reference
    tinterlock_t* expected = nullptr;
    if (!interlock_.compare_exchange_strong(expected, fresh, std::memory_order_seq_cst)) {
        fresh->decref();
        return expected;
    }
    // A cut that ran before the block was published did not see it.
    if (cut_.load(std::memory_order_seq_cst))
        fresh->target_.store(nullptr, std::memory_order_release);
    return fresh;
}

void tracked_t::tracked_invalidate() noexcept
{
    cut_.store(true, std::memory_order_seq_cst);
    if (tinterlock_t* block = interlock_.load(std::memory_order_seq_cst))
        block->target_.store(nullptr, std::memory_order_release);
}

} // namespace kuc
