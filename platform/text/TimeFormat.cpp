/*
 * Formats times through strftime_l with a private "C" locale object, so the process locale is
 * neither read nor changed; the local-time form converts first and then uses the same path.
 */
#include "platform/text/TimeFormat.h"

#include <locale.h>
#include <vector>

namespace kv::text {

namespace {

locale_t cLocale()
{
    // Created on first use and shared by all threads for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

std::string formatTimeC(const char* format, const std::tm& tm, std::size_t maxSize)
{
    if (!format || maxSize == 0 || !cLocale())
        return {};
    std::vector<char> buffer(maxSize);
    const std::size_t length = strftime_l(buffer.data(), buffer.size(), format, &tm, cLocale());
    return std::string(buffer.data(), length);
}

std::string formatLocalTimeC(const char* format, std::chrono::system_clock::time_point time,
                             std::size_t maxSize)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return {};
    return formatTimeC(format, tm, maxSize);
}

}  // namespace kv::text
