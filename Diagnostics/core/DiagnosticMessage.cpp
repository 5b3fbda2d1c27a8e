/*
 * Converts the multiplexor messages' properties and bodies to and from plain bytes. Numbers are
 * written byte by byte, lowest first, so the layout does not depend on the machine's byte order or
 * on struct padding. Each encoder has a decoder that must use the same offsets; a change to one
 * needs the same change in the other. The fixed-size decoders check the length before they read
 * and return nullopt when it does not fit, while the list decoder keeps what it can parse.
 */
#include "Diagnostics/core/DiagnosticMessage.h"

#include "platform/com/Guid.h"
#include "platform/text/Utf.h"

#include <charconv>
#include <cstring>

namespace kv::diagnostics {

void setIntProperty(kv::transport::Message& message, std::string_view name, std::int32_t value)
{
    message.setProperty(name, std::to_string(value));
}

// from_chars accepts neither leading spaces nor a plus sign. Comparing ptr with the end refuses
// trailing text such as "12x", and a number out of range such as "2147483648" sets ec.
std::optional<std::int32_t> intProperty(const kv::transport::Message& message, std::string_view name)
{
    const auto text = message.property(name);
    if (!text || text->empty())
        return std::nullopt;
    std::int32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

namespace {

void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p)
{
    // The top byte is made unsigned before the shift, as a value from 0x80 up would otherwise
    // reach the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// GUID memory layout, little-endian as on the original platform.
void putGuid(std::uint8_t* p, const GUID& g)
{
    putU32(p, g.Data1);
    p[4] = static_cast<std::uint8_t>(g.Data2), p[5] = static_cast<std::uint8_t>(g.Data2 >> 8);
    p[6] = static_cast<std::uint8_t>(g.Data3), p[7] = static_cast<std::uint8_t>(g.Data3 >> 8);
    std::memcpy(p + 8, g.Data4, 8);
}

GUID getGuid(const std::uint8_t* p)
{
    GUID g{};
    g.Data1 = getU32(p);
    g.Data2 = static_cast<std::uint16_t>(p[4] | p[5] << 8);
    g.Data3 = static_cast<std::uint16_t>(p[6] | p[7] << 8);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

}  // namespace

// Audiences lie at 0, severities at 4, the masks at 8 and the name from 12. A name of 128
// characters ends at byte 268, so the last four bytes of the block stay zero. Longer names are
// cut; shorter ones are ended by the zeros the block starts with.
std::array<std::uint8_t, AdaptorInfo::kSize> AdaptorInfo::encode() const
{
    std::array<std::uint8_t, kSize> block{};
    putU32(block.data(), supportedAudiences);
    putU32(block.data() + 4, supportedSeverities);
    std::memcpy(block.data() + 8, routed.data(), 4);
    for (std::size_t i = 0; i < name.size() && i < kNameChars; ++i) {
        block[12 + 2 * i] = static_cast<std::uint8_t>(name[i]);
        block[13 + 2 * i] = static_cast<std::uint8_t>(name[i] >> 8);
    }
    return block;
}

// Bytes after the block are ignored. The name ends at the first zero or after 128 characters, so
// it needs no terminator.
std::optional<AdaptorInfo> AdaptorInfo::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kSize)
        return std::nullopt;
    AdaptorInfo info;
    info.supportedAudiences = getU32(bytes.data());
    info.supportedSeverities = getU32(bytes.data() + 4);
    std::memcpy(info.routed.data(), bytes.data() + 8, 4);
    for (std::size_t i = 0; i < kNameChars; ++i) {
        const char16_t c = static_cast<char16_t>(bytes[12 + 2 * i] | bytes[13 + 2 * i] << 8);
        if (c == 0)
            break;
        info.name.push_back(c);
    }
    return info;
}

std::vector<std::uint8_t> RoutingChange::encode() const
{
    std::vector<std::uint8_t> body(kSize);
    putGuid(body.data(), clsid);
    std::memcpy(body.data() + 16, masks.data(), 4);
    return body;
}

std::optional<RoutingChange> RoutingChange::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kSize)
        return std::nullopt;
    RoutingChange change;
    change.clsid = getGuid(bytes.data());
    std::memcpy(change.masks.data(), bytes.data() + 16, 4);
    return change;
}

std::vector<std::uint8_t> encodeClsid(const CLSID& clsid)
{
    std::vector<std::uint8_t> body(16);
    putGuid(body.data(), clsid);
    return body;
}

// Stricter than the two decoders above: a longer body is refused too.
std::optional<CLSID> decodeClsid(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != 16)
        return std::nullopt;
    return getGuid(bytes.data());
}

// Separators stand only between ids. Two ids of 38 characters make 77 characters with the
// semicolon, so 154 bytes and 2 for the terminator; an empty list is just the terminator.
std::vector<std::uint8_t> encodeAdaptorList(const std::vector<CLSID>& clsids)
{
    std::u16string text;
    for (const auto& c : clsids) {
        if (!text.empty())
            text += u';';
        text += kv::text::utf8ToUtf16(kv::com::toRegistryForm(c));
    }
    std::vector<std::uint8_t> body;
    body.reserve(2 * text.size() + 2);
    for (char16_t ch : text) {
        body.push_back(static_cast<std::uint8_t>(ch));
        body.push_back(static_cast<std::uint8_t>(ch >> 8));
    }
    body.push_back(0), body.push_back(0);
    return body;
}

std::vector<CLSID> decodeAdaptorList(std::span<const std::uint8_t> bytes)
{
    std::u16string text;
    // Takes whole pairs only, so an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == 0)
            break;
        text.push_back(c);
    }
    std::vector<CLSID> clsids;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u';', start);
        if (end == std::u16string::npos)
            end = text.size();
        // A part that is no class id is left out without losing the others.
        if (const auto g = kv::com::parseGuid(std::u16string_view(text).substr(start, end - start)))
            clsids.push_back(*g);
        // For the last part end is the text's size, so start passes it and the loop ends.
        start = end + 1;
    }
    return clsids;
}

}  // namespace kv::diagnostics
