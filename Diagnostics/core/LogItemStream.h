// The log item stream: the persisted form of a log item, and the body of the messages,
// event-log records and CE datagrams that carry items. All integers little-endian:
//
//   u32 version (written as 2); strings location, provider, message text, user name,
//   help file; f64 date; u32 severity, audience, verbosity, help context; 16-byte GUID;
//   u32 resource id; u32 n + n VARIANTs (insertion arguments); u32 L + L bytes (the
//   child's own stream, 0: none); u32 m + m times (string name, u32 declared VARTYPE,
//   VARIANT value); VARIANT user description (version 2 only).
//
//   string:  u32 byte count c including a 2-byte terminator, then c bytes of UTF-16LE
//            ending in 0x0000; c = 0 is a null (empty) string.
//   VARIANT: u16 VARTYPE, then 1 byte (I1, UI1), 2 (I2, BOOL, UI2), 4 (I4, R4, ERROR, UI4,
//            INT, UINT), 8 (R8, CY, DATE, I8, UI8), a string (BSTR), the class id of a
//            persisted object (UNKNOWN, DISPATCH), or the value as text (EMPTY).
//
// A stream from outside never creates an object: an UNKNOWN or DISPATCH value is read
// only as the null object (an all-zero class id); any other class id, and any VARTYPE
// not listed above, refuses the stream. Every count and length is checked against the
// bytes left before anything is allocated, and a child chain deeper than
// kMaxChildDepth is refused.
#pragma once

#include "Diagnostics/core/LogItemData.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kv::diagnostics {

class LogItemStream {
public:
    static constexpr std::uint32_t kVersion = 2;
    // Children below an item; an item with a deeper chain is not saved or loaded.
    static constexpr int kMaxChildDepth = 64;
    // The most bytes an item's stream may take (the item with all its children).
    static constexpr std::size_t kMaxSize = 16u << 20;

    // What an item is saved with where it has no time (0) or no user name of its own.
    struct Defaults {
        DATE dateTime = 0;
        std::u16string_view userName;
    };

    // S_OK with the bytes, or the failure of a value that cannot be written: a VARTYPE
    // the stream has no form for, or an object other than null (DISP_E_BADVARTYPE).
    static HRESULT encode(const LogItemData& item, std::vector<std::uint8_t>& out, const Defaults& defaults);
    static HRESULT encode(const LogItemData& item, std::vector<std::uint8_t>& out);

    // Reads one item from the start of `bytes`; `consumed` is its length. On failure
    // `item` is unchanged: STG_E_READFAULT when a field runs past the bytes,
    // DISP_E_BADVARTYPE for a refused VARTYPE or object, E_FAIL for a malformed string
    // or child, or the failure of converting a text value back to its type.
    // The CE mark of `item` is kept.
    static HRESULT decode(std::span<const std::uint8_t> bytes, LogItemData& item, std::size_t& consumed);

    // The depth of the child chain in a whole item stream (0: no child); -1 when the
    // bytes are not exactly one item stream or the chain is deeper than kMaxChildDepth.
    static int chainDepth(std::span<const std::uint8_t> bytes);

    static bool isStreamableType(VARTYPE vt);
};

}  // namespace kv::diagnostics
