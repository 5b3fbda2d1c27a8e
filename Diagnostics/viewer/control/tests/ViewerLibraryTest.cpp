// The control library as an installer and a container meet it: registered by kvregsvr,
// every class under its ProgIDs, the control and its pages created by ProgID, and
// unregistered again.
#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Memory.h"
#include "platform/com/tests/RegistryDump.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/PropertyPage.h"
#include "platform/ui/ScriptedDialogPrompter.h"

#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::diagnostics::viewer::testing {
namespace {

// Returns the raw status of std::system, where 0 means that the tool ran and succeeded. The tool
// is a separate process, so what it registers is seen here only through the machine root, which a
// test must set up before it calls this.
int kvregsvr(const std::string& args)
{
    const std::string command = (kv::testing::buildBinFolder() / "kvregsvr").string() + " -s " + args;
    return std::system(command.c_str());
}

// One row feeds both the expected registry keys and the ProgID lookups. The registry comparison is
// exact, so a class added to the library needs a row here or the registration test fails.
struct ClassRow {
    // A reference to the CLSID constant, not a copy, so a row must not be given a temporary.
    const CLSID& clsid;
    // Spelled out for each class instead of adding ".1" to the other ProgID. A ProgID holds at
    // most 39 characters: QVXDiagnosticsViewer.EventsEnumVariant has 38, so with ".1" it would
    // reach 40, and the registered form loses its last letter before the suffix.
    const char* progId;
    const char* versionIndependentProgId;
    const char* displayName;
    bool programmable;
};

// The library's classes as they are registered, the cut-off ProgIDs included.
const ClassRow kClasses[] = {
    {CLSID_DiagnosticViewer, "ObDiagnosticsViewer.ObDiagnosticsViewer.1", "ObDiagnosticsViewer.ObDiagnosticsViewer",
     "ObDiagnosticsViewer Class", true},
    {CLSID_OptionsPPG, "ObDiagnosticsViewer.OptionsPPG.1", "ObDiagnosticsViewer.OptionsPPG", "OptionsPPG Class", false},
    {CLSID_LayoutPPG, "ObDiagnosticsViewer.LayoutPPG.1", "ObDiagnosticsViewer.LayoutPPG", "LayoutPPG Class", false},
    {CLSID_Columns, "ObDiagnosticsViewer.Columns.1", "ObDiagnosticsViewer.Columns", "Columns Class", true},
    {CLSID_Column, "ObDiagnosticsViewer.Column.1", "ObDiagnosticsViewer.Column", "Column Class", true},
    {CLSID_FiltersPPG, "QVXDiagnosticsViewer.FiltersPPG.1", "QVXDiagnosticsViewer.FiltersPPG", "FiltersPPG Class",
     false},
    {CLSID_FieldGroup, "QVXDiagnosticsViewer.FieldGroup.1", "QVXDiagnosticsViewer.FieldGroup", "FieldGroup Class",
     true},
    {CLSID_FieldGroups, "QVXDiagnosticsViewer.FieldGroups.1", "QVXDiagnosticsViewer.FieldGroups",
     "FieldGroups Class", true},
    {CLSID_EventItem, "QVXDiagnosticsViewer.EventItem.1", "QVXDiagnosticsViewer.EventItem", "EventItem Class", true},
    {CLSID_EventItems, "QVXDiagnosticsViewer.EventItems.1", "QVXDiagnosticsViewer.EventItems", "EventItems Class",
     true},
    {CLSID_EnumVariant, "QVXDiagnosticsViewer.EnumVariant.1", "QVXDiagnosticsViewer.EnumVariant",
     "EnumVariant Class", true},
    {CLSID_EventsEnumVariant, "QVXDiagnosticsViewer.EventsEnumVarian.1", "QVXDiagnosticsViewer.EventsEnumVariant",
     "EventsEnumVariant Class", true},
    {CLSID_ColumnsEnumVariant, "QVXDiagnosticsViewer.ColumnsEnumVaria.1", "QVXDiagnosticsViewer.ColumnsEnumVariant",
     "ColumnsEnumVariant Class", true},
};

// Builds the complete dump that registration must leave. A key is an entry with an empty value, a
// key's default value is an entry ending in " []", and a named value ends in its name in brackets.
// The caller compares whole maps, so a key too many fails just as a missing one does.
kv::com::testing::RegistryDump expectedKeys(const std::string& module)
{
    const std::string appId = kv::com::toRegistryForm(APPID_ObDiagnosticsViewer);
    // The first two entries are the bare parent keys, which are also what remains after
    // unregistration.
    kv::com::testing::RegistryDump d{{"CLSID", ""},
                                     {"AppID", ""},
                                     {"AppID\\" + appId, ""},
                                     {"AppID\\" + appId + " []", "ObDiagnosticsViewer"},
                                     {"AppID\\ObDiagnosticsViewer.dll", ""},
                                     {"AppID\\ObDiagnosticsViewer.dll [AppID]", appId}};
    for (const ClassRow& c : kClasses) {
        const std::string id = kv::com::toRegistryForm(c.clsid), k = "CLSID\\" + id;
        // Both ProgIDs carry the display name and lead straight to the CLSID, so a lookup by
        // either one needs no detour through CurVer.
        for (const std::string p : {c.progId, c.versionIndependentProgId}) {
            d[p] = "";
            d[p + " []"] = c.displayName;
            d[p + "\\CLSID"] = "";
            d[p + "\\CLSID []"] = id;
        }
        d[std::string(c.versionIndependentProgId) + "\\CurVer"] = "";
        d[std::string(c.versionIndependentProgId) + "\\CurVer []"] = c.progId;
        // Subkeys of the class key with their default values. The empty name stands for the class
        // key itself, so the display name lands on it.
        std::vector<std::pair<std::string, std::string>> sub = {
            {"", c.displayName},
            {"\\ProgID", c.progId},
            {"\\VersionIndependentProgID", c.versionIndependentProgId},
            {"\\InprocServer32", module},
            {"\\TypeLib", kv::com::toRegistryForm(LIBID_ObDiagnosticsViewerLib)},
        };
        // The empty value makes the loop below enter the key alone, with no default value.
        if (c.programmable)
            sub.emplace_back("\\Programmable", "");
        // Only the control itself has these keys; the pages and collections go without them.
        // MiscStatus and its subkey are listed separately because the dump has an entry for each
        // key.
        if (c.clsid == CLSID_DiagnosticViewer) {
            sub.emplace_back("\\ToolboxBitmap32", module + ", 103");
            sub.emplace_back("\\MiscStatus", "0");
            sub.emplace_back("\\MiscStatus\\1", "131473");
            sub.emplace_back("\\Version", "1.0");
        }
        for (const auto& [name, value] : sub) {
            d[k + name] = "";
            if (!value.empty())
                d[k + name + " []"] = value;
        }
        d[k + " [AppID]"] = appId;
        d[k + "\\InprocServer32 [ThreadingModel]"] = "Apartment";
    }
    return d;
}

// Registers, compares the whole classes root, resolves each ProgID, then unregisters. The module
// path is built once because the same string goes to the tool and is expected back under
// InprocServer32.
TEST(ViewerLibrary, RegistersEveryClassAndUnregistersThem)
{
    kv::testing::TempMachineRoot root;
    const std::string module = (kv::testing::buildBinFolder() / "QVXDiagnosticsViewer.so").string();
    ASSERT_EQ(kvregsvr(module), 0);
    EXPECT_EQ(kv::com::testing::dumpClassesRoot(), expectedKeys(module));

    for (const ClassRow& c : kClasses) {
        for (const char* progId : {c.progId, c.versionIndependentProgId}) {
            // Cleared for each lookup, so a failed one cannot pass the comparison with the CLSID
            // of the lookup before.
            CLSID clsid{};
            EXPECT_EQ(CLSIDFromProgID(kv::text::utf8ToUtf16(progId).c_str(), &clsid), S_OK) << progId;
            EXPECT_EQ(clsid, c.clsid) << progId;
        }
    }

    // Only the two parent keys may be left afterwards; a ProgID or AppID key that stays behind
    // fails the comparison.
    ASSERT_EQ(kvregsvr("-u " + module), 0);
    EXPECT_EQ(kv::com::testing::dumpClassesRoot(),
              (kv::com::testing::RegistryDump{{"AppID", ""}, {"CLSID", ""}}));
}

TEST(ViewerLibrary, TheControlAndItsPagesAreCreatedByProgId)
{
    kv::testing::TempMachineRoot root;
    ASSERT_EQ(kvregsvr((kv::testing::buildBinFolder() / "QVXDiagnosticsViewer.so").string()), 0);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ObDiagnosticsViewer.ObDiagnosticsViewer", &clsid), S_OK);
    kv::com::ComPtr<IObDiagnosticsViewer> viewer;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IObDiagnosticsViewer::kIid, viewer.putVoid()),
              S_OK);
    // Starts at 0 so that a getter which leaves it untouched cannot pass for the 33 of a fresh
    // control.
    SHORT height = 0;
    EXPECT_EQ(viewer->get_DetailViewHeight(&height), S_OK);
    EXPECT_EQ(height, 33);
    // Lets go of the control first, so the pages below are created on their own, without being
    // attached to an object.
    viewer = nullptr;

    // The General, Columns and Filter pages, with their titles and help contexts.
    const struct {
        const char16_t* progId;
        const char* title;
        DWORD helpContext;
    } pages[] = {{u"ObDiagnosticsViewer.OptionsPPG", "General", 4},
                 {u"ObDiagnosticsViewer.LayoutPPG", "Columns", 2},
                 {u"QVXDiagnosticsViewer.FiltersPPG", "Filter", 3}};
    for (const auto& row : pages) {
        ASSERT_EQ(CLSIDFromProgID(row.progId, &clsid), S_OK);
        kv::com::ComPtr<IPropertyPage> page;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::kIid, page.putVoid()), S_OK)
            << row.title;
        PROPPAGEINFO info{};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(kv::text::utf16ToUtf8(info.pszTitle), row.title);
        EXPECT_EQ(kv::text::utf16ToUtf8(info.pszHelpFile), "DiZevuDerazu");
        EXPECT_EQ(info.dwHelpContext, row.helpContext);
        // The strings of a PROPPAGEINFO belong to the caller and come from the COM task allocator.
        // They are freed only after the comparisons above have read them; CoTaskMemFree accepts
        // null.
        for (LPOLESTR text : {info.pszTitle, info.pszDocString, info.pszHelpFile})
            CoTaskMemFree(text);
    }
    // Columns is registered like the other classes, yet creating it directly is refused: having a
    // CLSID and ProgIDs does not make a class creatable.
    kv::com::ComPtr<IUnknown> collection;
    EXPECT_EQ(CoCreateInstance(CLSID_Columns, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, collection.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
}

// The control opens its property frame for itself with the General, Columns and Filter pages.
TEST(ViewerLibrary, ShowPropertyPagesOpensTheGeneralColumnsAndFilterPages)
{
    // The machine root comes first so that the registration goes into it, and the application must
    // exist before the control opens any widget.
    kv::testing::TempMachineRoot root;
    kv::testing::testApplication();
    ASSERT_EQ(kvregsvr((kv::testing::buildBinFolder() / "QVXDiagnosticsViewer.so").string()), 0);
    kv::com::ComPtr<IObDiagnosticsViewer> viewer;
    ASSERT_EQ(CoCreateInstance(CLSID_DiagnosticViewer, nullptr, CLSCTX_INPROC_SERVER, IObDiagnosticsViewer::kIid,
                               viewer.putVoid()),
              S_OK);

    auto dialogs = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    kv::ui::setProcessPrompts(nullptr, dialogs);
    QStringList tabs;
    // Runs while ShowPropertyPages is still in progress, in place of a user at the dialog. If no
    // tab widget named "pages" is found, the list stays empty and the final comparison fails.
    // Returning Rejected ends the frame as Cancel would.
    dialogs->onDialog([&](QDialog& frame) {
        auto* pages = frame.findChild<QTabWidget*>("pages");
        for (int i = 0; pages && i < pages->count(); ++i)
            tabs << pages->tabText(i);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(viewer->ShowPropertyPages(), S_OK);
    // The prompts are process-wide and the callback refers to the local tab list, so they are
    // taken back before this test returns.
    kv::ui::setProcessPrompts(nullptr, nullptr);
    EXPECT_EQ(tabs, (QStringList{"General", "Columns", "Filter"}));
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
