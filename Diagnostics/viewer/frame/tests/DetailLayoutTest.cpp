// The detail pane's content without widgets: field texts, the two columns of pairs, the
// additional fields and the wrapping of long values, drawn on a fixed-width canvas.
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/fields/FieldTable.h"
#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"
#include "Diagnostics/viewer/frame/ColumnList.h"
#include "Diagnostics/viewer/frame/DetailLayout.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"
#include "Diagnostics/viewer/frame/tests/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kv::diagnostics::viewer::testing {
namespace {

using kv::viewer::testing::FakeDisplay;

// Event 7 of the stand-in source: severity 4, audience 8, verbosity 7, provider
// "SIM-1 Provider", empty location and user, 1900-01-06 00:00 UTC, message "event 7".
CEventRecord event7(std::vector<std::pair<std::u16string, Variant>> extended = {}, LONG severity = 4)
{
    // Only the severity and the extended fields vary between the tests; the other values follow
    // from the item's number.
    auto item = kv::com::make<FakeItem>(7);
    item->severity = severity;
    item->extended = std::move(extended);
    return CEventRecord(item.get());
}

// Gives each test a field table loaded from the fixture groups, the formatter over it and an empty
// canvas. table_ has to stay declared before fields_, which is constructed from it.
class DetailLayoutTest : public ::testing::Test {
protected:
    DetailLayoutTest()
    {
        // The expected date texts hold for UTC, and a zone west of it could move midnight to the
        // day before. tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        auto display = kv::com::make<FakeDisplay>();
        display->groups = kv::viewer::testing::fixtureGroups();
        table_.LoadFieldGroups(display.get(), 1033);
    }

    kv::viewer::FieldTable table_;
    DetailFields fields_{table_};
    RecordingCanvas canvas_;
};

DetailColumn column(const char16_t* field, const char16_t* header, bool visible, long position)
{
    return {field, header, visible, position};
}

// Checks the text of one field at a time, with two records: plain holds ordinary values, odd holds
// the edge cases. Built-in names match in any case (SEVERITY), extended names only as written
// (Pump_OK is not found). An empty value comes back as one blank, so it still counts as found.
TEST_F(DetailLayoutTest, FieldTexts)
{
    // Severity is a set of bits: 4 alone reads Information, so 5 = 4 + 1 reads as two names joined
    // by an ampersand.
    const CEventRecord plain = event7({{u"pump_ok", Variant(u"1")},
                                       {u"pump_off", Variant(u"0")},
                                       {u"flow", Variant(u"")},
                                       {u"pump_state", Variant(u"2")}},
                                      5);
    auto item = kv::com::make<FakeItem>(9);
    item->extended = {{u"pump_ok", Variant(u"x")}};
    CEventRecord odd(item.get());
    // Audience 10 is 8 + 2 and gives two names, while the plain record's 8 gives Operator alone.
    odd.audience = 10;
    // The value is printed as unsigned 32 bits, so -1 becomes 4294967295.
    odd.verbosity = -1;
    // No bit is set, so there is no name to print and the text is a single blank.
    odd.severity = 0;
    // An OLE date counts days from 1899-12-30: day 45000 is 2023-03-15 and .5 is noon. The plain
    // record's date falls on midnight, and its expected text has no time part.
    odd.dateTime = 45000.5;

    const struct {
        const CEventRecord& event;
        const char16_t* name;
        bool found;
        std::u16string text;  // "untouched" when not found
    } rows[] = {
        {plain, u"severity", true, u"Error & Information"},
        {plain, u"SEVERITY", true, u"Error & Information"},
        {odd, u"severity", true, u" "},
        {odd, u"audience", true, u"Operator & Developer"},
        {plain, u"audience", true, u"Operator"},
        {odd, u"verbosity", true, u"4294967295"},
        {plain, u"Provider", true, u"SIM-1 Provider"},
        {plain, u"location", true, u" "},
        {plain, u"datetime", true, u"1/6/1900"},
        {odd, u"datetime", true, u"3/15/2023 12:00:00 PM"},
        {plain, u"pump_ok", true, u"TRUE"},
        {odd, u"pump_ok", true, u"FALSE"},
        {plain, u"pump_state", true, u"Running"},
        {plain, u"pump_off", true, u"0"},
        {plain, u"flow", true, u" "},
        {plain, u"Pump_OK", false, u"untouched"},
        {plain, u"msgtext", false, u"untouched"},
        {plain, u"nosuch", false, u"untouched"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.name));
        // A marker that no field produces, to show that a failed lookup leaves the caller's string
        // alone.
        std::u16string text = u"untouched";
        EXPECT_EQ(fields_.FormatBaseFields(row.event, row.name, text), row.found);
        EXPECT_EQ(text, row.text);
    }
}

// Seven columns are visible, but chain makes no pair and the message gets the full-width first
// line, which leaves five pairs. They fill the left side first, three and then two, so Location
// stands beside Severity and not below it.
TEST_F(DetailLayoutTest, FiveVisibleColumnsMakeThreeRowsOfPairs)
{
    const std::vector<DetailColumn> columns{
        column(u"severity", u"Severity", true, 0), column(u"audience", u"Audience", true, 1),
        column(u"chain", u"Chain", true, 2),       column(u"datetime", u"Time", true, 3),
        column(u"location", u"Location", true, 4), column(u"provider", u"Provider", true, 5),
        column(u"msgtext", u"Message", true, 6),
    };
    const QSize size = LayoutDetails(canvas_, 600, event7(), columns, fields_);

    // Label column 77 wide (the widest left label with two blanks, bold); values from 82 to
    // 160; right labels from 165 to 242; right values from 247 to the edge.
    const struct {
        // The canvas counts 7 pixels for a bold character, 6 for a normal one and 13 for a line.
        // The label column is "Severity:" plus two blanks, 11 * 7 = 77; the left value column is
        // "Information" plus two blanks, 13 * 6 = 78. Gaps of 5 separate the columns.
        const char16_t* text;
        QRect rect;
        DetailFont font;
    } expected[] = {
        {u"Message:", {0, 0, 56, 13}, DetailFont::Bold},
        {u"event 7", {82, 0, 518, 13}, DetailFont::Normal},
        {u"Severity:", {0, 13, 77, 13}, DetailFont::Bold},
        {u"Information", {82, 13, 78, 13}, DetailFont::Normal},
        {u"Location:", {165, 13, 77, 13}, DetailFont::Bold},
        {u" ", {247, 13, 353, 13}, DetailFont::Normal},
        {u"Audience:", {0, 26, 77, 13}, DetailFont::Bold},
        {u"Operator", {82, 26, 78, 13}, DetailFont::Normal},
        {u"Provider:", {165, 26, 77, 13}, DetailFont::Bold},
        {u"SIM-1 Provider", {247, 26, 353, 13}, DetailFont::Normal},
        {u"Time:", {0, 39, 77, 13}, DetailFont::Bold},
        {u"1/6/1900", {82, 39, 78, 13}, DetailFont::Normal},
        {u"- Additional Fields -", {0, 65, 147, 13}, DetailFont::Bold},
    };
    // Has to be fatal, since the loop below indexes drawn by the expected count.
    ASSERT_EQ(canvas_.drawn.size(), std::size(expected)) << "the third row has no right pair";
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(expected[i].text));
        EXPECT_EQ(canvas_.drawn[i].text, expected[i].text);
        EXPECT_EQ(canvas_.drawn[i].rect, expected[i].rect);
        EXPECT_EQ(canvas_.drawn[i].font, expected[i].font);
    }
    // The pairs end at 52, one blank line follows, and the heading fills 65 to 78, which is the
    // content's height.
    EXPECT_EQ(size, QSize(600, 78));
}

// Sorts the drawn labels into those above and those below the heading and compares both lists. A
// hidden column moves its field below the heading if the event has a value for it; an extended
// field without a column goes there too.
TEST_F(DetailLayoutTest, WhatGoesUnderAdditionalFields)
{
    using Strings = std::vector<std::u16string>;
    const struct {
        const char* name;
        std::vector<DetailColumn> columns;
        std::vector<std::pair<std::u16string, Variant>> extended;
        Strings visibleLabels;     // drawn above the heading, in order
        Strings additionalLabels;  // below it, in order
    } rows[] = {
        {"a hidden verbosity column has a value",
         {column(u"severity", u"Severity", true, 0), column(u"verbosity", u"Verbosity", false, 1)},
         {},
         {u"Severity:"},
         {u"Verbosity:"}},
        {"a hidden column whose field the event lacks is left out",
         {column(u"severity", u"Severity", true, 0), column(u"pump_ok", u"OK", false, 1)},
         {},
         {u"Severity:"},
         {}},
        {"a visible message column adds no pair",
         {column(u"msgtext", u"Message", true, 0), column(u"provider", u"Provider", true, 1)},
         {},
         {u"Provider:"},
         {}},
        {"extended fields without a column, named from the field table or by their name",
         {column(u"provider", u"Provider", true, 0)},
         {{u"pump_state", Variant(u"2")}, {u"zz_custom", Variant(u"x")}},
         {u"Provider:"},
         {u"Pump state:", u"zz_custom:"}},
        {"an extended field that a column shows is not repeated",
         {column(u"pump_state", u"Pump state", true, 1), column(u"level", u"Level", false, 0)},
         {{u"pump_state", Variant(u"2")}, {u"level", Variant(u"40")}},
         {u"Pump state:"},
         {u"Level:"}},
        {"columns go by their position, not their index",
         {column(u"provider", u"Provider", true, 1), column(u"severity", u"Severity", true, 0)},
         {},
         {u"Severity:", u"Provider:"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A canvas of its own for each row, because drawn keeps everything that was drawn on it.
        RecordingCanvas canvas;
        LayoutDetails(canvas, 800, event7(row.extended), row.columns, fields_);
        Strings above, below;
        bool heading = false;
        // Labels are recognised by the bold font. The heading is bold as well, so it is tested
        // first, and the message label is skipped because it belongs to neither list.
        for (const Drawn& d : canvas.drawn) {
            if (d.text == u"- Additional Fields -")
                heading = true;
            else if (d.font == DetailFont::Bold && d.text != u"Message:")
                (heading ? below : above).push_back(d.text);
        }
        EXPECT_TRUE(heading) << "the heading stands also over an empty set";
        EXPECT_EQ(above, row.visibleLabels);
        EXPECT_EQ(below, row.additionalLabels);
    }
}

// Under the heading the stored text "2" is drawn as it is, whereas FormatBaseFields turns the same
// value into "Running".
TEST_F(DetailLayoutTest, ExtendedValuesAreTheFieldsTextAsStored)
{
    const std::vector<DetailColumn> columns{column(u"provider", u"Provider", true, 0)};
    LayoutDetails(canvas_, 800, event7({{u"pump_state", Variant(u"2")}}), columns, fields_);
    const Drawn* label = canvas_.find(u"Pump state:");
    ASSERT_NE(label, nullptr);
    const Drawn* value = canvas_.find(u"2");
    ASSERT_NE(value, nullptr);
    // Equal tops show that this "2" is the value belonging to the label and not some other text.
    EXPECT_EQ(value->rect.top(), label->rect.top());
}

// Checks both the text passed to the canvas and the height returned. WrapText puts blanks into
// words that are too long, so that the canvas can break the line there.
TEST_F(DetailLayoutTest, WrappingBreaksLongWordsAtTheColumnWidth)
{
    const struct {
        const char16_t* text;
        int width;
        const char16_t* drawn;
        int height;
    } rows[] = {
        {u"short", 60, u"short", 13},
        {u"abcdefghij", 60, u"abcdefghij", 13},  // exactly as wide: unchanged
        {u"abcdefghijklmnopqrstuvwxy", 60, u"abcdefghi jklmnopqr stuvwxy", 39},
        {u"/opt/zmt-1/log/a b", 60, u"/opt/zmt- 1/log/a b", 26},
        {u"abc", 4, u"a b c", 39},  // narrower than a character: one each
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.text));
        RecordingCanvas canvas;
        EXPECT_EQ(WrapText(canvas, row.text, QRect(10, 20, row.width, 13), DetailFont::Normal), row.height);
        ASSERT_EQ(canvas.drawn.size(), 1u);
        EXPECT_EQ(canvas.drawn[0].text, row.drawn);
        // The rectangle goes to the canvas unchanged; growth shows only in the returned height.
        EXPECT_EQ(canvas.drawn[0].rect, QRect(10, 20, row.width, 13));
    }
}

// The left value column ends at half the pane even if its text is wider: 200 - 82 = 118 pixels. At
// 6 pixels a character 19 fit, and 100 letters make five pieces of 19 and one of 5.
TEST_F(DetailLayoutTest, ALongValueGrowsItsRow)
{
    const std::vector<DetailColumn> columns{column(u"provider", u"Provider", true, 0),
                                            column(u"severity", u"Severity", true, 1)};
    auto item = kv::com::make<FakeItem>(7);
    CEventRecord event(item.get());
    event.provider = std::u16string(100, u'p');
    LayoutDetails(canvas_, 400, event, columns, fields_);
    // Values from 82 to 200 (half the pane): 19 characters a line, 6 lines.
    const Drawn* value = canvas_.find(u"ppppppppppppppppppp ppppppppppppppppppp ppppppppppppppppppp ppppppppppppppppppp "
                                      u"ppppppppppppppppppp ppppp");
    ASSERT_NE(value, nullptr);
    // The value starts below the message line at 13, and its rectangle is still one line high; the
    // six lines appear in the height that the canvas records.
    EXPECT_EQ(value->rect, QRect(82, 13, 118, 13));
    EXPECT_EQ(value->height, 6 * 13);
    const Drawn* heading = canvas_.find(u"- Additional Fields -");
    ASSERT_NE(heading, nullptr);
    // Message line, six lines of value and one blank line: 13 + 78 + 13 = 104.
    EXPECT_EQ(heading->rect.top(), 13 + 6 * 13 + 13);
}

// Builds the control's column array as the control would hold it, reads it back as detail columns
// and checks that each header leads to the right field name.
TEST_F(DetailLayoutTest, ColumnsNameTheirFieldByTheirHeader)
{
    // Only the second extended group is selected: its first field is extended field 3.
    kv::com::Variant chosen;
    // The selection is passed as a VARIANT holding a one-element array of VARIANTs, with the
    // group's name as its element.
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG at = 0;
    kv::com::Variant tanks(u"Tanks");
    // For an array of VARIANTs this call takes a pointer to the VARIANT and stores a copy, so
    // tanks keeps its own string.
    SafeArrayPutElement(chosen.parray, &at, &tanks);
    ASSERT_EQ(table_.put_SelectedGroups(&chosen), S_OK);

    // Four entries for each column and no columns yet; the second dimension grows as columns are
    // added.
    const SAFEARRAYBOUND bounds[] = {{4, 0}, {0, 0}};
    kv::viewer::SafeArrayPtr columns(SafeArrayCreate(VT_VARIANT, 2, bounds));
    ASSERT_EQ(fillDefaultColumns(columns.get(), table_), S_OK);
    ASSERT_EQ(appendColumn(columns.get(), kv::com::Variant(u"Own column"), true, 80), S_OK);

    const auto list = readDetailColumns(columns.get(), table_);
    // Fourteen default columns and the one appended above.
    ASSERT_EQ(list.size(), 15u);
    const struct {
        std::size_t index;
        const char16_t* field;
        const char16_t* header;
        bool visible;
    } rows[] = {
        {0, u"severity", u"Severity", true},   {2, u"chain", u"Chain", true},
        {7, u"verbosity", u"Verbosity", false}, {8, u"msgtext", u"Message", false},
        {10, u"level", u"Level", false},        {12, u"stamp", u"Stamp", false},
        {14, u"", u"Own column", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(list[row.index].fieldName, row.field);
        EXPECT_EQ(list[row.index].headerText, row.header);
        EXPECT_EQ(list[row.index].visible, row.visible);
        // Nothing has moved a column, so each position still equals the index.
        EXPECT_EQ(list[row.index].position, long(row.index));
    }
    // Without an array the result is an empty list, not an error.
    EXPECT_TRUE(readDetailColumns(nullptr, table_).empty());
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
