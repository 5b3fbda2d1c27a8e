/*
 * Converts field values between their in-memory slots and blank-padded text in a record. Each Pack
 * and Unpack handles exactly Length() bytes and moves the shared cursor past them, so calling the
 * fields in table order walks the whole record. Numbers and times go through memcpy, so their
 * slots need no alignment. Dates and floats that cannot be parsed read back as 0 instead of
 * raising an error.
 */
#include "Diagnostics/odbc/dbf/DbfField.h"

#include "platform/text/Number.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>

namespace kv::dbf {

namespace {

// The result is a view into the argument, which must outlive it; blank text gives an empty view.
std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Copies `text` right-aligned into `width` bytes; a longer text keeps its first `width`.
void putRightAligned(char* out, std::size_t width, std::string_view text)
{
    std::memset(out, ' ', width);
    if (text.size() >= width) {
        std::memcpy(out, text.data(), width);
    } else {
        std::memcpy(out + width - text.size(), text.data(), text.size());
    }
}

}  // namespace

void DbfStringField::Pack(char*& cursor, const void* slot) const
{
    // Blanks go in first because the copy below may be shorter than the field.
    std::memset(cursor, ' ', Length());
    if (wide_) {
        const auto* text = static_cast<const char16_t*>(slot);
        const std::string utf8 =
            kv::text::utf16ToUtf8(std::u16string_view(text, std::char_traits<char16_t>::length(text)));
        // The cut falls between characters: in a 4-byte field, "abc" followed by a two-byte
        // character keeps "abc" and one blank.
        std::memcpy(cursor, utf8.data(), kv::text::utf8CutLength(utf8, Length()));
    } else {
        const auto* text = static_cast<const char*>(slot);
        // Bounding the scan lets a text fill the field without a terminating zero in reach.
        std::memcpy(cursor, text, strnlen(text, Length()));
    }
    cursor += Length();
}

void DbfStringField::Unpack(const char*& cursor, void* slot) const
{
    const std::string_view raw(cursor, Length());
    cursor += Length();
    if (wide_) {
        // Text after a zero byte is ignored; without one, find gives npos and substr takes the
        // whole field.
        std::u16string text = kv::text::utf8ToUtf16(raw.substr(0, raw.find('\0')));
        // The slot has room for Length() units and the final zero, so anything longer must be cut
        // before the copy.
        if (text.size() > Length()) {
            std::size_t n = Length();
            if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
                --n;  // keep pairs whole
            text.resize(n);
        }
        const auto first = text.find_first_not_of(u" \t");
        const auto last = text.find_last_not_of(u" \t");
        const std::u16string_view trimmed = first == std::u16string::npos
                                                ? std::u16string_view()
                                                : std::u16string_view(text).substr(first, last - first + 1);
        auto* out = static_cast<char16_t*>(slot);
        // Clearing the whole slot supplies the terminating zero and leaves no remains of an
        // earlier, longer value.
        std::memset(out, 0, SlotSize());
        std::copy(trimmed.begin(), trimmed.end(), out);  // a blank field's view has no data
    } else {
        const std::string_view trimmed = trimBlanks(raw);
        auto* out = static_cast<char*>(slot);
        std::memset(out, 0, SlotSize());
        std::copy(trimmed.begin(), trimmed.end(), out);
    }
}

void DbfDateField::Pack(char*& cursor, const void* slot) const
{
    std::int64_t value;
    std::memcpy(&value, slot, sizeof value);
    const std::time_t t = static_cast<std::time_t>(value);
    std::tm tm{};
    char text[16] = "00000000";
    // If localtime_r fails, the preset zeros stay. If strftime returns 0, the buffer contents are
    // unspecified, so the zeros are put back.
    if (localtime_r(&t, &tm) != nullptr && std::strftime(text, sizeof text, "%Y%m%d", &tm) == 0)
        std::strcpy(text, "00000000");
    putRightAligned(cursor, Length(), std::string_view(text, std::strlen(text)));
    cursor += Length();
}

void DbfDateField::Unpack(const char*& cursor, void* slot) const
{
    const std::string text(cursor, Length());
    cursor += Length();
    int year = 0, month = 0, day = 0;
    std::int64_t value = 0;  // a text that is no valid date gives 0
    // "20240315" splits into 2024, 3 and 15, while "00000000" fails the month test and stays 0.
    // The day test ignores the length of the month: 31 April passes and mktime turns it into 1
    // May.
    if (std::sscanf(text.c_str(), "%4d%2d%2d", &year, &month, &day) == 3 && month >= 1 && month <= 12 && day >= 1 &&
        day <= 31) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        // A negative flag makes mktime work out daylight saving itself. The result is local
        // midnight, so the time of day does not survive a round trip.
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t != static_cast<std::time_t>(-1))
            value = t;
    }
    std::memcpy(slot, &value, sizeof value);
}

void DbfFloatField::Pack(char*& cursor, const void* slot) const
{
    double value;
    std::memcpy(&value, slot, sizeof value);
    // The largest double has 309 digits before the point. Should many decimals still exceed the
    // buffer, to_chars reports an error and the field is filled with stars.
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, Decimals());
    std::string_view formatted = r.ec == std::errc() ? std::string_view(text, r.ptr - text) : std::string_view("*");
    const auto point = formatted.find('.');
    const std::size_t before = point == std::string_view::npos ? formatted.size() : point;
    // Only the sign and the digits before the point must fit; decimals may be cut. In a field of 6
    // with 2 decimals, 12345.67 has 5 such digits and is stored as "12345.", whereas 1234567.00
    // has 7 and becomes stars.
    if (before > Length() || r.ec != std::errc()) {
        std::memset(cursor, '*', Length());
    } else {
        putRightAligned(cursor, Length(), formatted);
    }
    cursor += Length();
}

void DbfFloatField::Unpack(const char*& cursor, void* slot) const
{
    const std::string_view text = trimBlanks(std::string_view(cursor, Length()));
    cursor += Length();
    double value = 0.0;
    if (text.find('*') != std::string_view::npos) {
        value = DBL_MAX;
    } else {
        // On blank or unreadable text from_chars leaves value untouched, so it stays 0.0.
        std::from_chars(text.data(), text.data() + text.size(), value);
    }
    std::memcpy(slot, &value, sizeof value);
}

void DbfBooleanField::Pack(char*& cursor, const void* slot) const
{
    std::int32_t value;
    std::memcpy(&value, slot, sizeof value);
    std::memset(cursor, ' ', Length());
    cursor[0] = value != 0 ? 'T' : 'F';
    cursor += Length();
}

void DbfBooleanField::Unpack(const char*& cursor, void* slot) const
{
    const char c = cursor[0];
    cursor += Length();
    // Y and y count as true as well as T and t; any other byte, a blank included, reads as false.
    const std::int32_t value = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
    std::memcpy(slot, &value, sizeof value);
}

void DbfNumericField::Pack(char*& cursor, const void* slot) const
{
    std::int32_t value;
    std::memcpy(&value, slot, sizeof value);
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    char text[16];
    const auto r = std::to_chars(text, text + sizeof text, value);
    putRightAligned(cursor, Length(), std::string_view(text, r.ptr - text));
    cursor += Length();
}

void DbfNumericField::Unpack(const char*& cursor, void* slot) const
{
    // The copy into a string provides the terminating zero that the view into the record lacks.
    const std::string text(trimBlanks(std::string_view(cursor, Length())));
    cursor += Length();
    const std::int32_t value = kv::text::strToL32(text.c_str(), nullptr, 10);
    std::memcpy(slot, &value, sizeof value);
}

}  // namespace kv::dbf
