// strftime in the C locale, whatever locale the process has set: log files and reports
// carry day and month names that do not change with the user's language.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>

namespace kv::text {

// As strftime(buf, maxSize, format, &tm) in the "C" locale: at most maxSize - 1 bytes; an
// empty text when the result does not fit. Note that "%c" here is the POSIX C locale's
// "%a %b %e %H:%M:%S %Y".
std::string formatTimeC(const char* format, const std::tm& tm, std::size_t maxSize = 256);

// The same for a time point shown in local time.
std::string formatLocalTimeC(const char* format, std::chrono::system_clock::time_point time,
                             std::size_t maxSize = 256);

}  // namespace kv::text
