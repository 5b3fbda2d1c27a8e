/*
 * Turns a filter text into a WHERE restriction with bound parameters. Parse builds the condition
 * tree and checks each condition against the field table, storing one typed Comparison per
 * condition at the same index. Sql then walks the tree through Render, which looks comparisons up
 * by that index and spells them for the chosen dialect. Call Sql only after Parse has returned
 * true, since a refused filter can leave fewer comparisons than the tree has conditions.
 */
#include "Diagnostics/odbc/ReaderFilter.h"

#include "common/filter/FilterDate.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <array>
#include <charconv>
#include <limits>

namespace kv::odbc {

namespace {

using kv::filter::Op;

enum class FieldType { Integer, Text, Timestamp };

struct Field {
    std::u16string_view name;
    std::u16string_view column;
    FieldType type;
};

// Maps a filter's field name to its column and value type. Column names enter the statement text
// from here and not from the caller, and the views held by comparisons point at these constants,
// so they stay valid.
constexpr std::array<Field, 9> kFields = {{
    {u"msgtext", u"MessageText", FieldType::Text},
    {u"username", u"UserID", FieldType::Text},
    {u"userdescription", u"UserFullName", FieldType::Text},
    {u"datetime", u"TimeStmp", FieldType::Timestamp},
    {u"location", u"Location", FieldType::Text},
    {u"provider", u"Provider", FieldType::Text},
    {u"severity", u"Severity", FieldType::Integer},
    {u"audience", u"Audience", FieldType::Integer},
    {u"verbosity", u"Verbosity", FieldType::Integer},
}};

const Field* fieldOf(std::u16string_view name)
{
    for (const Field& f : kFields)
        if (kv::text::equalsNoCase(f.name, name))
            return &f;
    return nullptr;
}

std::u16string_view operatorText(Op op)
{
    switch (op) {
    case Op::Equal: return u"=";
    case Op::NotEqual: return u"<>";
    case Op::Less: return u"<";
    case Op::LessEqual: return u"<=";
    case Op::Greater: return u">";
    case Op::GreaterEqual: return u">=";
    case Op::Like: return u"LIKE";
    }
    return u"=";
}

// A decimal integer of 32 bits with an optional minus sign, and nothing else.
bool parseInteger(std::u16string_view text, std::int32_t& out)
{
    const std::string ascii = kv::text::utf16ToUtf8(text);
    if (ascii.empty() || ascii.front() == '+')
        return false;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), out);
    // The whole text must be used up and the number must fit: "-5" passes, while "12x", "5 " and
    // 2147483648 are refused.
    return ec == std::errc() && end == ascii.data() + ascii.size();
}

// The pattern as the caller wrote it, "*" read as "%".
std::u16string likePattern(std::u16string_view value)
{
    std::u16string out(value);
    for (char16_t& c : out)
        if (c == u'*')
            c = u'%';
    return out;
}

// The same pattern for SQLite's GLOB, which matches with case where its LIKE ignores the
// case of ASCII letters: "%" and "_" become "*" and "?", GLOB's own wildcards stand for
// themselves.
std::u16string globPattern(std::u16string_view like)
{
    // For example "Line [1]%" becomes "Line [[]1]*". A bare '[' would open a character set in
    // GLOB, so it is wrapped in a set of its own; a ']' without an open set needs no change.
    std::u16string out;
    out.reserve(like.size());
    for (char16_t c : like) {
        switch (c) {
        case u'%':
            out += u'*';
            break;
        case u'_':
            out += u'?';
            break;
        case u'*':
            out += u"[*]";
            break;
        case u'?':
            out += u"[?]";
            break;
        case u'[':
            out += u"[[]";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

}  // namespace

// Looks for the product's name anywhere in the text and without case; an empty or unknown name
// gives Generic.
SqlDialect DialectOf(std::u16string_view dbmsName)
{
    const std::u16string upper = kv::text::upperNoCase(dbmsName);
    if (upper.find(u"POSTGRESQL") != std::u16string::npos)
        return SqlDialect::PostgreSQL;
    return upper.find(u"SQLITE") != std::u16string::npos ? SqlDialect::SQLite : SqlDialect::Generic;
}

std::u16string_view ReaderFilter::ColumnOf(std::u16string_view field)
{
    const Field* f = fieldOf(field);
    return f ? f->column : std::u16string_view();
}

bool ReaderFilter::Parse(std::u16string_view text, std::string& error)
{
    // Comparisons of an earlier filter must go, or the new ones would no longer line up with the
    // conditions of the new tree.
    comparisons_.clear();
    if (!kv::filter::parseFilter(text, tree_, error))
        return false;
    for (const auto& condition : tree_.conditions) {
        const std::string name = kv::text::utf16ToUtf8(condition.fieldName);
        const Field* field = fieldOf(condition.fieldName);
        if (!field) {
            error = "no such field: " + name;
            return false;
        }
        kv::filter::Clause clause;
        if (!kv::filter::parseClause(condition.clause, clause)) {
            error = "no comparison after " + name;
            return false;
        }
        if (!clause.complete) {
            error = "the value of " + name + " is not closed or text follows it";
            return false;
        }
        Comparison c{field->column, clause.op, {}};
        switch (field->type) {
        case FieldType::Integer:
            c.value.kind = SqlParameter::Kind::Integer;
            // The order matters: the number is parsed only after a pattern and a quoted value have
            // been ruled out, so Severity = '3' is refused although 3 alone would pass.
            if (clause.op == Op::Like || clause.quoted || !parseInteger(clause.value, c.value.integer)) {
                error = name + " takes a decimal integer and no pattern";
                return false;
            }
            break;
        case FieldType::Text:
            c.value.kind = SqlParameter::Kind::Text;
            if (!clause.quoted || clause.hashed) {
                error = name + " takes a text in single quotes";
                return false;
            }
            // Only LIKE turns '*' into '%'; with other operators a '*' is compared as an ordinary
            // character.
            c.value.text = clause.op == Op::Like ? likePattern(clause.value) : clause.value;
            break;
        case FieldType::Timestamp: {
            c.value.kind = SqlParameter::Kind::Timestamp;
            kv::filter::FilterDate d;
            if (clause.op == Op::Like || !clause.quoted || !kv::filter::parseFilterDate(clause.value, d)) {
                error = name + " takes a date 'MM/DD/YY HH:MM:SS' and no pattern";
                return false;
            }
            // A filter date goes no finer than seconds, so the fraction is 0.
            c.value.timestamp = {d.year, d.month, d.day, d.hour, d.minute, d.second, 0};
            break;
        }
        }
        comparisons_.push_back(std::move(c));
    }
    return true;
}

// Appends each "?" and its parameter in the same step, from left to right, so the n-th mark
// belongs to the n-th parameter. A change that adds one without the other shifts the values after
// it.
void ReaderFilter::Render(const kv::filter::FilterNode& node, SqlDialect dialect, SqlRestriction& out) const
{
    using Kind = kv::filter::FilterNode::Kind;
    switch (node.kind) {
    case Kind::Condition: {
        const Comparison& c = comparisons_[node.condition];
        if (c.op == Op::Like && dialect == SqlDialect::SQLite) {
            out.where += std::u16string(c.column) + u" GLOB ?";
            // The pattern is rewritten in a copy, so the stored comparison keeps its LIKE form and
            // Sql can be called again for another dialect.
            SqlParameter glob = c.value;
            glob.text = globPattern(c.value.text);
            out.parameters.push_back(std::move(glob));
            return;
        }
        // PostgreSQL takes a backslash as the escape character by default; without the empty
        // ESCAPE a pattern such as "C:\temp%" would not match its own backslash.
        if (c.op == Op::Like) {
            // PostgreSQL's LIKE matches with case; no escape character, as in SQLite.
            out.where +=
                std::u16string(c.column) + (dialect == SqlDialect::PostgreSQL ? u" LIKE ? ESCAPE ''" : u" LIKE ?");
        } else {
            out.where += std::u16string(c.column) + u" " + std::u16string(operatorText(c.op)) + u" ?";
        }
        out.parameters.push_back(c.value);
        return;
    }
    case Kind::Not:
        out.where += u"NOT (";
        Render(node.children.front(), dialect, out);
        out.where += u")";
        return;
    case Kind::And:
    case Kind::Or:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0)
                out.where += node.kind == Kind::And ? u" AND " : u" OR ";
            // AND binds tighter than OR in SQL, so only an Or directly under an And needs
            // parentheses. (Severity = 1 Or Severity = 2) And Audience = 3 gives "(Severity = ? OR
            // Severity = ?) AND Audience = ?" with the parameters 1, 2, 3.
            const bool group = node.kind == Kind::And && node.children[i].kind == Kind::Or;
            if (group)
                out.where += u"(";
            Render(node.children[i], dialect, out);
            if (group)
                out.where += u")";
        }
        return;
    }
}

SqlRestriction ReaderFilter::Sql(SqlDialect dialect) const
{
    SqlRestriction out;
    // A tree without a root gives an empty restriction with no parameters.
    if (tree_.root)
        Render(*tree_.root, dialect, out);
    return out;
}

}  // namespace kv::odbc
