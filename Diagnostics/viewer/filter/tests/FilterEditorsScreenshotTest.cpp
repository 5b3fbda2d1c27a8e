// Pictures of every filter condition editor, taken on a real X server (the program runs
// under xvfb-run) and kept as PNG files in the build's screenshots folder; each is checked
// for layout.
#include "Diagnostics/viewer/filter/FilterEditor.h"

#include "platform/registry/Registry.h"
#include "platform/testing/Screenshot.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"

#include <gtest/gtest.h>

#include <QDialog>

namespace kv::diagnostics::viewer {
namespace {

TEST(FilterEditorScreenshots, EveryEditor)
{
    kv::testing::testApplication("xcb");
    // Stops at once if the application runs on another Qt platform, since the pictures would then
    // not come from the X server.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    kv::testing::TempMachineRoot root;
    // The provider editor fills its list from the subkeys found here, so they must exist before
    // its row opens.
    for (const char* source : {"Kelvane", "SIM-1", "ZMT-1 Driver"}) {
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            std::string("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag\\") + source,
                                            key),
                  0);
    }
    // Every clause selects something other than what a new line would show, so the pictures prove
    // that the controls were filled from it. The longer texts also put the layout to work.
    const struct {
        const char* picture;
        std::u16string typeWord, field, title, clause, schema;
    } rows[] = {
        {"filter-editor-string", u"String", u"location", u"Location", u" LIKE '%pump station 4%'", u""},
        {"filter-editor-number", u"number", u"verbosity", u"Verbosity", u" >= 50", u""},
        {"filter-editor-audience", u"audience", u"audience", u"Audience", u"=4", u""},
        {"filter-editor-severity", u"severity", u"severity", u"Severity", u"=2", u""},
        {"filter-editor-datetime", u"datetime", u"datetime", u"Date/Time", u">='12/01/02 06:00:00'", u""},
        {"filter-editor-provider", u"provider", u"provider", u"Provider", u" = 'ZMT-1 Driver'", u""},
        {"filter-editor-boolean", u"boolean", u"acked", u"Acknowledged", u" = 'false'", u""},
        {"filter-editor-enumeration", u"enumeration", u"state", u"Pump State", u" <>  2",
         u"<EnumMap><element value=\"1\"><Text>Running</Text></element><element value=\"2\"><Text>Stopped on fault"
         u"</Text></element></EnumMap>"},
    };
    kv::ui::ScriptedDialogPrompter dialogs;
    kv::ui::ScriptedPromptService prompts;
    EditorContext context{dialogs, prompts, nullptr};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.picture);
        // The handler captures the row by reference and is set again before each Edit, so every
        // picture gets its own name. It takes the picture while the dialog is still open.
        dialogs.onDialog([&](QDialog& dialog) {
            kv::testing::shoot(&dialog, row.picture, kv::testing::Fit::Contents);
            return int(QDialog::Rejected);
        });
        // The handler rejects the dialog, so the editor must give no clause, whatever its controls
        // held.
        EXPECT_EQ(EditorFor(row.typeWord)->Edit({row.field, row.title, row.clause, row.schema}, context), std::nullopt);
    }
}

}  // namespace
}  // namespace kv::diagnostics::viewer
