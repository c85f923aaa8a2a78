// recursive_lock_t: take, retake and release by the owning thread.
// Only the owner ever writes depth, so it needs no atomics of its own.
#include "common/rlock.h"

void RLock_Acquire(recursive_lock_t *l) {
    const std::thread::id me = std::this_thread::get_id();
    if (l->owner.load(std::memory_order_acquire) == me) {
        ++l->depth;
        return;
    }
    l->lock.lock();
    l->owner.store(me, std::memory_order_release);
    l->depth = 1;
}

void RLock_Release(recursive_lock_t *l) {
    if (l->owner.load(std::memory_order_acquire) != std::this_thread::get_id())
        return;  // releasing a lock one does not hold would corrupt the owner's count
    if (--l->depth > 0)
        return;
    l->owner.store(std::thread::id{}, std::memory_order_release);
    l->lock.unlock();
}

bool RLock_HeldByMe(const recursive_lock_t *l) {
    return l->owner.load(std::memory_order_acquire) == std::this_thread::get_id();
}
