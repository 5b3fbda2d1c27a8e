/*
 * Converts GUIDs to and from text and makes random ones. Both parseGuid overloads share one
 * template that checks length, dashes and digits before it builds a value, while the output
 * functions all go through toRegistryForm. The C-style functions add null checks, buffer sizes and
 * HRESULTs around these helpers. CLSIDFromString and IIDFromString differ only in the code they
 * return for malformed text.
 */
#include "platform/com/Guid.h"

#include "platform/com/Memory.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv::com {

namespace {

// Digit positions of the bare form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", one per nibble.
constexpr int kBareLength = 36;
// The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
constexpr bool isDash(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

template <class Char>
std::optional<GUID> parse(std::basic_string_view<Char> text)
{
    // Braces are dropped only as a pair around a text of exactly 38 characters; a lone brace fails
    // the length or digit check below.
    if (text.size() == kBareLength + 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, kBareLength);
    if (text.size() != kBareLength)
        return std::nullopt;
    std::uint8_t bytes[16]{};
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Char c = text[i];
        if (isDash(i)) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        unsigned v;
        if (c >= '0' && c <= '9')
            v = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // The first digit of a pair moves to the high half when the second arrives: "1C" gives
        // 0x01, then 0x1C. With 36 characters and 4 dashes there are 32 digits at most, so the
        // index stays within 0 to 15.
        bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | v);
        ++nibble;
    }
    // bytes hold the text's digits in reading order, i.e. big-endian fields.
    GUID g{};
    // Shifting builds the fields by value, so the result doesn't depend on the host's byte order.
    // Data4 is a plain byte array and can be copied as it is.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
              (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

}  // namespace

std::string toRegistryForm(const GUID& g)
{
    // The 38 characters and the NUL fill this buffer exactly, so a longer format would be cut off.
    char text[kGuidStringLength];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::optional<GUID> parseGuid(std::string_view text) { return parse(text); }
std::optional<GUID> parseGuid(std::u16string_view text) { return parse(text); }

}  // namespace kv::com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < kGuidStringLength)
        return 0;
    const std::string text = kv::com::toRegistryForm(rguid);
    for (std::size_t i = 0; i < text.size(); ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return kGuidStringLength;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    // The caller owns the returned string and frees it with CoTaskMemFree.
    if (!lplpsz)
        return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(kGuidStringLength * sizeof(OLECHAR)));
    if (!*lplpsz)
        return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, kGuidStringLength);
    return S_OK;
}

namespace {

HRESULT fromString(LPCOLESTR text, GUID* out, HRESULT malformed)
{
    if (!out)
        return E_INVALIDARG;
    if (!text) {
        *out = GUID_NULL;
        return S_OK;
    }
    // Bounded: a longer string is malformed anyway.
    std::size_t n = 0;
    // n stops at 40 at the latest, which is enough to tell a 38-character string from a longer one
    // without scanning the rest.
    while (n <= kGuidStringLength && text[n])
        ++n;
    auto guid = kv::com::parseGuid(std::u16string_view(text, n));
    // Malformed text leaves *out untouched, unlike a null string, which sets it to GUID_NULL.
    if (!guid)
        return malformed;
    *out = *guid;
    return S_OK;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return fromString(lpsz, pclsid, CO_E_CLASSSTRING); }
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return fromString(lpsz, lpiid, E_INVALIDARG); }

HRESULT CoCreateGuid(GUID* pguid)
{
    if (!pguid)
        return E_INVALIDARG;
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what it has. pguid is written only once all 16 bytes are there.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return E_FAIL;
        }
        got += static_cast<std::size_t>(n);
    }
    std::memcpy(pguid, bytes, sizeof bytes);
    // Only the top bits are fixed: a random Data3 of 0xABCD becomes 0x4BCD, and a Data4[0] of 0xFF
    // becomes 0xBF.
    pguid->Data3 = static_cast<std::uint16_t>((pguid->Data3 & 0x0FFF) | 0x4000);  // version 4
    pguid->Data4[0] = static_cast<std::uint8_t>((pguid->Data4[0] & 0x3F) | 0x80);   // RFC 4122 variant
    return S_OK;
}
