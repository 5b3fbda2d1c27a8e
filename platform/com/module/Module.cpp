/*
 * Counts in one atomic what keeps this library loaded; each moduleLock needs exactly one matching
 * moduleUnlock.
 */
#include "platform/com/module/Module.h"

#include <atomic>

namespace kv::com {

namespace {
std::atomic<long> locks{0};
}

void moduleLock() { locks.fetch_add(1, std::memory_order_relaxed); }
void moduleUnlock() { locks.fetch_sub(1, std::memory_order_acq_rel); }
long moduleLockCount() { return locks.load(std::memory_order_acquire); }

}  // namespace kv::com
