/*
 * Converts numbers to text and back independently of the process locale. Each constructor stores
 * text, and the reading methods parse that text anew on every call.
 */
#include "Diagnostics/odbc/ini/IniText.h"

#include "platform/text/Number.h"
#include "platform/text/Utf.h"

#include <charconv>
#include <cstdio>

namespace kv::ini {

namespace {

// "%<width>e" without the process locale: six decimals, an exponent of at least two digits.
std::string scientific(double value, int width)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    std::string_view digits(text, static_cast<std::size_t>(r.ptr - text));
    std::string s;
    const auto e = digits.find('e');
    if (e != std::string_view::npos && e + 3 == digits.size()) {
        s.append(digits.substr(0, e + 2)).append("0").append(digits.substr(e + 2));  // e+5 -> e+05
    } else {
        s = digits;
    }
    // 1.5 gives the 12 characters "1.500000e+00", so width 15 adds three blanks. Finite numbers
    // are never shorter than 12, so width 7 adds none.
    if (static_cast<int>(s.size()) < width)
        s = std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
    return s;
}

}  // namespace

IniText::IniText(std::string_view text) : text_(text.substr(0, kv::text::utf8CutLength(text, kMaxBytes))) {}
IniText::IniText(double value) : text_(scientific(value, 15)) {}
IniText::IniText(float value) : text_(scientific(value, 7)) {}
IniText::IniText(std::int16_t value) : text_(std::to_string(value)) {}
IniText::IniText(std::int32_t value) : text_(std::to_string(value)) {}

double IniText::ToDouble() const
{
    std::size_t start = text_.find_first_not_of(" \t");
    if (start == std::string::npos)
        return 0.0;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    if (text_[start] == '+')
        ++start;
    // Stays 0 when no number can be read, since from_chars then leaves it untouched.
    double value = 0.0;
    std::from_chars(text_.data() + start, text_.data() + text_.size(), value);
    return value;
}

std::int32_t IniText::ToLong() const
{
    return kv::text::strToL32(text_.c_str(), nullptr, 10);
}

}  // namespace kv::ini
