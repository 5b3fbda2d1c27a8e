/*
 * Turns the stored text of a filter clause into the values a dialog's controls show, and turns
 * those values back into clause text. Reading is forgiving: an empty clause gives a default or an
 * empty result instead of an error, so a new condition opens its dialog like an existing one. The
 * write functions fix a layout of spaces and quotes that the read and display functions count on,
 * so both sides have to change together. Dates are also converted, from UTC in the text to local
 * time outside it. No state is kept between calls.
 */
#include "Diagnostics/viewer/filter/ClauseForms.h"

#include "Diagnostics/core/XmlDom.h"
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "common/filter/FilterCondition.h"
#include "common/filter/FilterDate.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <climits>

namespace kv::diagnostics::viewer::clauses {

namespace {

// Only these four characters count as white space; a no-break space, for example, stays part of a
// value.
bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view trimLeft(std::u16string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::u16string_view trim(std::u16string_view s)
{
    s = trimLeft(s);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The text without its first and last characters (its quotes).
std::u16string_view unquoted(std::u16string_view s)
{
    // The size test comes first because substr(1) throws on an empty view and size() - 2 would
    // wrap below two characters. Whatever stands first and last is dropped, quote or not.
    return s.size() < 2 ? std::u16string_view() : s.substr(1, s.size() - 2);
}

std::u16string quotesDoubled(std::u16string_view value)
{
    // Doubling keeps a quote inside the value from ending the quoted text: O'Brien becomes
    // O''Brien.
    std::u16string out;
    for (const char16_t c : value) {
        out += c;
        if (c == u'\'')
            out += u'\'';
    }
    return out;
}

std::u16string decimal(long n)
{
    return kv::text::utf8ToUtf16(std::to_string(n));
}

// A decimal integer with an optional sign after white space, up to the first other
// character; 0 when there is none. Saturates instead of overflowing.
long readSigned(std::u16string_view text)
{
    text = trimLeft(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    long n = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            break;
        // The limit is tested before multiplying, so n * 10 + 9 can still be held. Once n is
        // LONG_MAX it is above the limit and stays there for all further digits.
        n = n > (LONG_MAX - 9) / 10 ? LONG_MAX : n * 10 + (c - u'0');
    }
    // The smallest result is -LONG_MAX, so the negation cannot overflow.
    return negative ? -n : n;
}

// The part after the last space of a clause and the part before it (both empty of the
// space itself); with no space the whole clause is the part after.
std::pair<std::u16string_view, std::u16string_view> splitAtLastSpace(std::u16string_view clause)
{
    // For " = 'true'" the last space is at index 2, which gives " =" and "'true'".
    const std::size_t space = clause.rfind(u' ');
    if (space == std::u16string_view::npos)
        return {std::u16string_view(), clause};
    return {clause.substr(0, space), clause.substr(space + 1)};
}

}  // namespace

TextClause readText(std::u16string_view clause)
{
    // The operator is where the clause begins, so a value holding "=", "<" or ">" reads
    // back as typed.
    kv::filter::Clause parsed;
    if (!kv::filter::parseClause(clause, parsed))
        return {};
    switch (parsed.op) {
    // A Contains value is stored between two percent signs, and one is taken off at each end at
    // most. A typed "50%" is stored as "%50%%" and so comes back as "50%".
    case kv::filter::Op::Like: {
        std::u16string_view v = parsed.value;
        if (v.starts_with(u'%'))
            v.remove_prefix(1);
        if (v.ends_with(u'%'))
            v.remove_suffix(1);
        // The view points into the local clause, so the text is copied before that goes away.
        return {kContains, std::u16string(v)};
    }
    case kv::filter::Op::NotEqual:
        return {kNotEqual, parsed.value};
    // Operators other than LIKE and <> are shown as Equals, since the list has no entry for them.
    default:
        return {kEquals, parsed.value};
    }
}

std::u16string writeText(int op, std::u16string_view value)
{
    const std::u16string v = quotesDoubled(value);
    switch (op) {
    case kContains:
        return u" LIKE '%" + v + u"%'";
    case kNotEqual:
        return u" <> '" + v + u"'";
    default:
        return u" = '" + v + u"'";
    }
}

NumberClause readNumber(std::u16string_view clause)
{
    // For " >= 10" the operator starts at index 1, the "=" after it is taken in as well, and the
    // trimmed rest is "10".
    const std::size_t at = clause.find_first_of(u"<=>");
    if (at == std::u16string_view::npos)
        return {u"<", u"0"};
    std::size_t end = at + 1;
    if (end < clause.size() && clause[end] == u'=')
        ++end;
    // This step takes in the second half of "<>". It also lets through combinations such as "=>",
    // which the check against kNumberOps then replaces.
    if (end < clause.size() && clause[end] == u'>')
        ++end;
    NumberClause out{std::u16string(clause.substr(at, end - at)), std::u16string(trim(clause.substr(end)))};
    bool listed = false;
    for (const auto op : kNumberOps)
        listed = listed || op == out.op;
    // The result is thus a member of kNumberOps in every case, so the number dialog finds it in
    // its list.
    if (!listed)
        out.op = u"<";  // the list offers no such operator
    return out;
}

long readDecimal(std::u16string_view text)
{
    // Unlike readSigned this knows no sign: "-5" stops at its first character and gives 0. Large
    // numbers saturate in the same way.
    text = trimLeft(text);
    long n = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            break;
        n = n > (LONG_MAX - 9) / 10 ? LONG_MAX : n * 10 + (c - u'0');
    }
    return n;
}

bool numberFits(std::u16string_view fieldName, long number)
{
    // The field name is compared without case. The limit of 999 for other fields matches the three
    // characters the number dialog accepts.
    if (kv::text::equalsNoCase(fieldName, u"verbosity"))
        return number >= 0 && number <= 100;
    return number >= 0 && number <= 999;
}

std::u16string writeNumber(std::u16string_view op, long number)
{
    return u" " + std::u16string(op) + u" " + decimal(number);
}

bool readBoolean(std::u16string_view clause)
{
    // The test is case-sensitive and looks for "false" anywhere, so an empty clause reads as true.
    return clause.find(u"false") == std::u16string_view::npos;
}

std::u16string writeBoolean(bool value)
{
    return value ? u" = 'true'" : u" = 'false'";
}

std::u16string displayBoolean(std::u16string_view clause)
{
    // The operator part is kept and only the quoted word is replaced: " = 'false'" becomes " =
    // False".
    const auto [before, after] = splitAtLastSpace(clause);
    return std::u16string(before) + (after.find(u"true") != std::u16string_view::npos ? u" True" : u" False");
}

int readFlag(FlagKind kind, std::u16string_view clause)
{
    if (clause.find(u'=') == std::u16string_view::npos)
        return kind == FlagKind::Audience ? 8 : 1;
    // The operator is taken to be the single first character after trimming, as writeFlag writes
    // it: "=8" leaves "8".
    const std::u16string_view t = trim(clause);
    const long n = readSigned(t.empty() ? t : t.substr(1));
    // A long can be wider than an int, so the value is clamped before the cast.
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

std::optional<std::u16string> writeFlag(std::optional<int> selected)
{
    if (!selected)
        return std::nullopt;
    // There is no space before or after the sign, unlike in the other clauses.
    return u"=" + decimal(*selected);
}

std::u16string displayFlag(FlagKind kind, std::u16string_view clause)
{
    // The bits are tested from the lowest up, so an audience of 6 (2 and 4) shows as Developer. An
    // audience with none of the three bits gets no name, while a severity without bits 1, 2 or 4
    // shows as Audit.
    const int value = readFlag(kind, clause);
    std::uint32_t id = 0;
    if (kind == FlagKind::Audience)
        id = value & 2 ? kIdsAudienceDeveloper : value & 4 ? kIdsAudienceEngineer : value & 8 ? kIdsAudienceOperator : 0;
    else
        id = value & 1 ? kIdsSeverityError : value & 2 ? kIdsSeverityWarning : value & 4 ? kIdsSeverityInformation : kIdsSeverityAudit;
    return u"= " + (id ? viewerString(id) : std::u16string());
}

EnumItems readEnumSchema(std::u16string_view schema)
{
    EnumItems items;
    pugi::xml_document doc;
    if (schema.empty() || !kv::diagnostics::xml::loadUtf16(schema, doc))
        return items;
    for (const pugi::xml_node element : doc.document_element().children()) {
        if (!kv::diagnostics::xml::isElement(element, "element"))
            continue;
        // An element without a value is skipped together with its texts and adds to neither list.
        // Pairing by index relies on one text child for each element that is kept.
        const char* value = kv::diagnostics::xml::attribute(element, "value").value();
        if (!*value)
            continue;
        items.values.push_back(kv::text::utf8ToUtf16(value));
        for (const pugi::xml_node text : element.children())
            if (kv::diagnostics::xml::isElement(text, "text"))
                items.texts.push_back(kv::diagnostics::xml::text(text));
    }
    return items;
}

EnumSelection readEnum(std::u16string_view clause, const EnumItems& items)
{
    EnumSelection out;
    // Either angle bracket is enough to select Not equal to, the only other entry in the list.
    const bool unequal = clause.find_first_of(u"<>") != std::u16string_view::npos;
    out.op = unequal ? 1 : 0;
    const std::size_t at = clause.find_first_of(u"<=>");
    if (at == std::u16string_view::npos)
        return out;
    // The value stands after the operator and its spaces, as the editor writes them.
    const std::size_t skip = unequal ? 3 : 2;
    // In " =  5" the text after the sign is "  5" and two characters are skipped; in " <>  5" it
    // is ">  5" and three are skipped. The two spaces come from writeEnum, so its spacing cannot
    // change alone.
    const std::u16string_view rest = clause.substr(at + 1);
    const std::u16string_view value = rest.size() < skip ? std::u16string_view() : rest.substr(skip);
    // Without a match the selection stays at item 0; with duplicate values the last one wins. A
    // value beyond the end of the texts is passed over, since the index has to be valid there.
    for (std::size_t i = 0; i < items.values.size(); ++i)
        if (kv::text::equalsNoCase(items.values[i], value) && i < items.texts.size())
            out.item = int(i);
    return out;
}

std::u16string writeEnum(int op, std::u16string_view text, const EnumItems& items)
{
    long value = 0;
    // The list hands back only the chosen text, so the value is looked up again from it. Of
    // several equal texts the last one counts.
    for (std::size_t i = 0; i < items.texts.size() && i < items.values.size(); ++i)
        if (items.texts[i] == text)
            value = readSigned(items.values[i]);
    return (op == 1 ? u" <> " : u" = ") + std::u16string(u" ") + decimal(value);
}

std::u16string displayEnum(std::u16string_view clause, const EnumItems& items)
{
    // For " =  5" the part before the last space is " = ", which gives " = 'text'". A value that
    // is not in the map leaves the quotes empty.
    const auto [before, after] = splitAtLastSpace(clause);
    std::u16string text;
    for (std::size_t i = 0; i < items.values.size() && i < items.texts.size(); ++i)
        if (items.values[i] == after)
            text = items.texts[i];
    return std::u16string(before) + u"'" + text + u"'";
}

LocalDateTime localTime(std::time_t moment)
{
    std::tm tm{};
    localtime_r(&moment, &tm);
    // The tm fields count years from 1900 and months from 0.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

DateClause readDate(std::u16string_view clause)
{
    DateClause out;
    const std::size_t at = clause.find_first_of(u"<=>");
    if (at == std::u16string_view::npos)
        return out;
    std::size_t end = at + 1;
    if (end < clause.size() && clause[end] == u'=')
        ++end;
    // The operator is set before the date is parsed, so a clause with an unreadable date still
    // returns its operator, with no moment.
    out.op = clause.substr(at, end - at);
    kv::filter::FilterDate d;
    if (!kv::filter::parseFilterDate(unquoted(trim(clause.substr(end))), d))
        return out;
    std::tm utc{};
    utc.tm_year = d.year - 1900;
    utc.tm_mon = d.month - 1;
    utc.tm_mday = d.day;
    utc.tm_hour = d.hour;
    utc.tm_min = d.minute;
    utc.tm_sec = d.second;
    // timegm takes the fields as UTC whatever the time zone of the process; mktime would take them
    // as local and shift the moment.
    out.when = localTime(timegm(&utc));
    return out;
}

std::optional<std::u16string> writeDate(std::u16string_view op, const LocalDateTime& local)
{
    // One local date and time, so that the daylight-saving rule of that very moment
    // applies to both its parts.
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // A negative value makes mktime work out whether daylight saving applies, so callers need not
    // know.
    tm.tm_isdst = -1;
    const std::time_t moment = mktime(&tm);
    std::tm utc{};
    if (!gmtime_r(&moment, &utc))
        return std::nullopt;
    const std::u16string text = kv::filter::formatFilterDate(
        {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec});
    // An empty text means the year has no place in the two-digit form. Returning nothing keeps
    // such a date out of the filter.
    if (text.empty())
        return std::nullopt;
    return std::u16string(op) + u"'" + text + u"'";
}

std::u16string displayDate(std::u16string_view clause)
{
    const DateClause read = readDate(clause);
    if (!read.when)
        return std::u16string(clause);
    const LocalDateTime& t = *read.when;
    const std::u16string text = kv::filter::formatFilterDate({t.year, t.month, t.day, t.hour, t.minute, t.second});
    // A moment near the edge of the range can fall outside it once it is in local time; the stored
    // text is then shown.
    if (text.empty())
        return std::u16string(clause);
    return read.op + u" '" + text + u"'";
}

}  // namespace kv::diagnostics::viewer::clauses
