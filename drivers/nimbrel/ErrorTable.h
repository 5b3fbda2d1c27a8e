// The driver's error table: how each failure, by where it happened (context), its code
// and extended code, is shown and what it returns, and the texts of the string table.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::nimbrel {

enum ErrorContext : std::uint32_t {
    kContextLibrary = 1,     // the library binding and the user interface
    kContextInit = 2,        // DTL_INIT
    kContextConnect = 3,     // DTL_C_CONNECT
    kContextPccc = 4,        // a PCCC message
    kContextDisconnect = 5,  // DTL_DISCONNECT
    kContextPassthru = 6     // DTL_DEVICE_PASSTHRU_W
};

enum ErrorFlags : std::uint32_t {
    kFlagLogEvent = 0x01,
    kFlagMessageBox = 0x02,
    kFlagAppendDtlText = 0x10
};

// Codes of context 1.
enum LibraryError : std::uint32_t {
    kErrLoadLibrary = 1,
    kErrFunctionPointers = 2,
    kErrInvalidParameter = 3,
    kErrTranslateFrn = 4,
    kErrNoTransferDelay = 5,
    kErrScriptLookup = 6,
    kErrUnknown = 0xF999  // the table's end row and default
};

struct ErrorTableEntry {
    std::uint32_t context;
    std::uint32_t code;
    std::uint32_t extendedCode;
    std::uint32_t flags;
    std::uint32_t result;
    std::uint32_t stringId;
};

// The first row with the same context, code and extended code; the end row for any other.
const ErrorTableEntry& findError(std::uint32_t context, std::uint32_t code, std::uint32_t extendedCode);

// String ids of the questions before an operating-system download.
inline constexpr std::uint32_t kQuestionDualCoreAndMemoryModule = 40;
inline constexpr std::uint32_t kQuestionDualCore = 41;

// The text of a string id; empty for an id the table lacks.
std::string_view loadString(std::uint32_t id);

}  // namespace kv::nimbrel
