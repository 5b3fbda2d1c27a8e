// The field groups of the display schemas, served by the log manager: group names and
// types per language, and group definitions byte for byte, from the schema files in
// schemas/ copied into the schema folder of a fresh machine root.
#include "Diagnostics/core/DisplaySchemas.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/core/SchemaLanguage.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace kv::diagnostics {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Calls the log manager through its display interface and compares the group names, types and
// definitions it returns with fixed expectations. The manager is made together with the fixture,
// but it reads the schema folder only when first asked, so a test has to call installSchemas
// before its first query. Later queries on the same manager use what was read then. The plain
// tests at the end check the parts beneath: reading the schema texts, turning an LCID into a
// language tag, and matching that tag against a lang attribute.
class FieldGroups : public ::testing::Test {
protected:
    // The fixture schemas (and a file that only looks like one) in the schema folder.
    void installSchemas()
    {
        std::filesystem::create_directories(schemaFolder());
        // The suffix counts in either case, so b-tanks.OBDS is read, while notes.obds.txt has to
        // be passed over because .obds is not at its end.
        for (const char* name : {"a-pumps.obds", "b-tanks.OBDS", "c-broken.obds", "notes.obds.txt"})
            std::filesystem::copy_file(std::filesystem::path(KV_SCHEMA_DIR) / name, schemaFolder() / name);
    }

    ComPtr<IQVXDiagnosticLogDisplay> display()
    {
        ComPtr<IQVXDiagnosticLogDisplay> display;
        EXPECT_EQ(static_cast<IQVXDiagnosticLogMgrEx*>(manager_.get())->QueryInterface(IQVXDiagnosticLogDisplay::kIid, display.putVoid()), S_OK);
        return display;
    }

    static std::vector<std::u16string> strings(const VARIANT& v)
    {
        std::vector<std::u16string> out;
        EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
        // EXPECT does not end the function, so a variant of another type has to leave here, before
        // parray is read from a union that holds something else.
        if (v.vt != (VT_ARRAY | VT_VARIANT))
            return out;
        // These starting values describe an empty range, so the loop does not run if the bounds
        // cannot be read.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(v.parray, 1, &lower);
        SafeArrayGetUBound(v.parray, 1, &upper);
        EXPECT_EQ(lower, 0);
        for (LONG i = lower; i <= upper; ++i) {
            Variant e;
            SafeArrayGetElement(v.parray, &i, &e);
            EXPECT_EQ(e.vt, VT_BSTR);
            // The length comes from the BSTR itself, so embedded NULs would be kept. An element
            // that is not text becomes "?", which keeps later elements at their index.
            out.emplace_back(e.vt == VT_BSTR ? std::u16string(e.bstrVal, SysStringLen(e.bstrVal)) : u"?");
        }
        return out;
    }

    std::string definition(ULONG lcid, std::u16string_view name, std::u16string_view type)
    {
        Bstr out;
        EXPECT_EQ(display()->GetGroupDefinition(lcid, Bstr(name).get(), Bstr(type).get(), out.out()), S_OK);
        return kv::text::utf16ToUtf8(out.view());
    }

    // Members are built in this order and destroyed in reverse, so the machine root is there
    // before the manager is made and outlives it.
    kv::testing::TempMachineRoot root_;
    ComPtr<CQVXDiagnosticLogMgr> manager_ = kv::com::make<CQVXDiagnosticLogMgr>();
};

TEST_F(FieldGroups, WithoutSchemaFilesTheNamesAreLeftAloneAndTheDefinitionIsEmpty)
{
    // Both variants start with recognisable values to show that the call succeeds without writing
    // to them. A caller must therefore initialise its variants and cannot take S_OK to mean that
    // it got arrays. The definition still has its outer element, built from the name and type
    // passed in.
    Variant names(LONG{42}), types(std::u16string_view(u"kept"));
    EXPECT_EQ(display()->GetReaderFieldGroupNames(1033, &names, &types), S_OK);
    EXPECT_EQ(names.vt, VT_I4);
    EXPECT_EQ(names.lVal, 42);
    EXPECT_EQ(types.vt, VT_BSTR);
    EXPECT_EQ(definition(1033, u"Pumps", u"PumpGroup"),
              "<Group Name=\"PumpGroup\">\n\t<DisplayName>Pumps</DisplayName>\n</Group>\n");
}

// One type per name: readers look a name's type up by the name's index.
TEST_F(FieldGroups, NamesAndTheirTypesPerLanguage)
{
    installSchemas();
    // Types pair with names by position. Names are listed once, ignoring case: for 1031 "pumps" is
    // new beside "Pumpen", but for 0 it repeats "Pumps" and is dropped together with its type. The
    // type beside "Tanks" is one blank, which keeps both arrays the same length.
    const struct {
        ULONG lcid;
        std::vector<std::u16string> names, types;
    } cases[] = {
        // "de" exactly (not "de-at"); the French-only group has no English name: "No Group".
        {1031, {u"Pumpen", u"No Group", u"Tanks", u"pumps"}, {u"PumpGroup", u"ValveGroup", u" ", u"PumpGroup2"}},
        // Any lang holding "en": the last such display name of a group wins.
        {1033, {u"Pumps (GB)", u"No Group", u"Tanks", u"pumps"}, {u"PumpGroup", u"ValveGroup", u" ", u"PumpGroup2"}},
        // "en-us" in any case; "pumps" of the second file is then already listed.
        {0, {u"Pumps", u"No Group", u"Tanks"}, {u"PumpGroup", u"ValveGroup", u" "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lcid);
        Variant names, types;
        ASSERT_EQ(display()->GetReaderFieldGroupNames(c.lcid, &names, &types), S_OK);
        EXPECT_EQ(strings(names), c.names);
        EXPECT_EQ(strings(types), c.types);
    }
}

TEST_F(FieldGroups, DefinitionsByteForByte)
{
    installSchemas();
    const std::string pumpFieldDe = "\t<Field type=\"Base\">\n\t\t<Name>pump_id</Name>\n\t\t<Caption>Pumpe</Caption>\n"
                                    "\t\t<Width>80</Width>\n\t</Field>\n";
    // The name is looked up without regard to case but written back as it was asked for, so
    // "pumpen" finds "Pumpen" and DisplayName says "pumpen". For LCID 0 the value 0 has no Text
    // line but keeps its Color: a text that is missing in the language leaves out only itself. A
    // group that is not found, as in the last case, gives the outer element without fields.
    const struct {
        ULONG lcid;
        std::u16string name, type;
        std::string expected;
    } cases[] = {
        {1031, u"pumpen", u"PumpGroup",
         "<Group Name=\"PumpGroup\">\n\t<DisplayName>pumpen</DisplayName>\n" + pumpFieldDe
             + "\t<Field>\n\t\t<Name>state</Name>\n\t\t<EnumMap>\n\t\t\t<Value value=\"0\">\n\t\t\t\t<Text>Aus</Text>\n"
               "\t\t\t\t<Color>grey</Color>\n\t\t\t</Value>\n\t\t\t<Value>\n\t\t\t\t<Text>Unbekannt</Text>\n"
               "\t\t\t</Value>\n\t\t</EnumMap>\n\t</Field>\n</Group>\n"},
        // Found in both files: each contributes the fields after its matching display name.
        {1033, u"PUMPS", u"PumpGroup",
         "<Group Name=\"PumpGroup\">\n\t<DisplayName>PUMPS</DisplayName>\n\t<Field type=\"Base\">\n"
         "\t\t<Name>pump_id</Name>\n\t\t<Caption>Pump</Caption>\n\t\t<Width>80</Width>\n\t</Field>\n"
         "\t<Field>\n\t\t<Name>state</Name>\n\t\t<EnumMap>\n\t\t\t<Value value=\"0\">\n\t\t\t\t<Text>Off</Text>\n"
         "\t\t\t\t<Color>grey</Color>\n\t\t\t</Value>\n\t\t\t<Value>\n\t\t\t\t<Text>Unknown</Text>\n"
         "\t\t\t</Value>\n\t\t</EnumMap>\n\t</Field>\n\t<Field>\n\t\t<Name>pressure</Name>\n\t</Field>\n</Group>\n"},
        {0, u"Pumps", u"PumpGroup",
         "<Group Name=\"PumpGroup\">\n\t<DisplayName>Pumps</DisplayName>\n\t<Field type=\"Base\">\n"
         "\t\t<Name>pump_id</Name>\n\t\t<Caption>Pump</Caption>\n\t\t<Width>80</Width>\n\t</Field>\n"
         "\t<Field>\n\t\t<Name>state</Name>\n\t\t<EnumMap>\n\t\t\t<Value value=\"0\">\n"
         "\t\t\t\t<Color>grey</Color>\n\t\t\t</Value>\n\t\t\t<Value>\n\t\t\t\t<Text>Unknown</Text>\n"
         "\t\t\t</Value>\n\t\t</EnumMap>\n\t</Field>\n\t<Field>\n\t\t<Name>pressure</Name>\n\t</Field>\n</Group>\n"},
        // The fields outside any group, always in English; texts are escaped.
        {1031, u"no group", u"",
         "<Group Name=\"\">\n\t<DisplayName>no group</DisplayName>\n\t<Field>\n\t\t<Name>station &amp; line</Name>\n"
         "\t\t<Caption>Station &lt;A&gt;</Caption>\n\t</Field>\n</Group>\n"},
        {1033, u"A<B & C", u"T\"1", "<Group Name=\"T&quot;1\">\n\t<DisplayName>A&lt;B &amp; C</DisplayName>\n</Group>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(c.name) + " " + std::to_string(c.lcid));
        EXPECT_EQ(definition(c.lcid, c.name, c.type), c.expected);
    }
}

TEST_F(FieldGroups, SchemaFilesAreReadOncePerLogManager)
{
    installSchemas();
    Variant names, types;
    // This first query makes the manager read the folder, so the file written next comes too late
    // for it.
    ASSERT_EQ(display()->GetReaderFieldGroupNames(1033, &names, &types), S_OK);
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before the next query.
    std::ofstream(schemaFolder() / "d-late.obds")
        << "<Schema><Group Name=\"Late\"><displayname xml:lang=\"en\">Late</displayname></Group></Schema>";
    Variant again, againTypes;
    ASSERT_EQ(display()->GetReaderFieldGroupNames(1033, &again, &againTypes), S_OK);
    EXPECT_EQ(strings(again), strings(names));
    // A new log manager reads the folder again.
    manager_ = kv::com::make<CQVXDiagnosticLogMgr>();
    Variant fresh, freshTypes;
    ASSERT_EQ(display()->GetReaderFieldGroupNames(1033, &fresh, &freshTypes), S_OK);
    // The new name is expected last because d-late.obds sorts after the other schema files.
    EXPECT_EQ(strings(fresh).back(), u"Late");
}

TEST(SchemaTexts, SuffixWithoutCaseCrLfAsLfAndWholeFileConversion)
{
    kv::testing::TempMachineRoot root;
    const auto folder = root.path() / "schemas";
    std::filesystem::create_directories(folder);
    // A two-byte character right where a reader in 2000-byte chunks would split it.
    std::ofstream(folder / "x.ObDs", std::ios::binary) << "<a>\r\n" << std::string(1994, 'x') << "\xc3\xa4</a>\r\n";
    std::ofstream(folder / "empty.obds");
    std::ofstream(folder / "y.obds.bak") << "<b/>";
    // "<a>\r\n" takes 5 bytes and 1994 letters follow, so the two-byte character starts at the
    // 2000th byte and ends in the next chunk. Converting chunk by chunk would break it.
    const auto texts = readSchemaTexts(folder);
    // Only x.ObDs gives a text: the empty file adds no entry, and y.obds.bak does not end in
    // .obds.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], u"<a>\n" + std::u16string(1994, u'x') + u"\u00e4</a>\n");
}

TEST(SchemaLanguage, LcidToTag)
{
    // LCIDs that the table does not list, such as 1064, get the same "en-us" as 0.
    const struct {
        std::uint32_t lcid;
        std::string_view tag;
    } cases[] = {
        {0, "en-us"},     {9, "en"},       {1033, "en"},     {2057, "en"},   {11273, "en"},  {1031, "de"},
        {3079, "de-at"},  {1032, "e"},     {1043, "n"},      {1045, "p"},    {1060, "s"},    {2060, "fr-ba"},
        {13322, "es-c"},  {1028, "zh_tw"}, {2052, "zh_cn"},  {3082, "es"},   {1034, "es"},   {2066, "ko"},
        {3089, "sr"},     {20490, "es-pr"}, {1064, "en-us"}, {1079, "en-us"}, {0x7fffffff, "en-us"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LcidToXmlLang(c.lcid), c.tag) << c.lcid;
    // 125 LCIDs in the table, 110 tags besides the default.
    int listed = 0;
    std::set<std::string_view> tags;
    // Goes through all 16-bit LCIDs and one beyond. An LCID counts as listed only if its tag
    // differs from the default, so an entry that maps to "en-us" would not be noticed here.
    for (std::uint32_t lcid = 0; lcid <= 0x10000; ++lcid)
        if (const auto tag = LcidToXmlLang(lcid); tag != "en-us")
            ++listed, tags.insert(tag);
    // There are fewer tags than LCIDs because some share one: 9, 1033, 2057 and 11273 all give
    // "en". Adding a table entry changes this count, and the next one too if its tag is new.
    EXPECT_EQ(listed, 125);
    EXPECT_EQ(tags.size(), 110u);
}

TEST(SchemaLanguage, Match)
{
    // A tag normally has to equal the whole lang, ignoring case. The tag "en", itself accepted in
    // any case, is instead searched for inside lang with case respected: "en-gb" and even "gen"
    // match, "EN-US" does not. "en-us" is again compared as a whole, so plain "en" does not match
    // it.
    const struct {
        std::string_view lang, tag;
        bool matches;
    } cases[] = {
        {"de", "de", true},      {"DE", "de", true},      {"de-at", "de", false},  {"en", "en", true},
        {"en-us", "EN", true},   {"en-gb", "en", true},   {"EN-US", "en", false},  {"gen", "en", true},
        {"en-us", "en-us", true}, {"EN-us", "en-us", true}, {"en", "en-us", false}, {"", "en", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlLangMatches(c.lang, c.tag), c.matches) << c.lang << " / " << c.tag;
    // The fallback follows the same rule as the tag "en": lower-case "en" anywhere in the text.
    EXPECT_TRUE(isEnglishFallback("xen"));
    EXPECT_FALSE(isEnglishFallback("EN"));
}

}  // namespace
}  // namespace kv::diagnostics
