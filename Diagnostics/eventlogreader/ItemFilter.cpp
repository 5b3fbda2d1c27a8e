/*
 * Decides whether a log item passes a filter text. parse builds the condition tree once; matches
 * walks it for an item and calls test for the conditions it needs. test parses the clause, reads
 * the field and lets the type of the field's value choose the comparison. A clause, field or
 * comparison value that cannot be read makes its condition false and raises no error.
 */
#include "Diagnostics/eventlogreader/ItemFilter.h"

#include "common/filter/FilterDate.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/ComPtr.h"
#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <cstdlib>

namespace kv::eventlogreader {

namespace {

using kv::filter::Clause;
using kv::filter::FilterCondition;
using kv::filter::Op;

using kv::text::compareNoCase;

// SQL LIKE without case: % any run, _ any one character. Iterative, so no pattern can
// make it recurse deeply.
bool like(std::u16string_view text, std::u16string_view pattern)
{
    std::size_t t = 0, p = 0, starP = std::u16string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'_' || kv::text::upperNoCase(pattern[p]) == kv::text::upperNoCase(text[t]))) {
            ++t, ++p;
        } else if (p < pattern.size() && pattern[p] == u'%') {
            starP = p++, starT = t;
        } else if (starP != std::u16string_view::npos) {
            // On a mismatch the last % takes one more character and matching resumes behind it.
            // With "abcb" and "%b", the b at index 1 matches first, but text is left over; the %
            // then grows until the b at index 3 ends both.
            p = starP + 1, t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so only % signs, which may match nothing, can remain in the pattern.
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

template <class T>
bool compare(const T& a, Op op, const T& b)
{
    switch (op) {
    case Op::Equal: return a == b;
    case Op::NotEqual: return a != b;
    case Op::Less: return a < b;
    case Op::LessEqual: return a <= b;
    case Op::Greater: return a > b;
    case Op::GreaterEqual: return a >= b;
    // LIKE has a meaning for texts only, and test handles it before it gets here.
    case Op::Like: return false;
    }
    return false;
}

bool parseNumber(std::u16string_view text, long long& out)
{
    const std::string s = kv::text::utf16ToUtf8(text);
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    // The number must reach to the end of the text, so "12x" is refused.
    return end && *end == 0;
}

bool fieldValue(IQVXDiagnosticLogItemEx* item, const std::u16string& name, kv::com::Variant& out)
{
    if (compareNoCase(name, u"msgtext") == 0) {
        kv::com::ComPtr<IErrorInfo> info;
        kv::com::Bstr text;
        if (FAILED(item->QueryInterface(IID_IErrorInfo, info.putVoid())) || FAILED(info->GetDescription(text.out())))
            return false;
        out = kv::com::Variant(text);
        return true;
    }
    kv::com::Bstr field(name);
    return SUCCEEDED(item->GetParam(field.get(), &out));
}

// The moment of a date value in the filter's form, as a DATE in UTC.
bool filterDate(std::u16string_view text, DATE& out)
{
    kv::filter::FilterDate d;
    if (!kv::filter::parseFilterDate(text, d))
        return false;
    SYSTEMTIME st{};
    st.wYear = WORD(d.year);
    st.wMonth = WORD(d.month);
    st.wDay = WORD(d.day);
    st.wHour = WORD(d.hour);
    st.wMinute = WORD(d.minute);
    st.wSecond = WORD(d.second);
    // Gives 0 for a date that does not convert, which fails the condition.
    return SystemTimeToVariantTime(&st, &out) != 0;
}

bool test(IQVXDiagnosticLogItemEx* item, const FilterCondition& condition)
{
    Clause clause;
    kv::com::Variant value;
    if (!kv::filter::parseClause(condition.clause, clause) || !fieldValue(item, condition.fieldName, value))
        return false;
    switch (value.vt) {
    case VT_I4: {
        long long n = 0;
        if (!parseNumber(clause.value, n))
            return false;
        const bool flags = compareNoCase(condition.fieldName, u"severity") == 0
            || compareNoCase(condition.fieldName, u"audience") == 0;
        // With severity 4, "=6" passes because 4 & 6 is not 0, and "<>6" fails for the same
        // reason. The ordering operators fall through and compare plain numbers.
        if (flags && (clause.op == Op::Equal || clause.op == Op::NotEqual))
            return ((value.lVal & n) != 0) == (clause.op == Op::Equal);
        return compare<long long>(value.lVal, clause.op, n);
    }
    case VT_DATE: {
        DATE when = 0;
        return filterDate(clause.value, when) && compare(value.date, clause.op, when);
    }
    case VT_BOOL: {
        const bool b = value.boolVal != 0;
        // -1 stands for a text that is neither word, and fails the condition whatever the
        // operator.
        const int want = compareNoCase(clause.value, u"true") == 0 ? 1 : compareNoCase(clause.value, u"false") == 0 ? 0 : -1;
        return want >= 0 && compare<bool>(b, clause.op, want == 1);
    }
    case VT_BSTR:
    // A field that was read but is empty compares as an empty text.
    case VT_EMPTY: {
        const std::u16string_view text = value.vt == VT_BSTR && value.bstrVal
            ? std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string_view();
        if (clause.op == Op::Like)
            return like(text, clause.value);
        // The three-way result takes the place of the left side and 0 that of the right: "abc"
        // against "ABD" gives a negative number, so Less holds.
        return compare(compareNoCase(text, clause.value), clause.op, 0);
    }
    default:
        return false;
    }
}

}  // namespace

bool ItemFilter::parse(std::u16string_view text, std::string& error)
{
    return kv::filter::parseFilter(text, tree_, error);
}

bool ItemFilter::matches(IQVXDiagnosticLogItemEx* item) const
{
    return tree_.evaluate([item](const FilterCondition& c) { return test(item, c); });
}

}  // namespace kv::eventlogreader
