// The lock count of one component library: live objects plus server locks. Every
// library and program that serves COM objects links platform_com_module, which gives it
// its own hidden copy, so DllCanUnloadNow answers for that library alone.
#pragma once

#define KV_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace kv::com {

KV_MODULE_LOCAL void moduleLock();
KV_MODULE_LOCAL void moduleUnlock();
KV_MODULE_LOCAL long moduleLockCount();

}  // namespace kv::com
