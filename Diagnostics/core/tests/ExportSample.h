// The fixed items behind the export golden files, and the checks of an export file:
// byte for byte against a golden file, and well formed for xmllint.
#pragma once

#include "Diagnostics/core/tests/ItemFixture.h"
#include "platform/com/OleDate.h"
#include "platform/testing/Files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kv::diagnostics::testing {

inline ComPtr<CQVXDiagnosticLogItem> sampleItem(const char16_t* message, LONG severity)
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

// Oldest first: an Error item with two extended parameters and a chain of two children,
// then an Info item with a user description.
inline std::vector<ComPtr<CQVXDiagnosticLogItem>> exportSampleItems()
{
    auto top = sampleItem(u"<\"&>", 1);
    top->ParseExtendedSchema(u"<ElementType name=\"BatchID\" dt:type=\"int\"/><ElementType name=\"Recipe\"/>");
    put(*top, u"batchid", Variant(u"77"));
    put(*top, u"recipe", Variant(u"a<b & 'c'"));
    put(*top, u"verbosity", Variant(std::int32_t(3)));
    auto child = sampleItem(u"child", 2);
    auto grandchild = sampleItem(u"grandchild", 4);
    EXPECT_EQ(child->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(grandchild.get())), S_OK);
    EXPECT_EQ(top->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get())), S_OK);

    auto plain = sampleItem(u"it's plain", 4);
    put(*plain, u"audience", Variant(std::int32_t(4)));
    put(*plain, u"location", Variant(u"Press"));
    put(*plain, u"provider", Variant(u"Mixer"));
    put(*plain, u"userdescription", Variant(u"Operator One"));
    SYSTEMTIME st{2002, 12, 0, 2, 18, 30, 0, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    put(*plain, u"datetime", Variant(date, VT_DATE));
    return {top, plain};
}

using kv::testing::readFile;

inline std::filesystem::path goldenFile(const char* name)
{
    return std::filesystem::path(KV_CORE_TEST_GOLDEN) / name;
}

// xmllint reads the file (UTF-16 with its byte-order mark) without complaint.
inline bool wellFormed(const std::filesystem::path& file)
{
    const std::string command = "xmllint --noout '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace kv::diagnostics::testing
