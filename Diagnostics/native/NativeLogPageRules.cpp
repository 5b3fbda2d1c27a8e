/*
 * Turns the text typed on the settings page into sizes and days within their limits. Both size
 * functions go through kilobytesToBytes, and all parsing ends in leadingNumber, so text without
 * digits counts as 0 and is then raised to the minimum.
 */
#include "Diagnostics/native/NativeLogPageRules.h"

#include "Diagnostics/native/NativeStrings.h"

#include <algorithm>
#include <limits>

namespace kv::diagnostics::native {

namespace {

constexpr std::uint64_t kUnit = 65536;

std::uint64_t kilobytesToBytes(std::u16string_view text)
{
    // Widened first, because the largest 32-bit number times 1024 needs 64 bits.
    return std::uint64_t{leadingNumber(text)} * 1024;
}

}  // namespace

std::uint32_t leadingNumber(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    std::uint64_t value = 0;
    // Capping at every digit keeps the 64-bit product from overflowing however long the text is.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<std::uint64_t>(value * 10 + (text[i] - u'0'), std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(value);
}

std::uint32_t spunMaxSizeKb(std::u16string_view text, int step)
{
    const std::uint64_t bytes = std::max<std::uint64_t>(kilobytesToBytes(text), kMinLogSize);
    const std::int64_t units = bytes > kMaxLogSize ? 65535 : static_cast<std::int64_t>(bytes / kUnit);
    // From 64 KB, step 1 gives unit 0, which becomes 65535 (4194240 KB); from there, step -1 gives
    // 0 again, which becomes 1 (64 KB).
    std::int64_t next = ((units - step) % 65536 + 65536) % 65536;
    if (next == 0)
        next = step == 1 ? 65535 : 1;
    return static_cast<std::uint32_t>(next * 64);
}

Checked checkedMaxSize(std::u16string_view text)
{
    const std::uint64_t bytes = kilobytesToBytes(text);
    if (bytes < kMinLogSize)
        return {kMinLogSize, kIdsSizeTooSmall};
    if (bytes > kMaxLogSize)
        return {kMaxLogSize, kIdsSizeTooLarge};
    // 96 KB leaves exactly half a unit and becomes 64 KB; 97 KB becomes 128 KB.
    if (const std::uint64_t rest = bytes % kUnit; rest != 0)
        return {static_cast<std::uint32_t>(bytes - rest + (rest > kUnit / 2 ? kUnit : 0)), kIdsSizeRounded};
    return {static_cast<std::uint32_t>(bytes), 0};
}

Checked checkedDays(std::u16string_view text)
{
    const std::uint32_t days = leadingNumber(text);
    if (days == 0)
        return {1, kIdsDaysTooFew};
    if (days > 365)
        return {365, kIdsDaysTooMany};
    return {days, 0};
}

}  // namespace kv::diagnostics::native
