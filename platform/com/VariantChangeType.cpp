/*
 * Converts a VARIANT from one type to another, working on a private copy so that the destination
 * changes only after the conversion has succeeded. VariantChangeTypeEx resolves references, checks
 * the target type and calls convert, which settles equal types, empty, null, objects and error
 * codes before the general case. Numbers pass through the neutral Number form, filled by
 * readNumber and stored by writeNumber with rounding and range checks. writeText produces text and
 * readText reads it, with DateReader for dates. The helpers set the result's vt only once the
 * value is known to fit, so a failed conversion leaves nothing to release.
 */
#include "platform/com/Dispatch.h"
#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"
#include "platform/text/NoCase.h"

#include <cfloat>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

// Conversions between the value types of a VARIANT. The text forms are the C locale's
// and US English dates for every LCID (see Variant.h).

namespace {

using Int128 = __int128;
using kv::text::equalsNoCase;

// A numeric value on its way between two types.
struct Number {
    enum Kind { Integer, Real, Currency } kind = Integer;
    // 128 bits hold both signed and unsigned 64-bit values, and still do after scaling by 10000,
    // so range checks can come after the arithmetic.
    Int128 integer = 0;  // Integer: the value; Currency: the value times 10000
    double real = 0;
};

double roundHalfEven(double x)
{
    // floor rounds towards minus infinity, so rest lies in 0 to 1 for negative input too. For -2.5
    // floor is -3 and rest 0.5; -3 is odd, so the result is -2.
    const double floor = std::floor(x);
    const double rest = x - floor;
    if (rest < 0.5)
        return floor;
    if (rest > 0.5)
        return floor + 1;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Integer division by `divisor` rounding half to even.
Int128 divideHalfEven(Int128 value, Int128 divisor)
{
    // The divisor must be positive. Division truncates towards zero, so rounding moves away from
    // zero: -35000 by 10000 gives -3, rest -5000, a tie with an odd quotient, hence -4. The sign
    // comes from value because the quotient may be 0, as for -7000, which becomes -1.
    Int128 quotient = value / divisor;
    const Int128 rest = value % divisor;
    const Int128 twice = (rest < 0 ? -rest : rest) * 2;
    const int sign = value < 0 ? -1 : 1;
    if (twice > divisor || (twice == divisor && quotient % 2 != 0))
        quotient += sign;
    return quotient;
}

bool realToInteger(double x, Int128* out)
{
    // The bound also keeps the cast to Int128 defined. A value below it may still be too large for
    // the target, so callers check the range themselves.
    constexpr double kLimit = 36893488147419103232.0;  // 2^65: beyond every integer type
    if (!std::isfinite(x) || std::fabs(x) >= kLimit)
        return false;
    *out = static_cast<Int128>(roundHalfEven(x));
    return true;
}

bool toInteger(const Number& n, Int128* out)
{
    switch (n.kind) {
    case Number::Integer:
        *out = n.integer;
        return true;
    case Number::Currency:
        *out = divideHalfEven(n.integer, 10000);
        return true;
    default:
        return realToInteger(n.real, out);
    }
}

double toReal(const Number& n)
{
    switch (n.kind) {
    case Number::Integer:
        return static_cast<double>(n.integer);
    case Number::Currency:
        // Very large amounts can lose their last digits here, since a double carries 53
        // significant bits. Conversions from currency to integers avoid this path and use
        // divideHalfEven.
        return static_cast<double>(n.integer) / 10000.0;
    default:
        return n.real;
    }
}

bool isZero(const Number& n)
{
    return n.kind == Number::Real ? n.real == 0 : n.integer == 0;
}

// ---- text

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The text of a BSTR if it is plain ASCII (every form read here is).
bool asciiText(BSTR text, std::string* out)
{
    // A null BSTR counts as length 0 and gives empty text, which the number and date readers then
    // refuse.
    const UINT length = SysStringLen(text);
    out->clear();
    out->reserve(length);
    for (UINT i = 0; i < length; ++i) {
        if (text[i] == 0 || text[i] > 0x7F)
            return false;
        out->push_back(static_cast<char>(text[i]));
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The power of ten of the leading digit of well-formed number text (which is not zero).
long decimalExponent(std::string_view s)
{
    // Counts up for digits before the point once a non-zero digit was seen, and down for zeros
    // after the point until one is seen. "123" gives 2; "0.00123" goes from -1 to -3. A leading
    // minus sign is skipped because it is neither digit nor point.
    long exponent = -1;
    bool seenPoint = false;
    bool seenDigit = false;
    std::size_t i = 0;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            seenPoint = true;
        } else if (isDigit(s[i])) {
            seenDigit = seenDigit || s[i] != '0';
            if (seenDigit && !seenPoint)
                ++exponent;
            else if (!seenDigit && seenPoint)
                --exponent;
        }
    }
    long written = 0;
    if (i < s.size()) {
        // Reading s[i + 1] relies on parseNumber having checked that at least one digit follows
        // the exponent letter and its optional sign. The cap below keeps a long run of exponent
        // digits from overflowing.
        const std::string_view digits = s.substr(s[i + 1] == '+' || s[i + 1] == '-' ? i + 2 : i + 1);
        for (char c : digits)
            written = std::min(written * 10 + (c - '0'), 100000L);  // far beyond any double
        if (s[i + 1] == '-')
            written = -written;
    }
    return exponent + written;
}

// [sign] digits [. digits] [(e|E) [sign] digits], with blanks around it.
bool parseNumber(std::string_view text, Number* out)
{
    const std::string_view s = trimBlanks(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone
    // fails.
    std::size_t digits = 0;
    for (; i < s.size() && isDigit(s[i]); ++i)
        ++digits;
    bool integral = true;
    if (i < s.size() && s[i] == '.') {
        integral = false;
        for (++i; i < s.size() && isDigit(s[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integral = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        if (i == start)
            return false;
    }
    if (i != s.size())
        return false;

    // from_chars takes no leading '+'.
    const std::string_view body = s.front() == '+' ? s.substr(1) : s;
    // Plain integers are parsed exactly, as a double would lose digits above 2^53. The magnitude
    // may reach 18446744073709551615; a longer one falls through to the double below and later
    // fails the integer range check.
    if (integral) {
        const bool negative = body.front() == '-';
        const std::string_view magnitude = negative ? body.substr(1) : body;
        unsigned long long value = 0;
        const auto r = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
        if (r.ec == std::errc()) {
            out->kind = Number::Integer;
            out->integer = negative ? -static_cast<Int128>(value) : static_cast<Int128>(value);
            return true;
        }
    }
    double value = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
    // from_chars reports too large and too small alike and leaves value unchanged, so the decimal
    // exponent tells them apart. "1e400" becomes infinity, which readNumber turns into
    // DISP_E_OVERFLOW; "1e-400" becomes 0.
    if (r.ec == std::errc::result_out_of_range)
        value = decimalExponent(body) > 0 ? HUGE_VAL : 0.0;  // too large is an overflow, too small zero
    else if (r.ec != std::errc())
        return false;
    out->kind = Number::Real;
    out->real = value;
    return true;
}

// Shortest text that reads back exactly, exponent written as "E+20" / "E-07".
template <class Real>
std::string formatReal(Real value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
    char buffer[64];
    // Being a template matters here: to_chars on a float finds the shortest text for that float,
    // so 0.1f gives "0.1" and not the longer digits of its double value.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, r.ptr);
    const auto e = text.find('e');
    if (e == std::string::npos)
        return text;
    // to_chars writes a lowercase e followed by a sign, so e + 2 is the first exponent digit:
    // "1e+20" becomes "1E+20".
    const char sign = text[e + 1] == '-' ? '-' : '+';
    std::string exponent = text.substr(e + 2);
    if (exponent.size() < 2)
        exponent.insert(0, "0");
    return text.substr(0, e) + "E" + sign + exponent;
}

std::string formatInteger(Int128 value)
{
    const bool negative = value < 0;
    // Negating in the unsigned type is defined for the lowest Int128 as well. The do loop runs at
    // least once, so zero gives "0".
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : value;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

std::string formatCurrency(LONGLONG scaled)
{
    // Widened first because the lowest 64-bit value has no positive counterpart in 64 bits.
    const Int128 value = scaled;
    const Int128 magnitude = value < 0 ? -value : value;
    std::string text = formatInteger(magnitude / 10000);
    std::string fraction = formatInteger(magnitude % 10000);
    if (magnitude % 10000 != 0) {
        // Restores the leading zeros that formatInteger drops, then cuts trailing ones. For -500
        // the fraction "500" becomes "0500" and then "05", giving "-0.05"; the sign is added last
        // because the whole part 0 cannot carry it.
        fraction.insert(0, 4 - fraction.size(), '0');
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return value < 0 ? "-" + text : text;
}

// "M/D/YYYY h:mm:ss AM", without the time at midnight, without the date on 1899-12-30.
bool formatDate(DATE date, std::string* out)
{
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return false;
    const bool hasDate = !(st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30);
    const bool hasTime = st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0;
    char buffer[64];
    out->clear();
    if (hasDate) {
        std::snprintf(buffer, sizeof buffer, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
        *out = buffer;
    }
    // Date zero has neither a date part nor a time part, so the second condition makes it
    // "12:00:00 AM" instead of empty text.
    if (hasTime || !hasDate) {
        // Hours 0 and 12 both show as 12 and differ by the marker; 13 shows as 1 PM.
        const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u %s", hour12, st.wMinute, st.wSecond,
                      st.wHour < 12 ? "AM" : "PM");
        *out += (hasDate ? " " : "") + std::string(buffer);
    }
    return true;
}

// Reads the date and time forms of Variant.h.
class DateReader {
public:
    // Keeps a view, not a copy, so the text must outlive the reader. Trimming here means that
    // blanks met later are followed by more text.
    explicit DateReader(std::string_view text) : m_s(trimBlanks(text)) {}

    bool read(DATE* out)
    {
        // The third field is the day of the week, so this is 1899-12-30, day zero of a DATE. Text
        // with a time alone thus yields just the fraction of a day.
        SYSTEMTIME st{1899, 12, 0, 30, 0, 0, 0, 0};
        const std::size_t start = m_i;
        unsigned first = 0;
        // This number may be a year, a month or an hour; the separator after it decides. The limit
        // of four digits suits the year, while the range of an hour is checked in time.
        if (!number(&first, 4))
            return false;
        if (accept('-')) {  // ISO: YYYY-MM-DD
            unsigned month = 0, day = 0;
            if (!number(&month, 2) || !accept('-') || !number(&day, 2))
                return false;
            st.wYear = static_cast<WORD>(first);
            st.wMonth = static_cast<WORD>(month);
            st.wDay = static_cast<WORD>(day);
            if (accept('T') || blanks()) {
                if (!time(&st, false))
                    return false;
            }
        } else if (accept('/')) {  // US: M/D/YYYY
            unsigned day = 0, year = 0;
            if (!number(&day, 2) || !accept('/') || !number(&year, 4))
                return false;
            st.wMonth = static_cast<WORD>(first);
            st.wDay = static_cast<WORD>(day);
            st.wYear = static_cast<WORD>(year);
            if (blanks() && !time(&st, true))
                return false;
        } else {
            // Neither date separator followed, so the cursor goes back and time reads the same
            // digits again as the hour.
            m_i = start;
            if (!time(&st, true))
                return false;
        }
        // Leftover characters make the text invalid, even after a complete date. Month and day are
        // not checked against the calendar in this class; the result depends on
        // SystemTimeToVariantTime accepting them.
        return m_i == m_s.size() && SystemTimeToVariantTime(&st, out);
    }

private:
    // h:mm[:ss][ AM|PM]
    bool time(SYSTEMTIME* st, bool allowMarker)
    {
        unsigned hour = 0, minute = 0, second = 0;
        if (!number(&hour, 2) || !accept(':') || !number(&minute, 2))
            return false;
        if (accept(':') && !number(&second, 2))
            return false;
        if (allowMarker) {
            const std::size_t before = m_i;
            blanks();
            const std::string_view rest = m_s.substr(m_i);
            const bool am = rest.size() >= 2 && equalsNoCase(rest.substr(0, 2), "AM");
            const bool pm = rest.size() >= 2 && equalsNoCase(rest.substr(0, 2), "PM");
            if (am || pm) {
                // With a marker the hour must be 1 to 12. Taking it modulo 12 first makes 12 AM
                // hour 0 and 12 PM hour 12, while 1 PM becomes 13.
                if (hour < 1 || hour > 12)
                    return false;
                hour = hour % 12 + (pm ? 12 : 0);
                m_i += 2;
            } else {
                // Gives the skipped blanks back, leaving the cursor directly after the time when
                // no marker follows.
                m_i = before;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        st->wHour = static_cast<WORD>(hour);
        st->wMinute = static_cast<WORD>(minute);
        st->wSecond = static_cast<WORD>(second);
        return true;
    }

    bool number(unsigned* out, int maxDigits)
    {
        int digits = 0;
        unsigned value = 0;
        while (m_i < m_s.size() && isDigit(m_s[m_i]) && digits < maxDigits) {
            value = value * 10 + static_cast<unsigned>(m_s[m_i++] - '0');
            ++digits;
        }
        *out = value;
        // Fails when another digit follows the allowed ones, so "12345" is refused rather than
        // split into 1234 and 5. With at most four digits the value cannot overflow and fits a
        // WORD.
        return digits > 0 && !(m_i < m_s.size() && isDigit(m_s[m_i]));
    }

    bool accept(char c)
    {
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }

    bool blanks()
    {
        const std::size_t start = m_i;
        while (m_i < m_s.size() && isBlank(m_s[m_i]))
            ++m_i;
        return m_i > start;
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

// ---- conversions

bool isIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8:
        return true;
    default:
        return false;
    }
}

bool isNumberType(VARTYPE vt)
{
    return isIntegerType(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DATE || vt == VT_BOOL;
}

// The source as a number; VT_BOOL true is -1.
HRESULT readNumber(const VARIANT& v, Number* n)
{
    // The caller passes a fresh Number, whose default kind is Integer, so the integer cases set
    // just the value.
    switch (v.vt) {
    case VT_EMPTY: n->integer = 0; break;
    // Whether plain char is signed depends on the platform; the cast makes the byte 0xFF read as
    // -1 everywhere.
    case VT_I1: n->integer = static_cast<signed char>(v.cVal); break;
    case VT_UI1: n->integer = v.bVal; break;
    case VT_I2: n->integer = v.iVal; break;
    case VT_UI2: n->integer = v.uiVal; break;
    case VT_I4: n->integer = v.lVal; break;
    case VT_INT: n->integer = v.intVal; break;
    case VT_UI4: n->integer = v.ulVal; break;
    case VT_UINT: n->integer = v.uintVal; break;
    case VT_I8: n->integer = v.llVal; break;
    case VT_UI8: n->integer = v.ullVal; break;
    case VT_BOOL: n->integer = v.boolVal ? -1 : 0; break;
    case VT_R4: n->kind = Number::Real; n->real = v.fltVal; break;
    case VT_R8: n->kind = Number::Real; n->real = v.dblVal; break;
    case VT_DATE: n->kind = Number::Real; n->real = v.date; break;
    case VT_CY: n->kind = Number::Currency; n->integer = v.cyVal.int64; break;
    case VT_BSTR: {
        std::string text;
        if (!asciiText(v.bstrVal, &text) || !parseNumber(text, n))
            return DISP_E_TYPEMISMATCH;
        // Infinity can come from parseNumber just for text too large for a double, as the word
        // itself is not accepted. It is reported as an overflow, not as bad text.
        return n->kind == Number::Real && std::isinf(n->real) ? DISP_E_OVERFLOW : S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

HRESULT writeInteger(const Number& n, VARTYPE vt, VARIANT* out)
{
    struct Range {
        Int128 min;
        Int128 max;
    };
    Range range{};
    switch (vt) {
    case VT_I1: range = {INT8_MIN, INT8_MAX}; break;
    case VT_I2: range = {INT16_MIN, INT16_MAX}; break;
    case VT_I4: case VT_INT: range = {INT32_MIN, INT32_MAX}; break;
    case VT_I8: range = {INT64_MIN, INT64_MAX}; break;
    case VT_UI1: range = {0, UINT8_MAX}; break;
    case VT_UI2: range = {0, UINT16_MAX}; break;
    case VT_UI4: case VT_UINT: range = {0, UINT32_MAX}; break;
    // Stands for VT_UI8. Callers pass integer types only, as writeNumber checks with
    // isIntegerType.
    default: range = {0, UINT64_MAX}; break;
    }
    Int128 value = 0;
    // The range is tested after rounding: 255.5 rounds to 256 and does not fit VT_UI1, while 254.5
    // rounds to 254 and does.
    if (!toInteger(n, &value) || value < range.min || value > range.max)
        return DISP_E_OVERFLOW;
    out->vt = vt;
    switch (vt) {
    case VT_I1: out->cVal = static_cast<char>(value); break;
    case VT_I2: out->iVal = static_cast<SHORT>(value); break;
    case VT_I4: case VT_INT: out->lVal = static_cast<LONG>(value); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(value); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(value); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(value); break;
    case VT_UI4: case VT_UINT: out->ulVal = static_cast<ULONG>(value); break;
    default: out->ullVal = static_cast<ULONGLONG>(value); break;
    }
    return S_OK;
}

HRESULT writeNumber(const Number& n, VARTYPE vt, VARIANT* out)
{
    if (isIntegerType(vt))
        return writeInteger(n, vt, out);
    switch (vt) {
    case VT_BOOL:
        // Tests the unrounded value, so 0.2 is true although it would round to the integer 0.
        out->boolVal = isZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
        break;
    case VT_R4: {
        const double value = toReal(n);
        // Checked before the cast, because converting a double outside the range of float is
        // undefined. Infinity fails here as well.
        if (std::fabs(value) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(value);
        break;
    }
    case VT_R8:
        out->dblVal = toReal(n);
        break;
    case VT_DATE: {
        const double value = toReal(n);
        SYSTEMTIME unused{};
        // Called for its range check alone; the broken-down time is discarded.
        if (!VariantTimeToSystemTime(value, &unused))
            return DISP_E_OVERFLOW;
        out->date = value;
        break;
    }
    case VT_CY: {
        Int128 scaled = 0;
        // Currency and integers are scaled exactly in 128 bits. A real is multiplied first and
        // then rounded half to even, so 2.5 is stored as 25000.
        if (n.kind == Number::Currency)
            scaled = n.integer;
        else if (n.kind == Number::Integer)
            scaled = n.integer * 10000;
        else if (!realToInteger(n.real * 10000.0, &scaled))
            return DISP_E_OVERFLOW;
        if (scaled < INT64_MIN || scaled > INT64_MAX)
            return DISP_E_OVERFLOW;
        out->cyVal.int64 = static_cast<LONGLONG>(scaled);
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    out->vt = vt;
    return S_OK;
}

HRESULT writeText(const VARIANT& v, USHORT flags, VARIANT* out)
{
    std::string text;
    switch (v.vt) {
    case VT_EMPTY:
        break;
    case VT_BOOL:
        text = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) ? (v.boolVal ? "True" : "False")
                                                                 : (v.boolVal ? "-1" : "0");
        break;
    case VT_R4:
        text = formatReal(v.fltVal);
        break;
    case VT_R8:
        text = formatReal(v.dblVal);
        break;
    case VT_CY:
        text = formatCurrency(v.cyVal.int64);
        break;
    case VT_DATE:
        if (!formatDate(v.date, &text))
            return E_INVALIDARG;
        break;
    default: {
        if (!isIntegerType(v.vt))
            return DISP_E_TYPEMISMATCH;
        Number n;
        // The result can be ignored because the type was just confirmed to be an integer type, for
        // which readNumber does not fail.
        readNumber(v, &n);
        text = formatInteger(n.integer);
        break;
    }
    }
    out->bstrVal = kv::com::Bstr::fromUtf8(text).detach();
    if (!out->bstrVal)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT readText(const VARIANT& v, VARTYPE vt, VARIANT* out)
{
    std::string text;
    if (!asciiText(v.bstrVal, &text))
        return DISP_E_TYPEMISMATCH;
    // Dates are read from their text forms alone: "12.5" is a type mismatch here, although the
    // number 12.5 converts to VT_DATE.
    if (vt == VT_DATE) {
        if (!DateReader(text).read(&out->date))
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_DATE;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        const std::string_view word = trimBlanks(text);
        if (equalsNoCase(word, "true") || equalsNoCase(word, "false")) {
            out->boolVal = equalsNoCase(word, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            out->vt = VT_BOOL;
            return S_OK;
        }
    }
    // Text for VT_BOOL that is neither word also gets here, so "0" gives false and "2" gives true.
    Number n;
    if (const HRESULT hr = readNumber(v, &n); FAILED(hr))
        return hr;
    return writeNumber(n, vt, out);
}

// Declared ahead because convertValueProperty and convert call each other.
HRESULT convert(VARIANT& value, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out);

// An object's value is its default property; it is read once (no value of a value).
HRESULT convertValueProperty(IDispatch* object, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out)
{
    kv::com::Variant property;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &property, nullptr, nullptr);
    // The object may answer with a VT_BYREF value, which convert does not take. Copying property
    // onto itself resolves the reference and leaves other values unchanged.
    if (SUCCEEDED(hr))
        hr = VariantCopyInd(&property, &property);
    // The added flag stops the recursion: if the property is itself an object, asking for a value
    // type ends in DISP_E_TYPEMISMATCH instead of another Invoke.
    return SUCCEEDED(hr) ? convert(property, lcid, flags | VARIANT_NOVALUEPROP, vt, out) : hr;
}

// Converts an owned value that is not VT_BYREF into `out` (initialised, empty).
HRESULT convert(VARIANT& value, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* out)
{
    // Moves the value instead of copying it. Resetting the source matters because the caller
    // clears it afterwards, which would free a BSTR or array now owned by out. This is also the
    // one way an array gets through to an array type.
    if (value.vt == vt) {
        *out = value;
        VariantInit(&value);
        return S_OK;
    }
    // Whatever the source holds, out is already empty and the caller releases the source.
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL) {
        if (value.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if ((value.vt & VT_ARRAY) || value.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;

    if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) {
        if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            // A null pointer needs no query and becomes a null of the new type. Otherwise
            // QueryInterface returns a reference of its own for out, and the one in value is
            // released by the caller.
            if (value.punkVal) {
                const HRESULT hr = value.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                                                 reinterpret_cast<void**>(&out->punkVal));
                if (FAILED(hr))
                    return hr;
            }
            out->vt = vt;
            return S_OK;
        }
        if (value.vt == VT_UNKNOWN || !value.pdispVal || (flags & VARIANT_NOVALUEPROP))
            return DISP_E_TYPEMISMATCH;
        return convertValueProperty(value.pdispVal, lcid, flags, vt, out);
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;

    if (value.vt == VT_ERROR || vt == VT_ERROR) {
        // Equal types were handled at the top, so one side being VT_I4 means that the other is
        // VT_ERROR. As this comes before the text branches, an error code does not convert to or
        // from text.
        if (value.vt == VT_I4 || vt == VT_I4) {
            out->vt = vt;
            out->lVal = value.lVal;  // lVal and scode share their place
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_BSTR)
        return writeText(value, flags, out);
    if (value.vt == VT_BSTR)
        return readText(value, vt, out);
    if (!isNumberType(vt))
        return DISP_E_BADVARTYPE;
    Number n;
    // VT_EMPTY becomes 0 here, while a VT_DECIMAL source is refused by readNumber's default case.
    if (const HRESULT hr = readNumber(value, &n); FAILED(hr))
        return hr;
    return writeNumber(n, vt, out);
}

bool isTargetType(VARTYPE vt)
{
    // Array targets are tested apart by the caller. A type with VT_BYREF matches nothing in this
    // list and is refused, as are VT_DECIMAL and VT_VARIANT.
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_ERROR || vt == VT_UNKNOWN ||
           vt == VT_DISPATCH || isNumberType(vt);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    // Work on a dereferenced copy: the destination may be the source.
    VARIANT value;
    VariantInit(&value);
    if (const HRESULT hr = VariantCopyInd(&value, pvarSrc); FAILED(hr))
        return hr;
    // Checked before convert, whose shortcut for equal types would otherwise let VT_DECIMAL
    // convert to itself.
    if (!(vt & VT_ARRAY) && !isTargetType(vt)) {
        VariantClear(&value);
        return DISP_E_BADVARTYPE;
    }
    VARIANT result;
    VariantInit(&result);
    // An array type is accepted only when the source has exactly that type, so convert merely
    // moves the array.
    HRESULT hr = (vt & VT_ARRAY) && value.vt != vt ? DISP_E_TYPEMISMATCH : convert(value, lcid, wFlags, vt, &result);
    VariantClear(&value);
    if (SUCCEEDED(hr)) {
        // The old destination value is released last. If that fails, as with a locked array, the
        // destination stays as it was and the finished result is freed below.
        hr = VariantClear(pvargDest);
        if (SUCCEEDED(hr))
            *pvargDest = result;
    }
    if (FAILED(hr))
        VariantClear(&result);
    return hr;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    // The LCID matters just for the Invoke that reads an object's value property; here it is 0.
    return VariantChangeTypeEx(pvargDest, pvarSrc, 0, wFlags, vt);
}
