// Files and folders as the rest of the system expects them: Windows-style path splitting,
// case-insensitive lookup, creation time, and the machine root with its known folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv::fs {

// The folder that holds all machine state (registry, event logs, known folders, service
// state): $KELVANE_ROOT when set, otherwise a per-user default. Created when missing.
std::filesystem::path machineRoot();
// Whether machineRoot() names `root` now, without touching the file system: cheap enough
// for state kept per machine root to check on every call.
bool isMachineRoot(const std::filesystem::path& root);

// Path texts split "at the last backslash" split at the last '/' or '\'.
// The position of the last separator, or npos when there is none.
std::size_t lastSeparator(std::string_view path);
std::size_t lastSeparator(std::u16string_view path);

// The text before the last separator ("" when there is none) and the text after it (the
// whole text when there is none). The separator itself belongs to neither.
std::pair<std::string, std::string> splitAtLastSeparator(std::string_view path);
std::pair<std::u16string, std::u16string> splitAtLastSeparator(std::u16string_view path);
std::string folderPart(std::string_view path);
std::u16string folderPart(std::u16string_view path);
std::string fileNamePart(std::string_view path);
std::u16string fileNamePart(std::u16string_view path);

// The file `name` in `folder`: the exact name when it exists, otherwise the first entry
// (in byte order) whose name matches without case (kv::text::equalsNoCase). `name` is one
// path component; a name that is empty, "." or "..", or holds '/', finds nothing.
std::optional<std::filesystem::path> findFileNoCase(const std::filesystem::path& folder,
                                                    std::string_view name);

// When the file was created: its birth time where the file system records one. Where it
// does not (statx reports no STATX_BTIME, or a birth time of 0), the earlier of the last
// modification and the last status change, the closest Linux keeps. Empty when the file
// cannot be examined.
std::optional<std::chrono::system_clock::time_point> creationTime(const std::filesystem::path& path);

// Fixed folders under the machine root that stand in for the machine's shell folders.
enum class KnownFolder { ProgramFiles, CommonFiles, CommonDocuments, ProgramData };

// The folder, created when missing.
std::filesystem::path knownFolder(KnownFolder folder);

}  // namespace kv::fs
