/*
 * Checks how a source control text yields an adaptor's class id and settings, when such a text
 * stands for the local native log, and how log items are written to an export file. The text tests
 * are tables run with kNative as the default adaptor. The export tests share a fixture that hands
 * items to writeExportFile through a callback and compares the resulting bytes with golden files.
 */
#include "Diagnostics/core/SourceControl.h"
#include "Diagnostics/core/tests/ExportSample.h"
#include "platform/com/Guid.h"

namespace kv::diagnostics::testing {
namespace {

constexpr CLSID kNative = kv::com::guid("6F2B8D14-3C57-4A9E-B1D0-7E4C2A9F5B38");
constexpr CLSID kOther = kv::com::guid("1A5F3E20-7B4C-4D89-A6E1-0C2B9D8F4A71");

TEST(SourceControl, ParseNamesAdaptorAndSettings)
{
    // A text that is not XML is no error: it succeeds with an all-zero class id, whereas an empty
    // text or a missing attribute gives the default adaptor.
    struct Row {
        std::u16string text;
        HRESULT result;
        CLSID adaptor;
        std::u16string specific;
    } rows[] = {
        {u"", S_OK, kNative, u""},
        {u"<SourceControl/>", S_OK, kNative, u""},
        {u"<x AdaptorCLSID=\"{1A5F3E20-7B4C-4D89-A6E1-0C2B9D8F4A71}\"><AdaptorSpecific><Logs><Log>a</Log></Logs>"
         u"</AdaptorSpecific></x>",
         S_OK, kOther, u"<AdaptorSpecific><Logs><Log>a</Log></Logs></AdaptorSpecific>"},
        {u"<x AdaptorCLSID=\"nonsense\"/>", CO_E_CLASSSTRING, kNative, u""},
        {u"not xml", S_OK, CLSID{}, u""},
    };
    for (const auto& row : rows) {
        SourceControl parsed;
        EXPECT_EQ(parseSourceControl(row.text, kNative, parsed), row.result);
        // After a failure only the result code is checked; the contents of parsed are left open.
        if (row.result == S_OK) {
            EXPECT_EQ(parsed.adaptor, row.adaptor);
            EXPECT_EQ(parsed.adaptorSpecific, row.specific);
        }
    }
}

TEST(SourceControl, IsLocalNativeSource)
{
    const std::u16string native = kv::text::utf8ToUtf16(kv::com::toRegistryForm(kNative));
    // Differs from native in letter case alone, to show that the class id is compared as exact
    // text.
    std::u16string lower = native;
    for (auto& c : lower)
        c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    auto logs = [&](std::u16string clsid, std::u16string entries) {
        return u"<SourceControl AdaptorCLSID=\"" + clsid + u"\"><AdaptorSpecific><Logs>" + entries
            + u"</Logs></AdaptorSpecific></SourceControl>";
    };
    // One log on another computer is enough to make the whole source not local, even beside a
    // local one.
    struct Row {
        std::u16string text;
        bool local;
    } rows[] = {
        {u"", true},
        {u"not xml", true},
        {u"<SourceControl/>", true},
        {logs(native, u"<Log>\"localhost\\ObDiag\"</Log>"), true},
        {logs(lower, u"<Log>\"localhost\\ObDiag\"</Log>"), false},
        {logs(native, u"<Log>\"LocalHost\\ObDiag\"</Log><Log>\"plant7\\ObDiag\"</Log>"), false},
        {logs(kv::text::utf8ToUtf16(kv::com::toRegistryForm(kOther)), u""), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isLocalNativeSource(row.text, kNative), row.local) << kv::text::utf16ToUtf8(row.text);
}

TEST(SourceControl, EscapeXmlAttribute)
{
    // The ampersands that escaping itself produces are not escaped again.
    EXPECT_EQ(escapeXmlAttribute(u"<\"&>"), u"&lt;&quot;&amp;&gt;");
    EXPECT_EQ(escapeXmlAttribute(u"it's plain"), u"it's plain");
}

class ExportTest : public ::testing::Test {
protected:
    std::filesystem::path exported(std::vector<ComPtr<CQVXDiagnosticLogItem>> items)
    {
        std::size_t next = 0;
        const auto file = root_.path() / "export.xml";
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(writeExportFile(file, [&]() -> ComPtr<IQVXDiagnosticLogItemEx> {
            // A null pointer tells the writer that there are no more items.
            if (next == items.size())
                return {};
            return ComPtr<IQVXDiagnosticLogItemEx>(items[next++].get());
        }));
        return file;
    }

    kv::testing::TempMachineRoot root_;
};

TEST_F(ExportTest, MatchesTheGoldenFiles)
{
    const struct {
        std::vector<ComPtr<CQVXDiagnosticLogItem>> items;
        const char* golden;
    } rows[] = {
        {{}, "ExportEmpty.xml"},
        {exportSampleItems(), "ExportSample.xml"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.golden);
        // Both rows write to the same path, so the second export must fully replace the first.
        const auto file = exported(row.items);
        EXPECT_EQ(readFile(file), readFile(goldenFile(row.golden)));
        EXPECT_TRUE(wellFormed(file));
    }
}

TEST_F(ExportTest, UnwritableFileIsAFailure)
{
    const auto none = [] { return ComPtr<IQVXDiagnosticLogItemEx>(); };
    // The parent directory does not exist, and the writer is expected to fail rather than create
    // it.
    EXPECT_FALSE(writeExportFile(root_.path() / "missing" / "export.xml", none));
}

}  // namespace
}  // namespace kv::diagnostics::testing
