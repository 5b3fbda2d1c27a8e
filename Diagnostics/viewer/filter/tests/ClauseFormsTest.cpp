/*
 * Checks the functions that turn a filter line's clause text into the values an editor shows,
 * build a clause from such values, and make the text shown to the user. Most of the tests run over
 * tables whose rows pair a clause with the result of reading it, and compare written clauses
 * character by character, because spacing and quoting differ from one kind to the next. Text and
 * date clauses are also read back after writing, to prove that both directions agree. The date
 * tests depend on the local zone, so a LocalZone has to be in place before they convert anything.
 */
#include "Diagnostics/viewer/filter/ClauseForms.h"

#include "Diagnostics/viewer/filter/tests/LocalZone.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer::clauses {
namespace {

// Comparing in UTF-8 lets a failed check print readable text instead of UTF-16 code units.
std::string u8(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

TEST(ClauseFormsTest, TextClauses)
{
    const struct {
        std::u16string clause;
        int op;
        std::u16string value;
    } reads[] = {
        {u"", kEquals, u""},
        {u"Line 4", kEquals, u""},
        {u" = 'Line 4'", kEquals, u"Line 4"},
        {u"= 'Line 4'", kEquals, u"Line 4"},
        {u" LIKE '%pump%'", kContains, u"pump"},
        {u"  LIKE '%pump%'", kContains, u"pump"},
        {u" <> 'x'", kNotEqual, u"x"},
        {u" = 'it''s'", kEquals, u"it's"},
        {u" = ''''''", kEquals, u"''"},
        // A value holding an operator character keeps its operator and value.
        {u" LIKE '%a=b%'", kContains, u"a=b"},
        {u" = 'a<>b'", kEquals, u"a<>b"},
        {u" <> 'x>y'", kNotEqual, u"x>y"},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(u8(row.clause));
        const TextClause read = readText(row.clause);
        EXPECT_EQ(read.op, row.op);
        EXPECT_EQ(u8(read.value), u8(row.value));
    }
    // Writing is stricter than reading: there is one form per operator, with a leading space, and
    // Contains adds the percent signs itself. A value that is a single quote becomes four quotes,
    // two as delimiters and two for the doubled character.
    const struct {
        int op;
        std::u16string value;
        std::u16string clause;
    } writes[] = {
        {kEquals, u"Line 4", u" = 'Line 4'"},
        {kContains, u"pump", u" LIKE '%pump%'"},
        {kNotEqual, u"it's", u" <> 'it''s'"},
        {kEquals, u"", u" = ''"},
        {kContains, u"a=b", u" LIKE '%a=b%'"},
        {kNotEqual, u"'", u" <> ''''"},
    };
    for (const auto& row : writes) {
        SCOPED_TRACE(u8(row.value));
        EXPECT_EQ(u8(writeText(row.op, row.value)), u8(row.clause));
        const TextClause back = readText(row.clause);
        EXPECT_EQ(back.op, row.op);
        EXPECT_EQ(u8(back.value), u8(row.value));
    }
}

TEST(ClauseFormsTest, NumberClauses)
{
    // An empty clause reads as < 0, the state of a new line. Two-character operators must be
    // matched as a whole, so that <=10 gives <= and 10 and not < with a leftover sign. The
    // operator and the value are found separately: =>4 falls back to < but still yields 4.
    const struct {
        std::u16string clause;
        std::u16string op;
        std::u16string value;
    } reads[] = {
        {u"", u"<", u"0"},
        {u" < 5", u"<", u"5"},
        {u"< 5", u"<", u"5"},
        {u"<=10", u"<=", u"10"},
        {u" <> 3", u"<>", u"3"},
        {u">= 7", u">=", u"7"},
        {u" > 999", u">", u"999"},
        {u"=4", u"=", u"4"},
        {u"=>4", u"<", u"4"},  // no operator of the list
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(u8(row.clause));
        const NumberClause read = readNumber(row.clause);
        EXPECT_EQ(u8(read.op), u8(row.op));
        EXPECT_EQ(u8(read.value), u8(row.value));
    }
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // 12x gives 12. A minus sign is no digit, which makes -5 read as 0, and a number too large for
    // long stops at LONG_MAX.
    EXPECT_EQ(readDecimal(u" 12x"), 12);
    EXPECT_EQ(readDecimal(u"007"), 7);
    EXPECT_EQ(readDecimal(u""), 0);
    EXPECT_EQ(readDecimal(u"-5"), 0);
    EXPECT_EQ(readDecimal(u"99999999999999999999999"), LONG_MAX);

    // The limit depends on the field: verbosity, in either letter case, takes 0 to 100, while
    // count goes up to 999. The rows sit on both sides of each upper limit.
    const struct {
        std::u16string field;
        long number;
        bool fits;
    } ranges[] = {
        {u"verbosity", 0, true},    {u"verbosity", 100, true}, {u"verbosity", 101, false},
        {u"VERBOSITY", 101, false}, {u"count", 101, true},     {u"count", 999, true},
        {u"count", 1000, false},
    };
    for (const auto& row : ranges)
        EXPECT_EQ(numberFits(row.field, row.number), row.fits) << u8(row.field) << " " << row.number;
    EXPECT_EQ(writeNumber(u"<=", 5), u" <= 5");
    EXPECT_EQ(writeNumber(u"<>", 0), u" <> 0");
}

TEST(ClauseFormsTest, BooleanClauses)
{
    // Value and display are checked side by side because they are decided separately: the empty
    // clause and 'TRUE' read as true but are displayed as False. The display also keeps the blanks
    // in front of the operator.
    const struct {
        std::u16string clause;
        bool value;
        std::u16string display;
    } rows[] = {
        {u"", true, u" False"},
        {u" = 'true'", true, u" = True"},
        {u" = 'false'", false, u" = False"},
        {u"= 'false'", false, u"= False"},
        {u"= 'TRUE'", true, u"= False"},  // the letter case counts, as written
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.clause));
        EXPECT_EQ(readBoolean(row.clause), row.value);
        EXPECT_EQ(u8(displayBoolean(row.clause)), u8(row.display));
    }
    EXPECT_EQ(writeBoolean(true), u" = 'true'");
    EXPECT_EQ(writeBoolean(false), u" = 'false'");
}

TEST(ClauseFormsTest, AudienceAndSeverityClauses)
{
    // A number may combine several bits. Reading returns it whole, while the display names just
    // one, the lowest that has a name: 12 is 4 + 8 and shows Engineer, 6 is 2 + 4 and shows
    // Developer or Warning by kind. Audience has no name for 1 and shows nothing after the sign;
    // severity shows Audit when none of 1, 2 and 4 is set, as for 0.
    const struct {
        FlagKind kind;
        std::u16string clause;
        int value;
        std::u16string display;
    } rows[] = {
        {FlagKind::Audience, u"", 8, u"= Operator"},
        {FlagKind::Audience, u"=2", 2, u"= Developer"},
        {FlagKind::Audience, u" = 6", 6, u"= Developer"},
        {FlagKind::Audience, u"=12", 12, u"= Engineer"},
        {FlagKind::Audience, u"=1", 1, u"= "},
        {FlagKind::Severity, u"", 1, u"= Error"},
        {FlagKind::Severity, u"=6", 6, u"= Warning"},
        {FlagKind::Severity, u"=4", 4, u"= Information"},
        {FlagKind::Severity, u"=8", 8, u"= Audit"},
        {FlagKind::Severity, u"=0", 0, u"= Audit"},
        {FlagKind::Severity, u"=-1", -1, u"= Error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.clause));
        EXPECT_EQ(readFlag(row.kind, row.clause), row.value);
        EXPECT_EQ(u8(displayFlag(row.kind, row.clause)), u8(row.display));
    }
    EXPECT_EQ(writeFlag(4), u"=4");
    // Nothing selected writes no clause at all (never "=-1").
    EXPECT_EQ(writeFlag(std::nullopt), std::nullopt);
}

// Mixes the letter case of tags and attributes and adds an entry with an empty value, a foreign
// element and a padded text, so that one schema covers what is accepted, skipped and trimmed.
constexpr std::u16string_view kStates =
    u"<EnumMap><element value=\"1\"><Text>Running</Text></element><Element VALUE=\"2\"><text>Stopped</text></Element>"
    u"<element value=\"\"><Text>Ignored</Text></element><other value=\"3\"><Text>Other</Text></other>"
    u"<element value=\"4\"><Text> Fault </Text></element></EnumMap>";

TEST(ClauseFormsTest, EnumerationMaps)
{
    // Values and texts are parallel lists: the same index means the same entry, so a skipped
    // element must be missing from both.
    const EnumItems items = readEnumSchema(kStates);
    EXPECT_EQ(items.values, (std::vector<std::u16string>{u"1", u"2", u"4"}));
    EXPECT_EQ(items.texts, (std::vector<std::u16string>{u"Running", u"Stopped", u"Fault"}));
    // A schema that is empty, cut off or not XML gives two empty lists rather than an error.
    for (const std::u16string_view bad : {u"", u"<EnumMap>", u"no xml"}) {
        const EnumItems none = readEnumSchema(bad);
        EXPECT_TRUE(none.values.empty() && none.texts.empty()) << u8(bad);
    }
}

TEST(ClauseFormsTest, EnumerationClauses)
{
    // The item is an index into the lists, not the stored value: 2 stands at index 1 and 4 at
    // index 2. Stored clauses carry two spaces after the operator, and a value that is not found
    // selects item 0.
    const EnumItems items = readEnumSchema(kStates);
    const struct {
        std::u16string clause;
        int op;
        int item;
        std::u16string display;
    } rows[] = {
        {u"", 0, 0, u"''"},
        {u" =  2", 0, 1, u" = 'Stopped'"},
        {u"=  2", 0, 1, u"= 'Stopped'"},
        {u" <>  4", 1, 2, u" <> 'Fault'"},
        {u"= 4", 0, 0, u"='Fault'"},  // one space: the value is not found on opening
        {u"=  9", 0, 0, u"= ''"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.clause));
        const EnumSelection read = readEnum(row.clause, items);
        EXPECT_EQ(read.op, row.op);
        EXPECT_EQ(read.item, row.item);
        EXPECT_EQ(u8(displayEnum(row.clause, items)), u8(row.display));
    }
    // The text is looked up exactly. One that differs in case, or an empty item list, is written
    // with the value 0.
    EXPECT_EQ(writeEnum(0, u"Stopped", items), u" =  2");
    EXPECT_EQ(writeEnum(1, u"Fault", items), u" <>  4");
    EXPECT_EQ(writeEnum(0, u"stopped", items), u" =  0");
    EXPECT_EQ(writeEnum(0, u"", EnumItems{}), u" =  0");
}

TEST(ClauseFormsTest, DatesAreWrittenInUtcFromOneLocalMoment)
{
    // Central Europe is one hour ahead of UTC in winter and two in summer, so 07:00 in December is
    // written as 06:00 and 12:00 in July as 10:00.
    LocalZone zone(kCentralEurope);
    const struct {
        std::u16string op;
        LocalDateTime local;
        std::optional<std::u16string> clause;
    } rows[] = {
        {u"<=", {2002, 12, 1, 7, 0, 0}, u"<='12/01/02 06:00:00'"},
        // Summer time of that very day applies, not that of the time's own day.
        {u"=", {2002, 7, 1, 12, 0, 0}, u"='07/01/02 10:00:00'"},
        // The UTC date is that of the whole moment.
        {u">", {2002, 12, 1, 0, 30, 0}, u">'11/30/02 23:30:00'"},
        {u">=", {1970, 1, 1, 0, 0, 0}, u">='12/31/69 23:00:00'"},
        {u"<", {2068, 12, 31, 23, 0, 0}, u"<'12/31/68 22:00:00'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.op));
        const auto clause = writeDate(row.op, row.local);
        EXPECT_EQ(clause, row.clause);
        // Reading back must restore the full year from two digits: 69 becomes 1969 and 68 becomes
        // 2068.
        if (clause) {
            const DateClause back = readDate(*clause);
            EXPECT_EQ(u8(back.op), u8(row.op));
            EXPECT_EQ(back.when, row.local);
        }
    }
    // Five hours behind UTC, 23:00 on the last day of 2068 falls on 04:00 of the next day. Its
    // year 69 would read back as 1969, so no clause is written.
    zone.use(kUsEastern);
    EXPECT_EQ(writeDate(u"<", {2068, 12, 31, 23, 0, 0}), std::nullopt);  // 2069 in UTC
}

TEST(ClauseFormsTest, DatesReadAndShownInTheLocalZone)
{
    LocalZone zone(kCentralEurope);
    // A clause that yields no moment, such as one with month 13, is displayed unchanged. A
    // readable one is converted and gets a space after its operator: 06:00 UTC shows as 07:00 in
    // Central Europe and 01:00 in US Eastern.
    const struct {
        const char* zone;
        std::u16string clause;
        std::u16string op;
        std::optional<LocalDateTime> when;
        std::u16string display;
    } rows[] = {
        {kCentralEurope, u"<='12/01/02 06:00:00'", u"<=", LocalDateTime{2002, 12, 1, 7, 0, 0},
         u"<= '12/01/02 07:00:00'"},
        {kUsEastern, u"<='12/01/02 06:00:00'", u"<=", LocalDateTime{2002, 12, 1, 1, 0, 0}, u"<= '12/01/02 01:00:00'"},
        {kUsEastern, u">= '07/01/02 10:00:00' ", u">=", LocalDateTime{2002, 7, 1, 6, 0, 0},
         u">= '07/01/02 06:00:00'"},
        {kCentralEurope, u"<'13/01/02 06:00:00'", u"<", std::nullopt, u"<'13/01/02 06:00:00'"},
        {kCentralEurope, u"<>'12/01/02 06:00:00'", u"<", std::nullopt, u"<>'12/01/02 06:00:00'"},
        {kCentralEurope, u"", u"", std::nullopt, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.clause));
        // The zone has to be switched before the clause is read, since the conversion uses the
        // zone in force at that time.
        zone.use(row.zone);
        const DateClause read = readDate(row.clause);
        EXPECT_EQ(u8(read.op), u8(row.op));
        EXPECT_EQ(read.when, row.when);
        EXPECT_EQ(u8(displayDate(row.clause)), u8(row.display));
    }
}

}  // namespace
}  // namespace kv::diagnostics::viewer::clauses
