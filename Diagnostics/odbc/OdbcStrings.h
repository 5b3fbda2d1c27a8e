// The database adaptor's texts by number (English; the adaptor has no other table yet).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::odbc {

inline constexpr std::uint32_t kIdsSetupCaption = 101;
inline constexpr std::uint32_t kIdsTableExists = 111;  // %1: the table
inline constexpr std::uint32_t kIdsAdaptorName = 117;
inline constexpr std::uint32_t kIdsOpenDatabase = 127;
inline constexpr std::uint32_t kIdsOpenTable = 129;
inline constexpr std::uint32_t kIdsTableNotFound = 130;  // %1
inline constexpr std::uint32_t kIdsNoColumns = 132;
inline constexpr std::uint32_t kIdsTableEmpty = 133;
inline constexpr std::uint32_t kIdsColumnInvalid = 134;  // %1 position, %2 reason
inline constexpr std::uint32_t kIdsNoMoreColumns = 135;
inline constexpr std::uint32_t kIdsCreateFailed = 137;  // %1
inline constexpr std::uint32_t kIdsTableMissing = 138;  // %1
inline constexpr std::uint32_t kIdsColumnLength = 139;
inline constexpr std::uint32_t kIdsColumnType = 140;
inline constexpr std::uint32_t kIdsFileNotLocated = 175;
inline constexpr std::uint32_t kIdsControlCorrupt = 176;
inline constexpr std::uint32_t kIdsNoMemory = 177;
inline constexpr std::uint32_t kIdsConnectionLost = 185;      // %s: the data source
inline constexpr std::uint32_t kIdsConnectionRestored = 186;  // %s
inline constexpr std::uint32_t kIdsBufferStoreFailed = 191;   // %1 the buffer folder, %2 why
inline constexpr std::uint32_t kIdsBufferStoreRestored = 192;  // %1
inline constexpr std::uint32_t kIdsRecordRefused = 193;        // %1 the RecordID, %2 the database's message

// The text of `id` in the calling thread's language, "%1" and "%2" (or a single "%s")
// replaced by the arguments.
std::u16string OdbcString(std::uint32_t id, std::u16string_view first = {}, std::u16string_view second = {});

}  // namespace kv::odbc
