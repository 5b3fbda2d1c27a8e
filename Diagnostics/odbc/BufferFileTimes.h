// The clock and the file creation times of the buffer writer, replaceable in tests.
// A buffer file keeps its own creation time in an extended attribute: where the file
// system keeps no birth time, the time Linux offers instead moves with every append, and
// the hourly or daily file would never be replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kv::odbc {

class BufferFileTimes {
public:
    virtual ~BufferFileTimes() = default;
    // Seconds since 1970.
    virtual std::int64_t Now() const;
    // The recorded creation time, else the file system's (kv::fs::creationTime).
    virtual std::optional<std::int64_t> Created(const std::filesystem::path& file) const;
    // Records the creation time of a file just made; false when it cannot be kept.
    virtual bool MarkCreated(const std::filesystem::path& file, std::int64_t time);
};

}  // namespace kv::odbc
