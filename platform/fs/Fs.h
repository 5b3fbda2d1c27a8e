// Files and folders as the rest of the system expects them: Windows-style path splitting,
// case-insensitive lookup, creation time, and the machine root with its known folders.
#pragma once

#include <filesystem>

namespace kv::fs {

// The folder that holds all machine state (registry, event logs, known folders, service
// state): $KELVANE_ROOT when set, otherwise a per-user default. Created when missing.
std::filesystem::path machineRoot();

}  // namespace kv::fs
