// The clause texts of the filter condition editors, without widgets: what each editor's
// controls show for a clause, the clause its settings make, and the clause as the Filter
// page's list shows it.
#pragma once

#include "Diagnostics/viewer/document/ViewerStrings.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::diagnostics::viewer::clauses {

// Text clauses (String and provider editors): the operator index is the list's
// (Equals, Contains, Not equal to).
enum TextOp { kEquals = 0, kContains = 1, kNotEqual = 2 };

struct TextClause {
    int op = kEquals;
    std::u16string value;  // as typed: quotes single
};

// The operator and value of a clause; a clause with no comparison gives Equals and "".
TextClause readText(std::u16string_view clause);
// " = 'v'", " LIKE '%v%'" or " <> 'v'", each quote of the value doubled.
std::u16string writeText(int op, std::u16string_view value);

// Number clauses.
inline constexpr std::array<std::u16string_view, 6> kNumberOps = {u"<", u"<=", u"=", u"<>", u">=", u">"};

struct NumberClause {
    std::u16string op;     // "<" when the clause has none
    std::u16string value;  // "0" when the clause has no operator
};

NumberClause readNumber(std::u16string_view clause);
// The number of an edit's text: white space skipped, then the digits up to the first other
// character; 0 when there are none.
long readDecimal(std::u16string_view text);
// Whether the field takes the number (verbosity only 0 to 100).
bool numberFits(std::u16string_view fieldName, long number);
// " op n".
std::u16string writeNumber(std::u16string_view op, long number);

// Boolean clauses.
bool readBoolean(std::u16string_view clause);  // false only when the clause holds "false"
std::u16string writeBoolean(bool value);
std::u16string displayBoolean(std::u16string_view clause);

// Audience and severity clauses: flag items with their values, in the order they are
// added to the list.
struct FlagItem {
    std::uint32_t textId;
    int value;
};
inline constexpr std::array<FlagItem, 3> kAudienceItems = {
    {{kIdsAudienceDeveloper, 2}, {kIdsAudienceEngineer, 4}, {kIdsAudienceOperator, 8}}};
inline constexpr std::array<FlagItem, 4> kSeverityItems = {
    {{kIdsSeverityError, 1}, {kIdsSeverityWarning, 2}, {kIdsSeverityInformation, 4}, {kIdsSeverityAudit, 8}}};

enum class FlagKind { Audience, Severity };

// The value of the clause; the kind's default (Operator 8, Error 1) when it has no "=".
int readFlag(FlagKind kind, std::u16string_view clause);
// "=n" for the selected value; nothing when no item is selected.
std::optional<std::u16string> writeFlag(std::optional<int> selected);
// "= name" with the name of the value's lowest known flag.
std::u16string displayFlag(FlagKind kind, std::u16string_view clause);

// Enumeration clauses: the values and texts of an EnumMap, matched by position.
struct EnumItems {
    std::vector<std::u16string> values;
    std::vector<std::u16string> texts;
};

// Empty lists when the schema is empty or no XML.
EnumItems readEnumSchema(std::u16string_view schema);

struct EnumSelection {
    int op = 0;    // 0 Equals, 1 Not equal to
    int item = 0;  // index into the texts
};

EnumSelection readEnum(std::u16string_view clause, const EnumItems& items);
// " =  n" or " <>  n" with the value of the item whose text is `text` (0 when none).
std::u16string writeEnum(int op, std::u16string_view text, const EnumItems& items);
// The clause up to its last space, then the text of its value in single quotes.
std::u16string displayEnum(std::u16string_view clause, const EnumItems& items);

// Date and time clauses. Filter dates are UTC in the one form the readers parse; the
// dialog shows and takes local time.
inline constexpr std::array<std::u16string_view, 5> kDateOps = {u"<", u"<=", u"=", u">=", u">"};

struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const LocalDateTime&) const = default;
};

struct DateClause {
    std::u16string op;                  // empty when the clause has none
    std::optional<LocalDateTime> when;  // the moment in local time, when it reads
};

DateClause readDate(std::u16string_view clause);
// "op'MM/DD/YY HH:MM:SS'" of the local moment in UTC, converted as one date and time;
// nothing when that moment cannot be written (outside 1969 to 2068 in UTC).
std::optional<std::u16string> writeDate(std::u16string_view op, const LocalDateTime& local);
// "op 'MM/DD/YY HH:MM:SS'" in local time; the clause as stored when it holds no date.
std::u16string displayDate(std::u16string_view clause);

LocalDateTime localTime(std::time_t moment);

}  // namespace kv::diagnostics::viewer::clauses
