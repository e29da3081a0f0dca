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
    tinterlock_t* block = interlock_.load(std::memory_order_acquire);
    if (!block) {
        auto* fresh = new tinterlock_t(const_cast<tracked_t*>(this));
        fresh->incref(); // the tracked object's own reference
        if (interlock_.compare_exchange_strong(block, fresh, std::memory_order_seq_cst)) {
            block = fresh;
        } else {
            fresh->decref();
        }
    }
    // A cut that ran before the block was published did not see it. Every caller checks, not
    // only the publisher: another thread may take the published block before the publisher
    // has looked at the cut.
    if (cut_.load(std::memory_order_seq_cst))
        block->target_.store(nullptr, std::memory_order_release);
    return block;
}

void tracked_t::tracked_invalidate() noexcept
{
    cut_.store(true, std::memory_order_seq_cst);
    if (tinterlock_t* block = interlock_.load(std::memory_order_seq_cst))
        block->target_.store(nullptr, std::memory_order_release);
}

} // namespace kuc
