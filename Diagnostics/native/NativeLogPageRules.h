// The number rules of the event log's settings page, apart from its widgets: the maximum
// size's up-down that runs round, and the checks of Apply with the message each asks for.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::diagnostics::native {

inline constexpr std::uint32_t kMinLogSize = 65536;        // bytes
inline constexpr std::uint32_t kMaxLogSize = 4294901760u;  // bytes (4194240 KB)

// The kilobytes that the size text shows after one step of its up-down (`step` 1 makes
// it smaller, -1 larger); below 64 KB counts as 64 KB, and the size runs round at both ends.
std::uint32_t spunMaxSizeKb(std::u16string_view text, int step);

// A value and the message that tells the user it was changed (0: none).
struct Checked {
    std::uint32_t value;
    std::uint32_t message;
};

// The maximum size typed in kilobytes as bytes: at least 64 KB (117), at most 4194240 KB
// (118), otherwise rounded to the nearest multiple of 64 KB (116; half rounds down).
Checked checkedMaxSize(std::u16string_view text);

// The days typed: 1 to 365 (119 below, 120 above).
Checked checkedDays(std::u16string_view text);

// An unsigned decimal number at the start of `text` (after blanks); saturates at the
// largest 32-bit number; 0 without digits.
std::uint32_t leadingNumber(std::u16string_view text);

}  // namespace kv::diagnostics::native
