// The multiplexor's texts, from the log core's English language library
// (QVXDiagnosticsEn.DLL beside the multiplexor), loaded for each use and freed again.
#pragma once

#include <cstdint>
#include <string>

namespace kv::diagnostics::mux {

inline constexpr std::uint32_t kIdsQueueOverflow = 102;
inline constexpr std::uint32_t kIdsAdaptorUnusable = 103;  // %s: the adaptor's class id

// Empty when the library or the text is missing.
std::u16string LoadMuxString(std::uint32_t id);

}  // namespace kv::diagnostics::mux
