// The field table read from the log manager's own display service, over a schema file in
// the schema folder of the case's machine root.
#include "Diagnostics/core/DisplaySchemas.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/viewer/fields/FieldTable.h"

#include <gtest/gtest.h>

namespace kv::viewer {
namespace {

using Strings = std::vector<std::u16string>;

// Loads field tables from the log manager's own display service instead of a fake. The schema file
// is put in place first, then the manager is created and asked for its display interface, and that
// one interface serves a table for each language. Internal names, field names and types must be
// the same in both runs, while the display name, column header and enumeration text follow the
// language.
TEST(ServiceFieldGroups, TheTableFollowsTheUsersLanguage)
{
    std::filesystem::create_directories(kv::diagnostics::schemaFolder());
    // Without copy options this throws when the target exists, so the schema folder must not
    // already hold the file.
    std::filesystem::copy_file(std::filesystem::path(KV_GROUPS_DIR) / "viewer.obds",
                               kv::diagnostics::schemaFolder() / "viewer.obds");
    auto manager = kv::com::make<kv::diagnostics::CQVXDiagnosticLogMgr>();
    kv::com::ComPtr<IQVXDiagnosticLogDisplay> display;
    ASSERT_EQ(static_cast<IQVXDiagnosticLogMgrEx*>(manager.get())
                  ->QueryInterface(IQVXDiagnosticLogDisplay::kIid, display.putVoid()),
              S_OK);

    const struct {
        kv::text::Lcid lcid;
        std::u16string displayName, column, errorText;
    } cases[] = {
        {1033, u"Pumps", u"Pump state", u"Error"},
        {1031, u"Pumpen", u"Pumpenzustand", u"Fehler"},
    };
    for (const auto& c : cases) {
        // A table for each language, so that no text of the previous one can remain.
        FieldTable table;
        table.LoadFieldGroups(display.get(), c.lcid);
        ASSERT_EQ(table.groups().size(), 1u) << c.lcid;
        const FieldGroup& group = table.groups()[0];
        EXPECT_EQ(group.name, u"ZMT-1 Pumps");
        EXPECT_EQ(group.displayName, c.displayName);
        EXPECT_EQ(group.fieldNames, (Strings{u"pump_state", u"flow"}));
        EXPECT_EQ(group.columnNames, (Strings{c.column, u" "}));
        EXPECT_EQ(group.dataTypes, (Strings{u"enumeration", u"long"}));
        EXPECT_EQ(table.GetEnumText(u"pump_state", u"1"), c.errorText);
        EXPECT_EQ(table.extendedFieldCount(), 2u);
    }
}

}  // namespace
}  // namespace kv::viewer
