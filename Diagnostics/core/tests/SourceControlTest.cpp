#include "Diagnostics/core/SourceControl.h"
#include "Diagnostics/core/tests/ItemFixture.h"
#include "platform/com/Guid.h"
#include "platform/com/OleDate.h"

#include <fstream>
#include <iterator>

namespace kv::diagnostics::testing {
namespace {

constexpr CLSID kNative = kv::com::guid("6F2B8D14-3C57-4A9E-B1D0-7E4C2A9F5B38");
constexpr CLSID kOther = kv::com::guid("1A5F3E20-7B4C-4D89-A6E1-0C2B9D8F4A71");

TEST(SourceControl, ParseNamesAdaptorAndSettings)
{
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
        {u"not xml", E_FAIL, kNative, u""},
    };
    for (const auto& row : rows) {
        SourceControl parsed;
        EXPECT_EQ(parseSourceControl(row.text, kNative, parsed), row.result);
        if (row.result == S_OK) {
            EXPECT_EQ(parsed.adaptor, row.adaptor);
            EXPECT_EQ(parsed.adaptorSpecific, row.specific);
        }
    }
}

TEST(SourceControl, IsLocalNativeSource)
{
    const std::u16string native = kv::text::utf8ToUtf16(kv::com::toRegistryForm(kNative));
    std::u16string lower = native;
    for (auto& c : lower)
        c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    auto logs = [&](std::u16string clsid, std::u16string entries) {
        return u"<SourceControl AdaptorCLSID=\"" + clsid + u"\"><AdaptorSpecific><Logs>" + entries
            + u"</Logs></AdaptorSpecific></SourceControl>";
    };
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
    EXPECT_EQ(escapeXmlAttribute(u"<\"&>"), u"&lt;&quot;&amp;&gt;");
    EXPECT_EQ(escapeXmlAttribute(u"it's plain"), u"it's plain");
}

class ExportTest : public ::testing::Test {
protected:
    std::u16string exported(std::vector<ComPtr<CQVXDiagnosticLogItem>> items)
    {
        std::size_t next = 0;
        const auto file = root_.path() / "export.xml";
        EXPECT_TRUE(writeExportFile(file, [&]() -> ComPtr<IQVXDiagnosticLogItemEx> {
            if (next == items.size())
                return {};
            return ComPtr<IQVXDiagnosticLogItemEx>(items[next++].get());
        }));
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
        return text;
    }

    static ComPtr<CQVXDiagnosticLogItem> item(const char16_t* message, LONG severity)
    {
        auto it = newItem();
        put(*it, u"severity", Variant(std::int32_t(severity)));
        put(*it, u"audience", Variant(std::int32_t(8)));
        put(*it, u"location", Variant(u"Line \"4\""));
        put(*it, u"provider", Variant(u"P&Q"));
        put(*it, u"msgtext", Variant(message));
        put(*it, u"username", Variant(u"anna"));
        SYSTEMTIME st{2002, 12, 0, 1, 6, 5, 4, 0};
        DATE date = 0;
        SystemTimeToVariantTime(&st, &date);
        put(*it, u"datetime", Variant(date, VT_DATE));
        return it;
    }

    kv::testing::TempMachineRoot root_;
};

TEST_F(ExportTest, EmptyExport)
{
    EXPECT_EQ(exported({}), u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<QVXDiagnosticItems>\n"
                            u"</QVXDiagnosticItems>\n");
}

TEST_F(ExportTest, EscapingAndChildChain)
{
    auto top = item(u"<\"&>", 1);
    auto child = item(u"child", 2);
    auto grandchild = item(u"grandchild", 4);
    ASSERT_EQ(child->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(grandchild.get())), S_OK);
    ASSERT_EQ(top->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get())), S_OK);
    auto line = [](const char16_t* message, const char16_t* severity) {
        return std::u16string(u"\t<Item datetime = \"12/1/2002 6:05:04 AM\" location = \"Line &quot;4&quot;\" provider = "
                              u"\"P&amp;Q\" audience = \"8\" severity = \"")
            + severity + u"\" message = \"" + message
            + u"\" username = \"anna\" verbosity = \"0\" userdescription = \"\">\n";
    };
    EXPECT_EQ(exported({top}), u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<QVXDiagnosticItems>\n"
                                   + line(u"&lt;&quot;&amp;&gt;", u"1") + line(u"child", u"2") + u"\t</Item>\n"
                                   + line(u"grandchild", u"4") + u"\t</Item>\n\t</Item>\n</QVXDiagnosticItems>\n");
}

}  // namespace
}  // namespace kv::diagnostics::testing
