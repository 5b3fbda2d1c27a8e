// The settings of an event log (File, MaxSize, Retention under its key): the checks of
// SetLogProperties and the audit text of a change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::diagnostics::native {

struct LogProperties {
    std::u16string file;
    std::uint32_t maxSize = 0;    // bytes
    std::uint32_t retention = 0;  // seconds; 0 as needed, 0xFFFFFFFF never
};

// A non-empty file, a maximum size above 65535, at most 0xFFFF0000 and a multiple of
// 1024, and a retention of 0, 0xFFFFFFFF or whole days up to 365.
bool validLogProperties(std::u16string_view file, std::uint32_t maxSize, std::uint32_t retention);

// The audit text of a change, or nullopt when nothing changed (the file compared
// without case).
std::optional<std::u16string> propertiesAuditText(const LogProperties& before, const LogProperties& after);

// The text of a retention: as needed, never, or the days.
std::u16string retentionText(std::uint32_t retention);

// The audit line of a changed maximum size (bytes given, kilobytes shown).
std::u16string maxSizeChangeLine(std::uint32_t before, std::uint32_t after);

// Reads File (REG_EXPAND_SZ, up to 260 characters), MaxSize and Retention in this order;
// stops at the first that is missing or of another type. The number of values read (3:
// all). An empty name means ObDiag.
int readLogProperties(std::string_view logName, LogProperties& out);

}  // namespace kv::diagnostics::native
