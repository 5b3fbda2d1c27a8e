// The task allocator: memory that one side allocates and the other frees (strings and
// arrays returned through out parameters).
#pragma once

#include "platform/com/ComTypes.h"

#include <cstddef>
#include <string_view>

void* CoTaskMemAlloc(std::size_t cb);
// Like realloc: a null pv allocates, a size of 0 frees pv (and gives null), and the old
// block stays valid when growing fails.
void* CoTaskMemRealloc(void* pv, std::size_t cb);
void CoTaskMemFree(void* pv);

namespace kv::com {
// A copy of `text` with its terminating null in task memory; null when out of memory.
LPOLESTR taskMemString(std::u16string_view text);
}  // namespace kv::com
