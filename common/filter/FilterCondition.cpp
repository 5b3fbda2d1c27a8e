/*
 * Turns filter text into a list of conditions and back, and splits one clause into operator and
 * value. readFilterText lets scan walk to the next connector outside quotes, then peels connector,
 * parentheses, Not and field name off each term. termText writes these parts back in the same
 * order, so a change to one side must be matched on the other. parseClause works alone on a single
 * clause.
 */
#include "common/filter/FilterCondition.h"

#include <algorithm>
#include <cstdint>

namespace kv::filter {

namespace {

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The counts are 16-bit; a hostile text must not wrap them into a balanced one.
std::int16_t saturatedIncrement(std::int16_t n)
{
    return n == INT16_MAX ? n : std::int16_t(n + 1);
}

enum class Connector { None, And, Or };

// Steps 2 and 3 of the reading rules: moves `pos` past the next delimiter (or quoted
// span) and says which connector, if any, starts there.
Connector scan(std::u16string_view text, std::size_t& pos, bool& atEnd)
{
    const std::size_t at = text.find_first_of(u") '#", pos);
    if (at == std::u16string_view::npos) {
        pos = text.size();
    } else if (text[at] == u'\'' || text[at] == u'#') {
        // A doubled quote needs no case of its own: 'a''b' is passed as two adjoining spans. An
        // unclosed mark takes the rest of the text.
        const std::size_t close = text.find(text[at], at + 1);
        pos = close == std::u16string_view::npos ? text.size() : close + 1;
    } else {
        pos = at + 1;
    }
    const auto rest = text.substr(pos);
    atEnd = pos == text.size();
    // Case-sensitive, and tested only right after a delimiter or quoted span. pos stays on the
    // connector's first letter, so the next term begins with it.
    if (rest.starts_with(u"Or "))
        return Connector::Or;
    if (rest.starts_with(u"And "))
        return Connector::And;
    return Connector::None;
}

}  // namespace

std::vector<FilterCondition> readFilterText(std::u16string_view text)
{
    std::vector<FilterCondition> out;
    std::size_t termStart = 0, pos = 0;
    Connector pending = Connector::None;
    while (termStart < text.size()) {
        bool atEnd = false;
        const Connector found = scan(text, pos, atEnd);
        if (found == Connector::None && !atEnd)
            continue;
        std::u16string_view term = trim(text.substr(termStart, pos - termStart));
        termStart = pos;
        if (term.empty())
            continue;  // the connector after an empty term is dropped
        FilterCondition c;
        if (pending == Connector::Or) {
            // The term still carries its own connector; trimming may have cut a final "Or " to two
            // characters, hence the min.
            term.remove_prefix(std::min<std::size_t>(3, term.size()));
            c.connector = 1;
        } else if (pending == Connector::And) {
            term.remove_prefix(std::min<std::size_t>(4, term.size()));
        }
        pending = found;
        term = trim(term);
        while (term.starts_with(u'(')) {
            term = trim(term.substr(1));
            c.openParens = saturatedIncrement(c.openParens);
        }
        if (term.starts_with(u"Not (")) {
            c.negated = 1;
            // Starts at -1 to cancel the parenthesis that closes the Not: "(Not (A=1))" ends with
            // openParens 1 and closeParens 1.
            c.closeParens = -1;
            term = trim(term.substr(5));
        }
        if (term.empty())
            continue;
        while (term.ends_with(u')')) {
            term = trim(term.substr(0, term.size() - 1));
            c.closeParens = saturatedIncrement(c.closeParens);
        }
        std::u16string_view clause;
        if (term.starts_with(u'[')) {
            const std::size_t close = term.find(u']');
            c.fieldName = term.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
            clause = close == std::u16string_view::npos ? std::u16string_view() : term.substr(close + 1);
        } else {
            // The delimiter stays in the clause: "Qty>=5" gives "Qty" and ">=5".
            const std::size_t at = term.find_first_of(u" <>=");
            c.fieldName = term.substr(0, at);
            clause = at == std::u16string_view::npos ? std::u16string_view() : term.substr(at);
        }
        c.clause = trim(clause);
        out.push_back(std::move(c));
    }
    return out;
}

std::u16string termText(const FilterCondition& c, bool first)
{
    std::u16string term;
    if (!first)
        term += c.connector == 0 ? u"And " : u"Or ";
    // As many parentheses as were read: one for many would pair them differently.
    term.append(std::size_t(std::max<int>(c.openParens, 0)), u'(');
    if (c.negated)
        term += u"Not (";
    term += c.fieldName + u' ' + c.clause;
    if (c.negated)
        term += u')';
    // closeParens is -1 when a Not was never closed; without the max, the cast to size_t would ask
    // for a huge string.
    term.append(std::size_t(std::max<int>(c.closeParens, 0)), u')');
    return term;
}

std::u16string writeFilterText(const std::vector<FilterCondition>& conditions)
{
    // The space after each term is what lets scan see the next connector.
    std::u16string text;
    for (std::size_t i = 0; i < conditions.size(); ++i)
        text += termText(conditions[i], i == 0) + u' ';
    return text;
}

bool parseClause(std::u16string_view clause, Clause& out)
{
    clause = trim(clause);
    // The first match wins, so two-character operators stand before < and >; otherwise "<=5" would
    // read as Less with the value "=5".
    static constexpr struct {
        std::u16string_view text;
        Op op;
    } ops[] = {
        {u"LIKE ", Op::Like}, {u"<>", Op::NotEqual}, {u"<=", Op::LessEqual}, {u">=", Op::GreaterEqual},
        {u"<", Op::Less},     {u">", Op::Greater},   {u"=", Op::Equal},
    };
    bool known = false;
    for (const auto& o : ops) {
        if (clause.starts_with(o.text)) {
            out.op = o.op;
            clause = trim(clause.substr(o.text.size()));
            known = true;
            break;
        }
    }
    // out has not been touched at this point.
    if (!known)
        return false;
    out.value.clear();
    out.quoted = clause.starts_with(u'\'') || clause.starts_with(u'#');
    out.hashed = clause.starts_with(u'#');
    out.complete = true;
    if (!out.quoted) {
        out.value = clause;
        return true;
    }
    const char16_t mark = clause.front();
    std::size_t i = 1;
    for (; i < clause.size(); ++i) {
        if (clause[i] != mark) {
            out.value += clause[i];
        } else if (mark == u'\'' && i + 1 < clause.size() && clause[i + 1] == u'\'') {
            // Only the single quote can be doubled: 'it''s' gives it's, while a second # ends the
            // value.
            out.value += mark;
            ++i;
        } else {
            break;
        }
    }
    // True only if the closing mark is the last character: 'ab' stops at i = 3 of 4. Text after
    // the mark or a missing mark gives false, yet the function still returns true, so callers must
    // look at complete.
    out.complete = i + 1 == clause.size();
    return true;
}

}  // namespace kv::filter
