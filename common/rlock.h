// recursive_lock_t: a lock its owning thread may take again (cvar_lock, fs_lock, archive locks).
// The owner and depth are kept beside a plain mutex so the owner test is one atomic load.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

struct recursive_lock_t {
    std::mutex lock;
    std::atomic<std::thread::id> owner{};
    int depth = 0;
};

void RLock_Acquire(recursive_lock_t *l);
void RLock_Release(recursive_lock_t *l);
bool RLock_HeldByMe(const recursive_lock_t *l);

// Scope guard for a recursive_lock_t.
class rlock_guard {
public:
    explicit rlock_guard(recursive_lock_t &l) : l_(l) { RLock_Acquire(&l_); }
    ~rlock_guard() { RLock_Release(&l_); }
    rlock_guard(const rlock_guard &) = delete;
    rlock_guard &operator=(const rlock_guard &) = delete;

private:
    recursive_lock_t &l_;
};
