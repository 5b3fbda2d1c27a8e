/*
 * Keeps the adaptor's lock in a function-local static, created on first use.
 */
#include "Diagnostics/odbc/BufferLock.h"

namespace kv::odbc {

std::recursive_mutex& BufferLock()
{
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace kv::odbc
