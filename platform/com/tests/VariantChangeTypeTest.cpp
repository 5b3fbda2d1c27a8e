/*
 * Feeds tables of conversions to VariantChangeType and compares the HRESULT, the resulting type
 * and the value. Each row is a Case that runCases converts into a new empty Variant: a success
 * must match the expected value exactly, and a failure must leave the target empty. Small helpers
 * build variants whose type a plain constructor would not pick, and describe makes failures
 * readable. Separate tests cover what a table cannot show, such as reads of an object's value
 * property, reference counts and conversion in place.
 */
#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <tuple>

namespace {

using kv::com::Variant;

// The argument is in ten-thousandths: currency(25000) is 2.5.
Variant currency(LONGLONG scaled)
{
    CY cy;
    cy.int64 = scaled;
    return Variant(cy);
}

// The type has to be named, because a double alone would make a VT_R8.
Variant date(double value)
{
    return Variant(value, VT_DATE);
}

Variant null()
{
    Variant v;
    v.vt = VT_NULL;
    return v;
}

// SCODE is a 32-bit integer type, so without the explicit tag the variant could not be told from a
// number.
Variant error(SCODE code)
{
    return Variant(code, VT_ERROR);
}

// True when both hold the same type and value (text compared by its characters).
bool sameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt)
        return false;
    // SysStringLen gives 0 for a null BSTR, so null and empty text count as equal. It also counts
    // embedded NULs, which a search for the terminator would stop at.
    if (a.vt == VT_BSTR)
        return std::u16string_view(a.bstrVal, SysStringLen(a.bstrVal)) ==
               std::u16string_view(b.bstrVal, SysStringLen(b.bstrVal));
    // Compares the whole eight-byte union bit by bit, so doubles and dates must match exactly,
    // without tolerance. For narrower types the unused bytes take part as well, so both variants
    // must have them in the same state.
    return std::memcmp(&a.llVal, &b.llVal, sizeof a.llVal) == 0;
}

// Builds the text for failure messages with the very conversion under test. It therefore has to
// cope with failure: text then becomes a copy of v, whose type is not VT_BSTR, and "?" is printed
// after the type number.
std::string describe(const VARIANT& v)
{
    Variant text;
    if (v.vt == VT_BSTR || FAILED(VariantChangeType(&text, &v, VARIANT_ALPHABOOL, VT_BSTR)))
        text = v;
    return "vt " + std::to_string(v.vt) + " " +
           (text.vt == VT_BSTR ? kv::com::Bstr(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal))).utf8()
                               : std::string("?"));
}

// Rows that expect a failure put {} in expected, which is never compared.
struct Case {
    const char* name;
    Variant source;
    VARTYPE target;
    USHORT flags;
    HRESULT hr;
    Variant expected;  // when hr is S_OK
};

void runCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new empty result for each row, so that VT_EMPTY after a failure shows the call wrote
        // nothing to it.
        Variant result;
        const HRESULT hr = VariantChangeType(&result, &c.source, c.flags, c.target);
        EXPECT_EQ(hr, c.hr);
        // The branch follows the expected HRESULT, not the one received, so a conversion that
        // wrongly succeeds is also caught by the check for an empty result.
        if (SUCCEEDED(c.hr))
            EXPECT_TRUE(sameValue(result, c.expected)) << describe(result) << " expected " << describe(c.expected);
        else
            EXPECT_EQ(result.vt, VT_EMPTY);  // left as it was
    }
}

// A fraction is rounded to the nearest integer and an exact half goes to the even neighbour, so
// 2.5 gives 2 and 3.5 gives 4, with the same rule below zero. The range is checked after rounding:
// 2147483647.4 fits into an I4, while 2147483647.5 rounds up to 2147483648 and overflows.
TEST(VariantChangeType, NumbersToNumbers)
{
    // Currency is scaled by 10000 before it is rounded: 1.23456 becomes 12345.6 and then 12346.
    // The same scaling makes the largest I8 overflow. A true boolean is stored as -1, so it
    // converts to -1 and not 1. Dates end with the year 9999, day 2958465, which 3e6 exceeds.
    runCases({
        {"I4 in UI1 range", Variant(255), VT_UI1, 0, S_OK, Variant(std::uint8_t{255})},
        {"I4 above UI1", Variant(256), VT_UI1, 0, DISP_E_OVERFLOW, {}},
        {"negative into UI4", Variant(-1), VT_UI4, 0, DISP_E_OVERFLOW, {}},
        {"I8 max into I4", Variant(std::int64_t{INT64_MAX}), VT_I4, 0, DISP_E_OVERFLOW, {}},
        {"UI8 max into I8", Variant(std::uint64_t{UINT64_MAX}), VT_I8, 0, DISP_E_OVERFLOW, {}},
        {"I2 min into I1", Variant(std::int16_t{-128}), VT_I1, 0, S_OK, Variant(std::int8_t{-128})},
        {"R8 2.5 rounds to even", Variant(2.5), VT_I4, 0, S_OK, Variant(2)},
        {"R8 3.5 rounds to even", Variant(3.5), VT_I4, 0, S_OK, Variant(4)},
        {"R8 -2.5 rounds to even", Variant(-2.5), VT_I4, 0, S_OK, Variant(-2)},
        {"R8 -3.5 rounds to even", Variant(-3.5), VT_I4, 0, S_OK, Variant(-4)},
        {"R8 below half", Variant(2.4999), VT_I2, 0, S_OK, Variant(std::int16_t{2})},
        {"R8 above half", Variant(2.5001), VT_I2, 0, S_OK, Variant(std::int16_t{3})},
        {"R8 rounds into I4 max", Variant(2147483647.4), VT_I4, 0, S_OK, Variant(INT_MAX)},
        {"R8 rounds past I4 max", Variant(2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, {}},
        {"R8 too large for R4", Variant(1e39), VT_R4, 0, DISP_E_OVERFLOW, {}},
        {"R8 to R4", Variant(0.5), VT_R4, 0, S_OK, Variant(0.5f)},
        {"CY 2.5 rounds to even", currency(25000), VT_I4, 0, S_OK, Variant(2)},
        {"CY -3.5 rounds to even", currency(-35000), VT_I4, 0, S_OK, Variant(-4)},
        {"R8 to CY", Variant(1.23456), VT_CY, 0, S_OK, currency(12346)},
        {"I8 max to CY", Variant(std::int64_t{INT64_MAX}), VT_CY, 0, DISP_E_OVERFLOW, {}},
        {"CY to R8", currency(-12345), VT_R8, 0, S_OK, Variant(-1.2345)},
        {"bool true is -1", Variant(true), VT_I4, 0, S_OK, Variant(-1)},
        {"bool true to R8", Variant(true), VT_R8, 0, S_OK, Variant(-1.0)},
        {"non-zero is true", Variant(5), VT_BOOL, 0, S_OK, Variant(true)},
        {"zero is false", Variant(0.0), VT_BOOL, 0, S_OK, Variant(false)},
        {"DATE is a double", date(45000.75), VT_R8, 0, S_OK, Variant(45000.75)},
        {"I4 to DATE", Variant(2), VT_DATE, 0, S_OK, date(2.0)},
        {"R8 beyond the last date", Variant(3e6), VT_DATE, 0, DISP_E_OVERFLOW, {}},
    });
}

// Text is read as a whole: blanks around the number are accepted, but anything else left over is a
// type mismatch, while a well-formed number that does not fit is an overflow. A separator as in
// "1,000" counts as left over.
TEST(VariantChangeType, NumbersAndText)
{
    // The 64-bit limits need integer parsing, because a double holds 53 bits and would turn
    // 18446744073709551615 into 2^64. An R4 is written with its own precision, so 0.1f gives "0.1"
    // and not the digits of the widened double. In the row with the embedded NUL the literal is
    // split because "\02" would be one octal escape, and the explicit length 3 keeps the
    // characters after the NUL.
    runCases({
        {"I4 to text", Variant(-42), VT_BSTR, 0, S_OK, Variant(u"-42")},
        {"I8 max to text", Variant(std::int64_t{INT64_MAX}), VT_BSTR, 0, S_OK, Variant(u"9223372036854775807")},
        {"UI8 max to text", Variant(std::uint64_t{UINT64_MAX}), VT_BSTR, 0, S_OK, Variant(u"18446744073709551615")},
        {"R8 0.1 to text", Variant(0.1), VT_BSTR, 0, S_OK, Variant(u"0.1")},
        {"R8 large to text", Variant(1e20), VT_BSTR, 0, S_OK, Variant(u"1E+20")},
        {"R8 small to text", Variant(1.5e-7), VT_BSTR, 0, S_OK, Variant(u"1.5E-07")},
        {"R4 0.1 to text", Variant(0.1f), VT_BSTR, 0, S_OK, Variant(u"0.1")},
        {"CY to text", currency(12345), VT_BSTR, 0, S_OK, Variant(u"1.2345")},
        {"CY whole to text", currency(-20000), VT_BSTR, 0, S_OK, Variant(u"-2")},
        {"CY half to text", currency(-5000), VT_BSTR, 0, S_OK, Variant(u"-0.5")},
        {"text with blanks, sign and exponent", Variant(u"  -12.5e1 \t"), VT_R8, 0, S_OK, Variant(-125.0)},
        {"text with plus", Variant(u"+7"), VT_I2, 0, S_OK, Variant(std::int16_t{7})},
        {"text fraction rounds to even", Variant(u"2.5"), VT_I4, 0, S_OK, Variant(2)},
        {"text leading point", Variant(u".5"), VT_R8, 0, S_OK, Variant(0.5)},
        {"text UI8 max", Variant(u"18446744073709551615"), VT_UI8, 0, S_OK, Variant(std::uint64_t{UINT64_MAX})},
        {"text beyond UI8", Variant(u"18446744073709551616"), VT_UI8, 0, DISP_E_OVERFLOW, {}},
        {"text I8 min exactly", Variant(u"-9223372036854775808"), VT_I8, 0, S_OK, Variant(std::int64_t{INT64_MIN})},
        {"text above I2", Variant(u"70000"), VT_I2, 0, DISP_E_OVERFLOW, {}},
        {"text to CY", Variant(u"12.34"), VT_CY, 0, S_OK, currency(123400)},
        {"text huge exponent", Variant(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, {}},
        {"trailing garbage", Variant(u"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"empty text", Variant(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"blank text", Variant(u"   "), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
        {"exponent without digits", Variant(u"1e"), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
        {"point alone", Variant(u"."), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
        {"thousands separator", Variant(u"1,000"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"two signs", Variant(u"--1"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"non-ASCII digit", Variant(u"\uFF11"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"embedded NUL", Variant(std::u16string_view(u"1\0" "2", 3)), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    });
}

TEST(VariantChangeType, RealsReadBackExactlyFromText)
{
    // Thirds have no finite binary or decimal form, and the last two values are the smallest
    // positive double and the largest finite one. These break first when the text carries too few
    // digits.
    for (double value : {0.1, 1.0 / 3, -2.0 / 3e200, 1e-300, 123456789.123, 5e-324, 1.7976931348623157e308}) {
        SCOPED_TRACE(value);
        const Variant number(value);
        Variant text;
        ASSERT_EQ(VariantChangeType(&text, &number, 0, VT_BSTR), S_OK);
        Variant back;
        ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK);
        // Exact equality is intended: the text must have enough digits to find the same double
        // again, up to 17 of them.
        EXPECT_EQ(back.dblVal, value);
    }
}

// Text becomes a boolean in two ways: the words true and false in any of the cases shown, with
// blanks allowed, or a number where anything but zero is true. The words count for VT_BOOL alone,
// so "True" does not convert to an I4 although a boolean true does.
TEST(VariantChangeType, BooleansAndText)
{
    // Without a flag a boolean is written as its number. VARIANT_ALPHABOOL and VARIANT_LOCALBOOL
    // both give the English word here.
    runCases({
        {"true as number text", Variant(true), VT_BSTR, 0, S_OK, Variant(u"-1")},
        {"false as number text", Variant(false), VT_BSTR, 0, S_OK, Variant(u"0")},
        {"true as word", Variant(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Variant(u"True")},
        {"false as word", Variant(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Variant(u"False")},
        {"local word", Variant(false), VT_BSTR, VARIANT_LOCALBOOL, S_OK, Variant(u"False")},
        {"TRUE", Variant(u"TRUE"), VT_BOOL, 0, S_OK, Variant(true)},
        {"blank false", Variant(u" false "), VT_BOOL, 0, S_OK, Variant(false)},
        {"number -1", Variant(u"-1"), VT_BOOL, 0, S_OK, Variant(true)},
        {"number 0", Variant(u"0"), VT_BOOL, 0, S_OK, Variant(false)},
        {"number 2", Variant(u"2"), VT_BOOL, 0, S_OK, Variant(true)},
        {"other word", Variant(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, {}},
        {"word to number", Variant(u"True"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    });
}

// The whole part of a date counts days from 12/30/1899 and the fraction is the time of day, so
// 45000.75 is 3/15/2023 at 18:00. Below zero the fraction still counts forward from midnight:
// -1.25 is one day back, 12/29/1899, at 6:00 AM, not 6 PM two days back. Text in that form must
// therefore be read as -1.25 and not as -0.75.
TEST(VariantChangeType, DatesAndText)
{
        // A midnight time is left out of the text and day zero is written as a time alone, so 0
        // itself reads "12:00:00 AM". The 3723 seconds are 1 hour, 2 minutes and 3 seconds. A date
        // too early to write gives E_INVALIDARG, whereas text that is no date gives a type
        // mismatch. The AM or PM marker goes with month/day/year dates or a bare time, not with
        // the ISO form, and it needs an hour that a 12-hour clock has.
        runCases({
        {"date zero is midnight", date(0), VT_BSTR, 0, S_OK, Variant(u"12:00:00 AM")},
        {"time only", date(0.25), VT_BSTR, 0, S_OK, Variant(u"6:00:00 AM")},
        {"date only", date(45000), VT_BSTR, 0, S_OK, Variant(u"3/15/2023")},
        {"date and time", date(45000.75), VT_BSTR, 0, S_OK, Variant(u"3/15/2023 6:00:00 PM")},
        {"noon", date(2.5), VT_BSTR, 0, S_OK, Variant(u"1/1/1900 12:00:00 PM")},
        {"1900-03-01", date(61), VT_BSTR, 0, S_OK, Variant(u"3/1/1900")},
        {"negative date", date(-1.25), VT_BSTR, 0, S_OK, Variant(u"12/29/1899 6:00:00 AM")},
        {"seconds", date(45000 + 3723.0 / 86400), VT_BSTR, 0, S_OK, Variant(u"3/15/2023 1:02:03 AM")},
        {"out of range", date(-700000), VT_BSTR, 0, E_INVALIDARG, {}},
        {"read date", Variant(u"3/15/2023"), VT_DATE, 0, S_OK, date(45000)},
        {"read date and time", Variant(u"3/15/2023 6:00:00 PM"), VT_DATE, 0, S_OK, date(45000.75)},
        {"read lower-case marker", Variant(u" 3/15/2023 6:00 pm "), VT_DATE, 0, S_OK, date(45000.75)},
        {"read 24-hour time", Variant(u"3/15/2023 18:00"), VT_DATE, 0, S_OK, date(45000.75)},
        {"read midnight", Variant(u"12:00:00 AM"), VT_DATE, 0, S_OK, date(0)},
        {"read time only", Variant(u"6:00:00 AM"), VT_DATE, 0, S_OK, date(0.25)},
        {"read negative date", Variant(u"12/29/1899 6:00:00 AM"), VT_DATE, 0, S_OK, date(-1.25)},
        {"read ISO date", Variant(u"2023-03-15"), VT_DATE, 0, S_OK, date(45000)},
        {"read ISO date and time", Variant(u"2023-03-15 18:00"), VT_DATE, 0, S_OK, date(45000.75)},
        {"read ISO with T and seconds", Variant(u"2023-03-15T01:02:03"), VT_DATE, 0, S_OK,
         date(45000 + 3723.0 / 86400)},
        {"no such day", Variant(u"2/30/2020"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"no such month", Variant(u"2023-13-01"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"13 PM", Variant(u"13:00 PM"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"hour 24", Variant(u"24:00"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"ISO with marker", Variant(u"2023-03-15 6:00 PM"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"trailing word", Variant(u"3/15/2023 x"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"year before 100", Variant(u"1/1/99"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"number is no date text", Variant(u"45000"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
    });
}

TEST(VariantChangeType, EmptyNullErrorAndReferences)
{
    // The by-ref variants below hold just the addresses of number and inner, so both have to stay
    // alive until runCases returns.
    LONG number = 7;
    Variant byRefNumber;
    byRefNumber.vt = VT_BYREF | VT_I4;
    byRefNumber.plVal = &number;
    Variant inner(2.5);
    Variant byRefVariant;
    byRefVariant.vt = VT_BYREF | VT_VARIANT;
    byRefVariant.pvarVal = &inner;

    // Empty converts as zero, empty text or false, while null converts to nothing but null. Error
    // codes move to and from I4 with their bits unchanged and are refused for text and R8. By-ref
    // sources are followed first, so inner's 2.5 arrives as 2 by the half-to-even rule. A by-ref
    // target is an invalid type, whereas an array target is merely a mismatch.
    runCases({
        {"empty to number", Variant(), VT_I4, 0, S_OK, Variant(0)},
        {"empty to text", Variant(), VT_BSTR, 0, S_OK, Variant(u"")},
        {"empty to bool", Variant(), VT_BOOL, 0, S_OK, Variant(false)},
        {"null to number", null(), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"null to text", null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, {}},
        {"null to null", null(), VT_NULL, 0, S_OK, null()},
        {"error to I4", error(DISP_E_PARAMNOTFOUND), VT_I4, 0, S_OK, Variant(DISP_E_PARAMNOTFOUND)},
        {"I4 to error", Variant(E_FAIL), VT_ERROR, 0, S_OK, error(E_FAIL)},
        {"error to text", error(E_FAIL), VT_BSTR, 0, DISP_E_TYPEMISMATCH, {}},
        {"error to R8", error(E_FAIL), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
        {"R8 to error", Variant(1.0), VT_ERROR, 0, DISP_E_TYPEMISMATCH, {}},
        {"number to interface", Variant(1), VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH, {}},
        {"by-ref number", byRefNumber, VT_BSTR, 0, S_OK, Variant(u"7")},
        {"by-ref variant", byRefVariant, VT_I4, 0, S_OK, Variant(2)},
        {"target by-ref", Variant(1), VT_BYREF | VT_I4, 0, DISP_E_BADVARTYPE, {}},
        {"target array", Variant(1), VT_ARRAY | VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    });
}

// An object whose value property (DISPID_VALUE) is `value`, or fails with `failure`.
class ValueObject : public IDispatch {
public:
    // Both ids get the same pointer, so the object has one identity, and the caller receives a
    // counted reference. A refused id sets the output to null.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IDispatch) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Nothing is deleted at zero: the object lives on the test's stack and the count exists to be
    // checked.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // Accepts just a property get of the default value without arguments and with a place for
        // the result. A caller that asks in another way gets an error, which then shows up as a
        // failed conversion.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0 || !result)
            return DISP_E_MEMBERNOTFOUND;
        // Counted before the outcome is chosen, so a get that fails is counted too.
        ++gets;
        // The caller gets its own copy of the value, which it may clear without touching this
        // object.
        return FAILED(failure) ? failure : VariantCopy(result, &value);
    }

    ULONG refs = 1;
    int gets = 0;
    HRESULT failure = S_OK;
    Variant value;
};

TEST(VariantChangeType, ObjectsConvertThroughTheirValueProperty)
{
    // Declared before the variants that refer to it, so they release their references while it
    // still exists.
    ValueObject object;
    object.value = Variant(u"42");
    const Variant dispatch(static_cast<IDispatch*>(&object));
    // The same object seen as a plain IUnknown. It does support IDispatch, but the VT_UNKNOWN type
    // is enough to stop its value from being asked for.
    const Variant unknown(static_cast<IUnknown*>(static_cast<IDispatch*>(&object)));
    runCases({
        {"value as number", dispatch, VT_I4, 0, S_OK, Variant(42)},
        {"value as text", dispatch, VT_BSTR, 0, S_OK, Variant(u"42")},
        {"no value property asked", dispatch, VT_I4, VARIANT_NOVALUEPROP, DISP_E_TYPEMISMATCH, {}},
        {"unknown has no value", unknown, VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    });
    // Two of the four rows read the value. The flag and the VT_UNKNOWN type must prevent the call
    // itself, not just discard its answer.
    EXPECT_EQ(object.gets, 2);

    // The tuples hold pointers to the variants, since copies would add references and upset the
    // counts checked below.
    for (const auto& [name, source, target] : {std::tuple{"dispatch to unknown", &dispatch, VT_UNKNOWN},
                                               std::tuple{"unknown to dispatch", &unknown, VT_DISPATCH}}) {
        SCOPED_TRACE(name);
        Variant result;
        ASSERT_EQ(VariantChangeType(&result, source, 0, target), S_OK);
        EXPECT_EQ(result.vt, target);
        EXPECT_EQ(result.punkVal, static_cast<IUnknown*>(static_cast<IDispatch*>(&object)));
        // The object's initial count, dispatch, unknown and result make 4. The copies held by the
        // table are already gone.
        EXPECT_EQ(object.refs, 4u);
    }
    // Each result was destroyed at the end of its round and gave its reference back.
    EXPECT_EQ(object.refs, 3u);

    Variant result;
    object.value = Variant(u"forty-two");
    // The value is read and then converted as if it had been the source, so text that is no number
    // ends as a mismatch.
    EXPECT_EQ(VariantChangeType(&result, &dispatch, 0, VT_I4), DISP_E_TYPEMISMATCH);
    object.failure = DISP_E_EXCEPTION;
    // The getter's own failure reaches the caller unchanged, so it can be told from a value that
    // does not convert.
    EXPECT_EQ(VariantChangeType(&result, &dispatch, 0, VT_I4), DISP_E_EXCEPTION);
    object.failure = S_OK;
    // Following the value again and again would never end here.
    object.value = dispatch;  // its value is itself: read once, not followed
    EXPECT_EQ(VariantChangeType(&result, &dispatch, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // Drops the reference the object holds to itself, so that its value does not release it while
    // it is being destroyed.
    object.value.clear();
    // None of the three failed conversions above has written to result.
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST(VariantChangeType, InPlaceReplacesOnSuccessOnly)
{
    Variant v(u"12");
    // Source and target are one variant, so the number must be worked out before the string is
    // freed or overwritten.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 12);

    Variant text(u"twelve");
    // The Ex form takes a locale as well, and the text is no number with or without it. The failed
    // call must keep both the type and the characters, because the target is also the caller's
    // only copy of the source.
    EXPECT_EQ(VariantChangeTypeEx(&text, &text, 0x0407, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(std::u16string_view(text.bstrVal), u"twelve");
}

}  // namespace
