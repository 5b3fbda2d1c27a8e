/*
 * Turns the revision text of an update script into three code bytes, and a serial number into the
 * byte layout of its file. Neither function keeps state, and a malformed revision comes back as
 * error text in the variant, so callers test which alternative they hold.
 */
#include "drivers/vantor/ScriptValues.h"

#include <cctype>

namespace kv::vantor {

namespace {

const std::string kInvalidValue = "Error reading script file: invalid NewRevision value.";

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

RevisionParse parseNewRevision(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
        return kInvalidValue;
    const std::string_view series = text.substr(0, slash);
    std::string_view revision = text.substr(slash + 1);
    std::string_view sub;
    bool hasSub = false;
    // The search covers just the part after the slash. A dot before it stays in the series, which
    // then fails the length test.
    if (const std::size_t dot = revision.find('.'); dot != std::string_view::npos) {
        sub = revision.substr(dot + 1);
        revision = revision.substr(0, dot);
        hasSub = true;
    }
    if (series.size() != 1 || upper(series[0]) < 'A' || upper(series[0]) > 'G')
        return std::string("Error reading script file: invalid NewRevision value, series.");
    if (revision.empty() || revision.size() > 2 || !isLetter(revision[0]) ||
        (revision.size() == 2 && upper(revision[1]) != upper(revision[0])))
        return std::string("Error reading script file: invalid NewRevision value, revision.");
    RevisionCodes codes;
    // Example: "C/AA.3" gives series 2 * 32 = 64, revision 26 + 0 = 26 and subrevision 3. The
    // highest series, G, gives 192 and still fits the byte.
    codes.series = static_cast<std::uint8_t>((upper(series[0]) - 'A') * 32);
    const int index = upper(revision[0]) - 'A';
    codes.revision = static_cast<std::uint8_t>(revision.size() == 2 ? 26 + index : index);
    if (hasSub) {
        if (sub.size() != 1 || sub[0] < '1' || sub[0] > '7')
            return std::string("Error reading script file: invalid NewRevision value, subrevision.");
        codes.subrevision = static_cast<std::uint8_t>(sub[0] - '0');
    }
    return codes;
}

std::array<std::uint8_t, 12> serialFileBytes(std::uint32_t serial)
{
    const auto order = [](std::uint32_t s, std::uint8_t* out) {
        out[0] = static_cast<std::uint8_t>(s >> 16);
        out[1] = static_cast<std::uint8_t>(s >> 24);
        out[2] = static_cast<std::uint8_t>(s);
        out[3] = static_cast<std::uint8_t>(s >> 8);
    };
    std::array<std::uint8_t, 12> bytes{};
    order(serial, bytes.data());
    // Unsigned subtraction wraps, which yields the two's complement. Serial 0x12345678 is stored
    // as 34 12 78 56, and its complement 0xEDCBA988 as CB ED 88 A9.
    order(0u - serial, bytes.data() + 4);
    return bytes;
}

}  // namespace kv::vantor
