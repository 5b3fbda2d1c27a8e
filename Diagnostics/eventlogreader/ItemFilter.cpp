#include "Diagnostics/eventlogreader/ItemFilter.h"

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
            p = starP + 1, t = ++starT;
        } else {
            return false;
        }
    }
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
        if (flags && (clause.op == Op::Equal || clause.op == Op::NotEqual))
            return ((value.lVal & n) != 0) == (clause.op == Op::Equal);
        return compare<long long>(value.lVal, clause.op, n);
    }
    case VT_DATE: {
        DATE when = 0;
        return parseFilterDate(clause.value, when) && compare(value.date, clause.op, when);
    }
    case VT_BOOL: {
        const bool b = value.boolVal != 0;
        const int want = compareNoCase(clause.value, u"true") == 0 ? 1 : compareNoCase(clause.value, u"false") == 0 ? 0 : -1;
        return want >= 0 && compare<bool>(b, clause.op, want == 1);
    }
    case VT_BSTR:
    case VT_EMPTY: {
        const std::u16string_view text = value.vt == VT_BSTR && value.bstrVal
            ? std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string_view();
        if (clause.op == Op::Like)
            return like(text, clause.value);
        return compare(compareNoCase(text, clause.value), clause.op, 0);
    }
    default:
        return false;
    }
}

int twoDigits(std::u16string_view s, std::size_t at)
{
    if (at + 2 > s.size() || s[at] < u'0' || s[at] > u'9' || s[at + 1] < u'0' || s[at + 1] > u'9')
        return -1;
    return (s[at] - u'0') * 10 + (s[at + 1] - u'0');
}

}  // namespace

bool parseFilterDate(std::u16string_view s, DATE& out)
{
    // MM/DD/YY HH:MM:SS, as the C library's "%x %X" writes it
    if (s.size() != 17 || s[2] != u'/' || s[5] != u'/' || s[8] != u' ' || s[11] != u':' || s[14] != u':')
        return false;
    const int fields[] = {twoDigits(s, 0), twoDigits(s, 3), twoDigits(s, 6), twoDigits(s, 9), twoDigits(s, 12),
                          twoDigits(s, 15)};
    for (int f : fields)
        if (f < 0)
            return false;
    SYSTEMTIME st{};
    st.wYear = WORD(fields[2] < 69 ? 2000 + fields[2] : 1900 + fields[2]);
    st.wMonth = WORD(fields[0]);
    st.wDay = WORD(fields[1]);
    st.wHour = WORD(fields[3]);
    st.wMinute = WORD(fields[4]);
    st.wSecond = WORD(fields[5]);
    return SystemTimeToVariantTime(&st, &out) != 0;
}

bool ItemFilter::parse(std::u16string_view text, std::string& error)
{
    return kv::filter::parseFilter(text, tree_, error);
}

bool ItemFilter::matches(IQVXDiagnosticLogItemEx* item) const
{
    return tree_.evaluate([item](const FilterCondition& c) { return test(item, c); });
}

}  // namespace kv::eventlogreader
