// Replacing a file's whole content so that a reader, or a crash, sees the old content or the
// new one, never a part of either.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kv::fs {

// Writes `bytes` to a new file beside `path` with `mode`, syncs it, renames it over `path`
// and syncs the folder. False, with `path` as it was, when any step fails.
bool replaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes the new files that replaceFile left beside `path` when its process died before
// the rename. A new file that a replaceFile still writes is locked and stays.
void removeReplaceLeftovers(const std::filesystem::path& path);

}  // namespace kv::fs
