// The one process-wide lock of the database adaptor: it keeps appending to a buffer file,
// the writer's folder checks and inserting into the database from overlapping. Re-entrant,
// always taken through a scoped guard.
#pragma once

#include <mutex>

namespace kv::odbc {

std::recursive_mutex& BufferLock();
using BufferLockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace kv::odbc
