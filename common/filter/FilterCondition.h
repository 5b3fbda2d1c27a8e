// The filter text of the diagnostics readers and the viewer's Filter page: a list of
// conditions ("severity =1 And Not (location = 'x') "), read by the page's reading rules
// and written back term by term. FilterTree.h turns the conditions into an expression.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::filter {

struct FilterCondition {
    std::u16string clause;
    std::u16string fieldName;
    std::int32_t connector = 0;  // 0 = And, any other value = Or; ignored on the first
    std::int32_t negated = 0;
    std::int16_t openParens = 0;
    std::int16_t closeParens = 0;  // without the negation's own ")"
};

// The reading rules: splits at "And " / "Or " outside quoted spans and yields one raw
// condition per non-empty term. Never fails. The keywords count only in the letter case
// the Filter page writes ("And", "Or", "Not (", "LIKE"), for every reader of the text:
// other spellings stay inside a field name or clause, where a reader that checks those
// refuses them.
std::vector<FilterCondition> readFilterText(std::u16string_view text);

// The term of one condition: connector (unless first), its "(" and ")" as counted around
// "Not (" field " " clause ")".
std::u16string termText(const FilterCondition& condition, bool first);
// The terms in order, each followed by one space; "" for no conditions.
std::u16string writeFilterText(const std::vector<FilterCondition>& conditions);

// A clause taken apart: operator and value.
enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Like };

struct Clause {
    Op op = Op::Equal;
    std::u16string value;  // quotes or "#" removed, doubled quotes made single
    bool quoted = false;   // the value was in quotes or "#"
    bool hashed = false;   // the value was between "#" characters
    bool complete = true;  // a quoted value was closed and nothing follows it
};

// False when the clause starts with no known operator.
bool parseClause(std::u16string_view clause, Clause& out);

}  // namespace kv::filter
