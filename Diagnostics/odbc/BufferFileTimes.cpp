/*
 * Supplies the time and a file's creation time, which MarkCreated writes as decimal text into an
 * extended attribute and Created reads back, asking the file system only when that fails.
 */
#include "Diagnostics/odbc/BufferFileTimes.h"

#include "Diagnostics/odbc/ActivityRecord.h"
#include "platform/fs/Fs.h"

#include <charconv>
#include <chrono>
#include <sys/xattr.h>

namespace kv::odbc {

namespace {
constexpr const char* kCreatedAttribute = "user.kelvane.created";
}

std::int64_t BufferFileTimes::Now() const
{
    return systemSeconds();
}

std::optional<std::int64_t> BufferFileTimes::Created(const std::filesystem::path& file) const
{
    char text[32];
    const ssize_t n = ::getxattr(file.c_str(), kCreatedAttribute, text, sizeof text);
    std::int64_t value = 0;
    // The stored text has no terminating zero, so n marks its end; a missing attribute gives -1
    // and leads to the fallback.
    if (n > 0 && std::from_chars(text, text + n, value).ec == std::errc())
        return value;
    const auto t = kv::fs::creationTime(file);
    if (!t)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

bool BufferFileTimes::MarkCreated(const std::filesystem::path& file, std::int64_t time)
{
    // The longest 64-bit value takes 20 characters, so the conversion always fits.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, time);
    return ::setxattr(file.c_str(), kCreatedAttribute, text, static_cast<std::size_t>(r.ptr - text), 0) == 0;
}

}  // namespace kv::odbc
