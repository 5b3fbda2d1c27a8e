// The field table built from fixture definitions through a fake display service: parsing,
// shared fields, look-ups, display texts and the selection; the base fields' headers.
#include "Diagnostics/viewer/fields/FieldTable.h"

#include "Diagnostics/viewer/fields/BaseFields.h"

#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"
#include "platform/com/Bstr.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <map>

namespace kv::viewer {
namespace {

using kv::com::Bstr;
using kv::com::make;
using kv::viewer::testing::FakeDisplay;
using kv::viewer::testing::fixtureGroups;
using Strings = std::vector<std::u16string>;

// Loads a field table from fixture definitions and checks what it then answers about names, types,
// texts, attributes and the selection. Each test has its own fake service, table and list of
// reported errors, which the table fills through its callback. A test adjusts the fake first, then
// loads, then queries, because the load is what builds the groups. The cases on enumeration XML,
// standard enumerations and base headers stand apart from the fixture and load no groups.
class FieldTableTest : public ::testing::Test {
protected:
    FieldTableTest()
    {
        display_->groups = fixtureGroups();
    }

    void load() { table_.LoadFieldGroups(display_.get(), 1033); }

    const FieldGroup& group(std::size_t i) { return table_.groups().at(i); }

    kv::com::ComPtr<FakeDisplay> display_ = make<FakeDisplay>();
    // Declared before table_, so it exists before the callback can run and is destroyed only after
    // the table that appends to it.
    std::vector<std::u16string> errors_;
    FieldTable table_{[this](std::u16string_view text) { errors_.emplace_back(text); }};
};

TEST_F(FieldTableTest, LoadsEveryGroupInTheServicesOrder)
{
    load();

    ASSERT_TRUE(table_.hasTable());
    ASSERT_EQ(table_.groups().size(), 3u);
    // One definition is requested for each listed group, in the order of the list.
    EXPECT_EQ(display_->asked, (Strings{u"base", u"Pumps", u"Tanks"}));
    EXPECT_TRUE(errors_.empty());

    EXPECT_EQ(group(0).displayName, u"base");
    EXPECT_EQ(group(0).name, u"BaseFields");
    EXPECT_EQ(group(0).fieldNames, (Strings{u"severity", u"msgtext"}));
    EXPECT_EQ(group(0).dataTypes, (Strings{u"enum", u" "}));

    const FieldGroup& pumps = group(1);
    EXPECT_EQ(pumps.name, u"ZMT-1 Pumps") << "the Name attribute, found without case";
    EXPECT_EQ(pumps.displayName, u"Pumps");
    EXPECT_EQ(pumps.fieldCount, 3u);
    EXPECT_EQ(pumps.fieldNames, (Strings{u"pump_state", u"pump_ok", u"flow"}));
    // A single space fills the slot of a field without a column name, type or width, so these
    // lists stay parallel to fieldNames: flow, at index 2, has a space in all three.
    EXPECT_EQ(pumps.columnNames, (Strings{u"Pump state", u"OK", u" "}));
    EXPECT_EQ(pumps.dataTypes, (Strings{u"enumeration", u"bool", u" "}));
    EXPECT_EQ(pumps.defaultWidths, (Strings{u"80", u" ", u" "}));
    ASSERT_TRUE(pumps.map);
    EXPECT_EQ(pumps.map->values, (Strings{u"1", u"2", u"3"})) << "an element without a value is skipped";
    // An underscore holds the place of an absent text or bitmap, so one index serves all three
    // lists: value 2 is Running without a bitmap, value 3 is green without a text.
    EXPECT_EQ(pumps.map->texts, (Strings{u"Error", u"Running", u"_"}));
    EXPECT_EQ(pumps.map->bitmaps, (Strings{u"red", u"_", u"green"}));

    // Fields of the base group are not extended fields.
    EXPECT_EQ(table_.extendedFieldCount(), 7u);
    // No stored selection was set before this load, so the group starts out unselected.
    EXPECT_FALSE(group(1).selected);
}

TEST_F(FieldTableTest, AFieldNamedAgainTakesTheEarlierDefinition)
{
    load();
    const FieldGroup& pumps = group(1);
    const FieldGroup& tanks = group(2);

    EXPECT_EQ(tanks.fieldNames[1], u"pump_state");
    EXPECT_EQ(tanks.columnNames[1], u"Pump state") << "its own columnname is not taken";
    EXPECT_EQ(tanks.dataTypes[1], u"enumeration");
    EXPECT_EQ(tanks.defaultWidths[1], u"80");
    // On the borrowing side the marker names the group the definition came from. On the lending
    // side, checked next, it is the field's own name, and an underscore marks a field that no
    // other group uses.
    EXPECT_EQ(tanks.sharedMarkers[1], u"Pumps");
    EXPECT_EQ(pumps.sharedMarkers, (Strings{u"pump_state", u"_", u"_"}));
    ASSERT_TRUE(tanks.map);
    // The borrowed field is an enumeration, so the lending group's map comes along with it;
    // without it Tanks could not show texts for pump_state.
    EXPECT_EQ(tanks.map->values, pumps.map->values);
    EXPECT_EQ(tanks.columnNames.size(), tanks.fieldNames.size());
    EXPECT_EQ(tanks.defaultWidths, (Strings{u"60", u"80", u" ", u" "}));
}

struct ParseCase {
    const char* what;
    std::u16string definition;
    std::u16string displayName;
    Strings fieldNames;
    // The messages expected from the callback, in order. Each ends in the display name read so
    // far, so it depends on where the display name stands in the definition.
    Strings errors;
};

// The children of a group are read in order until one is neither a display name nor a field with a
// field name. What was read before that point stays and the rest is dropped: with v1, a comment
// and v2, only v1 remains and one error is reported. A definition that is not well-formed reports
// nothing.
TEST_F(FieldTableTest, ParsingStopsAtAChildThatIsNoFieldWithAName)
{
    const ParseCase cases[] = {
        {"a comment ends the group; what was read stays",
         u"<group Name='g'><displayname>Valves</displayname><field><fieldname>v1</fieldname></field>"
         u"<!-- note --><field><fieldname>v2</fieldname></field></group>",
         u"Valves", {u"v1"}, {u"Fieldname missing for group Valves"}},
        {"a field without a field name",
         u"<group Name='g'><displayname>Valves</displayname><field><columnname>c</columnname></field>"
         u"<field><fieldname>v2</fieldname></field></group>",
         u"Valves", {}, {u"Fieldname missing for group Valves"}},
        {"an unknown element, before any display name",
         u"<group Name='g'><caption>x</caption><displayname>Valves</displayname></group>", u"", {},
         {u"Fieldname missing for group "}},
        {"a later display name wins over the base marker",
         u"<group Name='g'><field type='BASE'><fieldname>b</fieldname></field><displayname>Late</displayname></group>",
         u"Late", {u"b"}, {}},
        {"not well-formed: the record stays empty", u"<group Name='g'><field>", u"", {}, {}},
        {"another root: the name is not read, the children are", u"<set><displayname>S</displayname></set>", u"S", {},
         {}},
    };
    for (const auto& c : cases) {
        display_->groups = {{u"G", u"g", c.definition}};
        errors_.clear();
        // A table for each case, so that groups left by the case before cannot supply shared
        // definitions or change the count.
        FieldTable table([this](std::u16string_view text) { errors_.emplace_back(text); });
        table.LoadFieldGroups(display_.get(), 1033);
        // Each served definition gives a record, even one that cannot be parsed, so the count is 1
        // in all cases.
        ASSERT_EQ(table.groups().size(), 1u) << c.what;
        EXPECT_EQ(table.groups()[0].displayName, c.displayName) << c.what;
        EXPECT_EQ(table.groups()[0].fieldNames, c.fieldNames) << c.what;
        EXPECT_EQ(errors_, c.errors) << c.what;
    }
}

TEST_F(FieldTableTest, AGroupNameServedTwiceIsReportedAndBothRecordsFilled)
{
    display_->groups = {fixtureGroups()[1], fixtureGroups()[1]};
    load();
    EXPECT_EQ(errors_, (Strings{u""}));
    ASSERT_EQ(table_.groups().size(), 2u);
    EXPECT_EQ(group(1).displayName, u"Pumps");
    // The second copy finds pump_state already defined by the first, so it is treated like any
    // field shared between two groups.
    EXPECT_EQ(group(1).sharedMarkers[0], u"Pumps");
}

// Having no service and having one that cannot list its groups end differently. The first leaves
// the image null; the second, with no stored image to fall back on, leaves images with three
// dimensions of 0 elements.
TEST_F(FieldTableTest, WithoutAServiceOrItsGroupsNoTableIsBuilt)
{
    table_.LoadFieldGroups(nullptr, 1033);
    EXPECT_FALSE(table_.hasTable());
    EXPECT_FALSE(table_.groupImage()) << "no service: no image either, so the next read tries again";

    display_->listFails = true;
    load();
    EXPECT_FALSE(table_.hasTable());
    for (SAFEARRAY* image : {table_.groupImage(), table_.enumImage()}) {
        ASSERT_TRUE(image);
        ASSERT_EQ(SafeArrayGetDim(image), 3u);
        for (UINT d = 1; d <= 3; ++d) {
            // Starts at 0 so that a failed call cannot pass for the expected -1, which is the
            // upper bound of a dimension with lower bound 0 and no elements.
            LONG upper = 0;
            SafeArrayGetUBound(image, d, &upper);
            EXPECT_EQ(upper, -1);
        }
    }
}

// An out-parameter that starts as a known string, to see whether a call left it untouched.
class OutText {
public:
    OutText() : value_(Bstr(kUntouched).detach()) {}
    ~OutText() { SysFreeString(value_); }
    // Overloaded so that &type in a call gives the address of the inner BSTR. The callee may
    // replace the pointer, and the destructor frees whatever it holds by then; SysFreeString
    // accepts null.
    BSTR* operator&() { return &value_; }
    std::optional<std::u16string> text() const
    {
        const std::u16string_view v(value_ ? value_ : u"", SysStringLen(value_));
        // The comparison is by content, not by pointer. A null BSTR counts as an empty text, so it
        // stays distinct from an untouched one.
        return v == kUntouched ? std::nullopt : std::optional<std::u16string>(v);
    }

private:
    static constexpr std::u16string_view kUntouched = u"(untouched)";
    BSTR value_;
};

struct FieldTypeCase {
    const char16_t* field;
    std::optional<std::u16string> type;  // nullopt: left untouched
    std::optional<std::u16string> schema;
};

TEST_F(FieldTableTest, FieldTypesAreNormalised)
{
    load();
    // The underscores that hold the place of an absent bitmap or text are written out like real
    // values, as in the bitmap of value 2.
    const std::u16string pumpsMap = u"<Enummap>\n"
                                    u"\t<element value=\"1\">\n\t\t<bitmap>red</bitmap>\n\t\t<text>Error</text>\n\t</element>\n"
                                    u"\t<element value=\"2\">\n\t\t<bitmap>_</bitmap>\n\t\t<text>Running</text>\n\t</element>\n"
                                    u"\t<element value=\"3\">\n\t\t<bitmap>green</bitmap>\n\t\t<text>_</text>\n\t</element>\n"
                                    u"</Enummap>\n";
    // The stored type is mapped to a common name: level is stored as Int and reported as number,
    // pump_ok goes from bool to boolean, severity from enum to enumeration. Only enumerations
    // write a schema; severity gets one without elements because the base group has no map. Field
    // names are found without regard to case, and an unknown field succeeds with both outputs
    // untouched.
    const FieldTypeCase cases[] = {
        {u"level", u"number", std::nullopt},
        {u"LEVEL", u"number", std::nullopt},
        {u"stamp", u"datetime", std::nullopt},
        {u"note", u"String", std::nullopt},
        {u"pump_ok", u"boolean", std::nullopt},
        {u"pump_state", u"enumeration", pumpsMap},
        {u"severity", u"enumeration", u"<Enummap>\n</Enummap>\n"},
        {u"flow", u" ", std::nullopt},
        {u"no_such_field", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        OutText type, schema;
        EXPECT_EQ(table_.GetFieldType(Bstr(c.field).get(), &type, &schema), S_OK);
        EXPECT_EQ(type.text(), c.type) << kv::text::utf16ToUtf8(c.field);
        EXPECT_EQ(schema.text(), c.schema) << kv::text::utf16ToUtf8(c.field);
    }
}

TEST(EnumMapXml, OneValueGivesSixLinesBitmapBeforeText)
{
    EXPECT_EQ(WriteEnumMapXml(EnumMap{{u"1"}, {u"Error"}, {u"_"}}),
              u"<Enummap>\n\t<element value=\"1\">\n\t\t<bitmap>_</bitmap>\n\t\t<text>Error</text>\n\t</element>\n"
              u"</Enummap>\n");
    // The value is written inside a quoted attribute, so its quote has to be escaped as well as
    // the angle bracket; otherwise it would end the attribute early.
    EXPECT_EQ(WriteEnumMapXml(EnumMap{{u"a\"<b"}, {u"x & y"}, {u"_"}}),
              u"<Enummap>\n\t<element value=\"a&quot;&lt;b\">\n\t\t<bitmap>_</bitmap>\n\t\t<text>x &amp; y</text>\n"
              u"\t</element>\n</Enummap>\n");
}

// These texts are fixed and need no table, so the call is static. Names are compared with case
// here, unlike in GetFieldType: Severity leaves the output untouched. The spelling EnumMap and the
// trailing space belong to the expected text and differ from what WriteEnumMapXml produces.
TEST(StandardEnum, OnlySeverityAndAudienceWrittenExactly)
{
    const std::pair<const char16_t*, std::optional<std::u16string>> cases[] = {
        {u"severity",
         u"<EnumMap><element value = \"1\"><Text>Error</Text></element><element value = \"2\"><Text>Warning</Text>"
         u"</element><element value = \"4\"><Text>Info</Text></element><element value = \"8\"><Text>Audit</Text>"
         u"</element></EnumMap> "},
        {u"audience",
         u"<EnumMap><element value = \"2\"><Text>Developer</Text></element><element value = \"4\"><Text>Engineer"
         u"</Text></element><element value = \"8\"><Text>Operator</Text></element></EnumMap> "},
        {u"Severity", std::nullopt},
        {u"verbosity", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        OutText schema;
        EXPECT_EQ(FieldTable::GetStandardEnum(Bstr(name).get(), &schema), S_OK);
        EXPECT_EQ(schema.text(), expected) << kv::text::utf16ToUtf8(name);
    }
}

struct FormatCase {
    const char* what;
    // The ten base fields come first, so 10 + k is extended field k of the groups in use: 11 is
    // pump_ok, and 15 is k = 5, the third field of Tanks after Pumps' three. The cases with -1
    // find the field by its name instead.
    int column;
    std::optional<std::u16string> fieldName;
    std::map<std::u16string, std::u16string> event;
    bool result;
    std::u16string text;  // "(before)" when untouched
};

TEST_F(FieldTableTest, ExtendedFieldsAreFormattedByTheirType)
{
    load();
    // Pumps and Tanks in use: extended fields 0-2 are Pumps', 3-6 Tanks'.
    Bstr pumps(u"Pumps"), tanks(u"TANKS");
    kv::com::Variant chosen;
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    for (LONG i = 0; i < 2; ++i) {
        kv::com::Variant name(i == 0 ? pumps.view() : tanks.view());
        SafeArrayPutElement(chosen.parray, &i, &name);
    }
    // Names are matched without case, so TANKS selects Tanks. The selection has to precede the
    // formatting because the extended columns are counted over the groups in use.
    ASSERT_EQ(table_.put_SelectedGroups(&chosen), S_OK);

    // For a bool, 0 gives FALSE and the other numbers here give TRUE. An enumeration value outside
    // the map, such as 7 against entries 1 to 3, is shown as it is. When the event lacks the
    // field, the result tells whether the table knows the given name, compared with case: level is
    // known, Level is not. The text stays untouched either way.
    const FormatCase cases[] = {
        {"bool 0", 11, std::nullopt, {{u"PUMP_OK", u"0"}}, true, u"FALSE"},
        {"bool 12", 11, std::nullopt, {{u"pump_ok", u"12"}}, true, u"TRUE"},
        {"bool by name, type from GetFieldType", -1, u"pump_ok", {{u"pump_ok", u"1"}}, true, u"TRUE"},
        {"enumeration value with a text", 10, std::nullopt, {{u"pump_state", u"1"}}, true, u"Error"},
        {"enumeration value without an entry shows itself", 10, std::nullopt, {{u"pump_state", u"7"}}, true, u"7"},
        {"a time as it is", 15, std::nullopt, {{u"stamp", u"2026-12-17 10:00"}}, true, u"2026-12-17 10:00"},
        {"an untyped field as it is", 12, std::nullopt, {{u"flow", u"42"}}, true, u"42"},
        {"the event lacks a field the table knows", -1, u"level", {}, true, u"(before)"},
        {"the event lacks a field nobody defines", -1, u"Level", {}, false, u"(before)"},
        {"no name given and the event lacks it", 13, std::nullopt, {}, false, u"(before)"},
    };
    for (const auto& c : cases) {
        // Plays the event's side of the call. Names are matched without case, so a value stored
        // under PUMP_OK answers for pump_ok, and nullopt means that the event has no such field.
        const auto event = [&](std::u16string_view name) -> std::optional<std::u16string> {
            for (const auto& [n, v] : c.event)
                if (kv::text::equalsNoCase(n, name))
                    return v;
            return std::nullopt;
        };
        std::u16string text = u"(before)";
        // The view points into the case's own string, which outlives the call. Without a name, the
        // column alone decides which field is meant.
        const auto name = c.fieldName ? std::optional<std::u16string_view>(*c.fieldName) : std::nullopt;
        EXPECT_EQ(table_.FormatFieldValue(event, c.column, text, name), c.result) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

// Indices 0 to 2 are Pumps' fields and 3 to 6 are Tanks', so 3 is level and 6 is note. Index 7 is
// one past the last; it and an attribute name that is not known still return S_OK and write the
// output. Attribute names are matched without case.
TEST_F(FieldTableTest, ExtendedFieldAttributes)
{
    load();
    // AttributeValue counts over every group that is not the base group, selected or not.
    const std::tuple<ULONG, const char16_t*, std::u16string> attributes[] = {
        {0, u"fieldname", u"pump_state"}, {0, u"WIDTH", u"80"},   {2, u"columnname", u" "},
        {3, u"type", u"Int"},             {6, u"fieldname", u"note"}, {7, u"fieldname", u""},
        {0, u"bitmap", u""},
    };
    for (const auto& [k, attribute, expected] : attributes) {
        OutText value;
        EXPECT_EQ(table_.get_AttributeValue(k, Bstr(attribute).get(), &value), S_OK);
        EXPECT_EQ(value.text(), expected) << k << " " << kv::text::utf16ToUtf8(attribute);
    }
    // GetExtendedFieldAttribute answers only for selected groups.
    std::u16string text;
    // The same index and attribute gave Int above; after a plain load no group is selected, so
    // this call refuses. The count that follows still covers all seven fields.
    EXPECT_FALSE(table_.GetExtendedFieldAttribute(3, u"type", text));
    ULONG count = 0;
    EXPECT_EQ(table_.get_ExtendedParameterCount(&count), S_OK);
    EXPECT_EQ(count, 7u);
}

struct SelectedCase {
    const char16_t* name;
    // In-use answers are written as 1 rather than as VARIANT_TRUE, which is -1, so the cases
    // compare with 1.
    VARIANT_BOOL inUse;
    VARIANT_BOOL shared;
};

// A group name answers with that group's selection, and a column name with whether a group in use
// has it. A name that matches nothing counts as in use, which is why tanks gives 1: group names
// are compared with case here, unlike in put_SelectedGroups.
TEST_F(FieldTableTest, IsSelectedGroupByGroupOrColumnName)
{
    // Nothing loaded: every name is in use.
    VARIANT_BOOL inUse = 7, shared = 7;
    EXPECT_EQ(table_.get_IsSelectedGroup(Bstr(u"Pumps").get(), &inUse, &shared), S_OK);
    EXPECT_EQ(inUse, 1);

    load();
    Bstr tanks(u"Tanks");
    kv::com::Variant chosen;
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG first = 0;
    kv::com::Variant name(tanks.view());
    SafeArrayPutElement(chosen.parray, &first, &name);
    ASSERT_EQ(table_.put_SelectedGroups(&chosen), S_OK);

    // 7 stands for "left unchanged".
    const SelectedCase cases[] = {
        {u"Tanks", 1, 7},       {u"Pumps", 0, 7},     {u"tanks", 1, 7} /* matches nothing */,
        {u"Level", 1, 7},       {u"Pump state", 1, 1} /* Pumps' column is not in use, Tanks' shared one is */,
        {u"OK", 7, 7} /* only a column of an unselected group */,
        {u"Severity", 1, 7} /* the base group is always in use */,
        {u"Nowhere", 1, 7},
    };
    for (const auto& c : cases) {
        // Reset for each case, because a name such as OK writes neither value and would otherwise
        // show the previous answer.
        inUse = 7;
        shared = 7;
        EXPECT_EQ(table_.get_IsSelectedGroup(Bstr(c.name).get(), &inUse, &shared), S_OK);
        EXPECT_EQ(inUse, c.inUse) << kv::text::utf16ToUtf8(c.name);
        EXPECT_EQ(shared, c.shared) << kv::text::utf16ToUtf8(c.name);
    }
}

// Reads a one-dimensional VARIANT array from index 0. The upper bound starts at -1, so a null
// array or one without elements gives an empty list. An element that is not a string becomes a
// visible marker, which keeps it distinct from a string without characters.
std::vector<std::u16string> stringsOf(SAFEARRAY* array)
{
    std::vector<std::u16string> out;
    LONG upper = -1;
    SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
        kv::com::Variant v;
        SafeArrayGetElement(array, &i, &v);
        out.emplace_back(v.vt == VT_BSTR ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)) : u"(empty)");
    }
    return out;
}

// A selection has two stages: put_SelectedGroups changes the groups' flags by display name, and
// CommitSelection stores the internal names of the selected groups. RevertSelection sets the flags
// again from the stored names. CommitSelection returns whether there was a change to store.
TEST_F(FieldTableTest, TheSelectionIsCommittedOrRevertedByInternalName)
{
    load();
    kv::com::Variant groups;
    ASSERT_EQ(table_.get_Groups(&groups), S_OK);
    ASSERT_EQ(groups.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(stringsOf(groups.parray), (Strings{u"base", u"Pumps", u"Tanks"}));

    EXPECT_FALSE(table_.CommitSelection()) << "nothing changed yet";
    kv::com::Variant chosen;
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    // No group is called Valves; the call passes over it and still succeeds, and pumps finds Pumps
    // despite its case.
    const char16_t* names[] = {u"pumps", u"Valves"};
    for (LONG i = 0; i < 2; ++i) {
        kv::com::Variant name(std::u16string_view(names[i]));
        SafeArrayPutElement(chosen.parray, &i, &name);
    }
    ASSERT_EQ(table_.put_SelectedGroups(&chosen), S_OK);
    EXPECT_TRUE(table_.selectionChanged());
    EXPECT_TRUE(group(1).selected);
    EXPECT_FALSE(group(2).selected);
    EXPECT_FALSE(table_.selectGroups()) << "_selectgroups changes only on commit";

    EXPECT_TRUE(table_.CommitSelection());
    EXPECT_FALSE(table_.selectionChanged());
    EXPECT_EQ(stringsOf(table_.selectGroups()), (Strings{u"ZMT-1 Pumps"}));

    // Releases the first array before parray is overwritten; the type has to be set again
    // afterwards. The new array has no elements, which deselects every group.
    chosen.clear();
    chosen.vt = VT_ARRAY | VT_VARIANT;
    chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_EQ(table_.put_SelectedGroups(&chosen), S_OK);
    EXPECT_FALSE(group(1).selected);
    table_.RevertSelection();
    EXPECT_TRUE(group(1).selected) << "restored from _selectgroups";

    // The revert brought Pumps back, so the empty selection has to be put again before it can be
    // committed.
    ASSERT_EQ(table_.put_SelectedGroups(&chosen), S_OK);
    EXPECT_TRUE(table_.CommitSelection());
    EXPECT_EQ(stringsOf(table_.selectGroups()), (Strings{u"(empty)"})) << "one empty element when none is selected";

    // A bare string is refused even though it names an existing group; a selection has to be an
    // array.
    kv::com::Variant notAnArray(std::u16string_view(u"Pumps"));
    EXPECT_EQ(table_.put_SelectedGroups(&notAnArray), E_INVALIDARG);
}

// The viewer's English language library carries the base fields' headers, the same texts
// as the built-in ones.
TEST(BaseFieldHeaders, TheViewersLanguageLibraryCarriesThem)
{
    kv::language::ResourceModule library({});  // no built-in texts behind the library's
    ASSERT_TRUE(library.LoadLanguageResourceDll("ObDiagnosticsViewer", nullptr, nullptr,
                                                reinterpret_cast<const void*>(&baseFieldHeader)));
    ASSERT_EQ(library.languageLibrary()->filename(), "ObDiagnosticsViewerEn.so");
    const char16_t* headers[] = {u"Severity", u"Audience", u"Chain",     u"Time",    u"Location",
                                 u"Provider", u"User",     u"Verbosity", u"Message", u"User Description"};
    // Ties the expected texts to the table of base fields: adding a base field stops the build
    // until its header is listed here, and the loop can index both by i.
    static_assert(std::size(headers) == kBaseFieldCount);
    for (std::size_t i = 0; i < kBaseFieldCount; ++i) {
        SCOPED_TRACE(kBaseFields[i].schemaName);
        // The library's text and the built-in one are each compared with the same expectation, so
        // a change to only one of them shows up.
        EXPECT_EQ(library.loadUtf16(kBaseFields[i].headerTextId), headers[i]);
        EXPECT_EQ(baseFieldHeader(i), headers[i]);
    }
    EXPECT_EQ(baseFieldHeader(kBaseFieldCount), u"");
}

}  // namespace
}  // namespace kv::viewer
