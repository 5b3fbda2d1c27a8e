/*
 * Expands the "%" inserts and escapes of a message template with typed arguments. The four
 * overloads all end in formatUtf8, which walks the template once from left to right; UTF-16
 * templates are converted to UTF-8 before it and the result is converted back. For an insert,
 * parseInsertFormat turns the text between the "!"s into an InsertFormat, and formatInsert chooses
 * the string, character, pointer, floating-point or integer path by its type letter. Either step
 * answers nullopt for input it cannot use, and formatUtf8 writes that into the output as a marker
 * instead of returning an error.
 */
#include "platform/text/FormatMessage.h"

#include "platform/text/Utf.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace kv::text {

namespace {

// Bounds width and precision alike, and so also the padding a template can ask for.
constexpr int kMaxWidth = 1024;

// Default stands for 32 bits: no prefix, "l", "L", "w" and "I32" all map to it.
enum class Size { Default, Bits8, Bits16, Bits64 };

// A width or precision of -1 means "not given", which must stay distinct from 0: "%.0f" and "%f"
// print differently. The default values describe a bare %N, that is "s".
struct InsertFormat {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
    char type = 's';
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most kMaxWidth; nullopt when larger.
std::optional<int> readBounded(std::string_view s, size_t& i)
{
    // Without a digit the result is 0 and i stays put, so a lone "." means precision 0, as in C.
    int value = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        value = value * 10 + (s[i] - '0');
        // Checking after each digit keeps value at 10249 or less (1024 * 10 + 9), so a long run of
        // digits cannot overflow the int.
        if (value > kMaxWidth)
            return std::nullopt;
    }
    return value;
}

// The text between the "!"s of an insert.
std::optional<InsertFormat> parseInsertFormat(std::string_view s)
{
    InsertFormat f;
    size_t i = 0;
    // A leading "0" is taken here as a flag, so "08lX" gives flags "0" and width 8.
    while (i < s.size() && std::string_view("-+ #0").find(s[i]) != std::string_view::npos)
        f.flags += s[i++];
    if (i < s.size() && isDigit(s[i])) {
        const auto width = readBounded(s, i);
        if (!width)
            return std::nullopt;
        f.width = *width;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        const auto precision = readBounded(s, i);
        if (!precision)
            return std::nullopt;
        f.precision = *precision;
    }
    const std::string_view rest = s.substr(i);
    struct Prefix { std::string_view text; Size size; };
    // The first match wins, so a longer prefix must come before its own beginning: with "h" ahead
    // of "hh", "hhd" would leave "hd" and be rejected below.
    for (const Prefix& prefix : {Prefix{"hh", Size::Bits8}, Prefix{"h", Size::Bits16}, Prefix{"ll", Size::Bits64},
                                 Prefix{"l", Size::Default}, Prefix{"L", Size::Default}, Prefix{"I64", Size::Bits64},
                                 Prefix{"I32", Size::Default}, Prefix{"I", Size::Bits64}, Prefix{"w", Size::Default}}) {
        if (rest.starts_with(prefix.text)) {
            f.size = prefix.size;
            i += prefix.text.size();
            break;
        }
    }
    // Exactly one character, the type, must be left. The length test comes first so that s[i] is
    // in range; it also rejects an empty format ("%1!!").
    if (i + 1 != s.size() || std::string_view("cCdiouxXeEfFgGaApsS").find(s[i]) == std::string_view::npos)
        return std::nullopt;
    f.type = s[i];
    // C leaves "#" undefined for these.
    if (f.flags.find('#') != std::string::npos && std::string_view("cCdiupsS").find(f.type) != std::string_view::npos)
        return std::nullopt;
    return f;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" has two bytes and counts
// as one.
size_t codePointCount(std::string_view s)
{
    size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `count` code points of s.
std::string_view firstCodePoints(std::string_view s, size_t count)
{
    size_t i = 0;
    for (size_t seen = 0; i < s.size(); ++i) {
        // Stops at the first byte of the character after the last one wanted. For "éa" and count 1
        // that is index 2, so both bytes of "é" are kept.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == count)
            break;
    }
    return s.substr(0, i);
}

// Pads by characters, where printf would count bytes. Only the "-" flag matters here: "05s" still
// fills with blanks. The negative width must be ruled out before the cast to size_t.
std::string padded(std::string_view text, const InsertFormat& f)
{
    const size_t length = codePointCount(text);
    if (f.width < 0 || length >= static_cast<size_t>(f.width))
        return std::string(text);
    const std::string fill(f.width - length, ' ');
    return f.flags.find('-') != std::string::npos ? std::string(text) + fill : fill + std::string(text);
}

// The first snprintf only measures, the second writes; the extra byte holds the terminator and is
// cut off again. The conversion in `format` must match the C type of `value`, since nothing checks
// it.
std::string printfText(const std::string& format, auto value)
{
    const int length = std::snprintf(nullptr, 0, format.c_str(), value);
    if (length < 0)
        return {};
    std::string out(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    out.resize(static_cast<size_t>(length));
    return out;
}

// Rebuilds the C conversion with the caller's size instead of the insert's own, because the value
// has been widened by then: "08lX" becomes "%08llX".
std::string cFormat(const InsertFormat& f, std::string_view size)
{
    std::string s = "%" + f.flags;
    if (f.width >= 0)
        s += std::to_string(f.width);
    if (f.precision >= 0)
        s += "." + std::to_string(f.precision);
    s += size;
    s += f.type;
    return s;
}

// A plain decimal insert (no flags, width or precision) needs no printf.
template <class T>
std::string integerText(T value, const InsertFormat& f)
{
    if (f.flags.empty() && f.width < 0 && f.precision < 0 && f.type != 'o' && f.type != 'x' && f.type != 'X') {
        // The longest 64-bit values take 20 characters, sign included. to_chars writes no
        // terminator, so the string is built up to the returned end.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return std::string(digits, end);
    }
    return printfText(cFormat(f, "ll"), value);
}

// Signed values are sign-extended, so an int32 of -1 becomes 64 one bits and still prints as -1
// with "lld". Non-integers give nullopt.
std::optional<std::uint64_t> integerBits(const FormatArg::Value& v)
{
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(*i));
    if (const auto* u = std::get_if<std::uint32_t>(&v))
        return *u;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<std::uint64_t>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v))
        return *u;
    return std::nullopt;
}

// The format, not the argument, decides size and sign: -1 gives 4294967295 with "u" and FF with
// "hhX", and 5000000000 gives 705032704 with "d".
std::string formatInteger(std::uint64_t bits, const InsertFormat& f)
{
    if (f.type == 'd' || f.type == 'i') {
        long long value;
        switch (f.size) {
        case Size::Bits8: value = static_cast<std::int8_t>(bits); break;
        case Size::Bits16: value = static_cast<std::int16_t>(bits); break;
        case Size::Bits64: value = static_cast<std::int64_t>(bits); break;
        default: value = static_cast<std::int32_t>(bits); break;
        }
        return integerText(value, f);
    }
    unsigned long long value;
    switch (f.size) {
    case Size::Bits8: value = static_cast<std::uint8_t>(bits); break;
    case Size::Bits16: value = static_cast<std::uint16_t>(bits); break;
    case Size::Bits64: value = bits; break;
    default: value = static_cast<std::uint32_t>(bits); break;
    }
    return integerText(value, f);
}

std::string formatCharacter(std::uint64_t bits, const InsertFormat& f)
{
    // The number is taken as a code point, or as its low byte with "hh" (321 gives "A"). Values
    // that are not characters become U+FFFD, so the steps below form valid UTF-16.
    char32_t cp = f.size == Size::Bits8 ? static_cast<std::uint8_t>(bits) : static_cast<std::uint32_t>(bits);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    std::u16string utf16;
    if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00.
        utf16 += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        utf16 += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        utf16 += static_cast<char16_t>(cp);
    }
    return padded(utf16ToUtf8(utf16), f);
}

// The insert's text, or nullopt when the argument does not fit the format.
std::optional<std::string> formatInsert(const FormatArg::Value& v, const InsertFormat& f)
{
    switch (f.type) {
    case 's':
    case 'S': {
        std::string text;
        if (const auto* s = std::get_if<std::string_view>(&v))
            text = *s;
        else if (const auto* w = std::get_if<std::u16string_view>(&v))
            text = utf16ToUtf8(*w);
        else
            return std::nullopt;
        // Cut first, then pad: "-10.3s" with "abcdef" gives "abc" and seven blanks.
        if (f.precision >= 0)
            text = firstCodePoints(text, static_cast<size_t>(f.precision));
        return padded(text, f);
    }
    case 'c':
    case 'C': {
        const auto bits = integerBits(v);
        return bits ? std::optional(formatCharacter(*bits, f)) : std::nullopt;
    }
    case 'p': {
        const auto* p = std::get_if<const void*>(&v);
        if (!p)
            return std::nullopt;
        // Sixteen upper-case hex digits without "0x"; precision and flags other than "-" have no
        // effect.
        return padded(printfText("%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(*p))), f);
    }
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        // Integers are not converted: 3 does not fit "f", 3.0 does.
        const auto* d = std::get_if<double>(&v);
        return d ? std::optional(printfText(cFormat(f, ""), *d)) : std::nullopt;
    }
    default: {
        const auto bits = integerBits(v);
        return bits ? std::optional(formatInteger(*bits, f)) : std::nullopt;
    }
    }
}

std::string formatUtf8(std::string_view fmt, std::span<const FormatArg> args)
{
    std::string out;
    out.reserve(fmt.size());
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            // Copies the literal run up to the next "%" in one go; min turns npos into the end of
            // the text.
            const size_t insert = std::min(fmt.find('%', i), fmt.size());
            out.append(fmt.substr(i, insert - i));
            i = insert;
            continue;
        }
        if (i + 1 == fmt.size())
            break;
        const char next = fmt[i + 1];
        // Because "%0" ends here, an insert number is at least 1 and `number - 1` below cannot
        // wrap.
        if (next == '0')
            break;
        if (!isDigit(next)) {
            switch (next) {
            case 'n': out += "\r\n"; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += ' '; break;
            // Copies one byte. The remaining bytes of a multi-byte character follow as literal
            // text in the next round.
            default: out += next; break;
            }
            i += 2;
            continue;
        }
        // %1 to %99, then an optional !format!.
        size_t j = i + 2;
        size_t number = next - '0';
        // At most two digits belong to the number: "%123" is insert 12 followed by "3".
        if (j < fmt.size() && isDigit(fmt[j]))
            number = number * 10 + (fmt[j++] - '0');
        std::optional<InsertFormat> format = InsertFormat{};
        if (j < fmt.size() && fmt[j] == '!') {
            const size_t close = fmt.find('!', j + 1);
            if (close == std::string_view::npos) {
                // An unclosed "!" takes the whole rest of the template into the marker.
                format.reset();
                j = fmt.size();
            } else {
                format = parseInsertFormat(fmt.substr(j + 1, close - j - 1));
                j = close + 1;
            }
        }
        const std::string_view insert = fmt.substr(i, j - i);
        i = j;
        // Tested before the format's validity, so an absent argument is reported as missing even
        // when its format is bad too.
        if (number > args.size()) {
            out += "[missing %" + std::to_string(number) + "]";
            continue;
        }
        std::optional<std::string> text;
        if (format)
            text = formatInsert(args[number - 1].value(), *format);
        if (text)
            out += *text;
        else
            out.append("[bad ").append(insert).append("]");
    }
    return out;
}

}  // namespace

std::string formatMessage(std::string_view format, std::span<const FormatArg> args)
{
    return formatUtf8(format, args);
}

std::string formatMessage(std::string_view format, std::initializer_list<FormatArg> args)
{
    return formatUtf8(format, std::span<const FormatArg>(args.begin(), args.size()));
}

std::u16string formatMessage(std::u16string_view format, std::span<const FormatArg> args)
{
    return utf8ToUtf16(formatUtf8(utf16ToUtf8(format), args));
}

std::u16string formatMessage(std::u16string_view format, std::initializer_list<FormatArg> args)
{
    return formatMessage(format, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace kv::text
