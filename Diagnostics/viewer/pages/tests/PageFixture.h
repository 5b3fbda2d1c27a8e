// In a machine root of its own: a viewer control with stand-in sources and the fixture field groups, a parent widget for
// a page, scripted prompts and a recording help service; the control's views record the
// reloads that the pages start.
#pragma once

#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"
#include "platform/com/Memory.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"
#include "platform/testing/WidgetById.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kv::diagnostics::viewer::testing {

struct ReloadView : DocumentView {
    void OnUpdate(LONG hint, const RowShift*) override
    {
        if (hint == kHintReset)
            ++reloads;
    }
    int reloads = 0;
};

class RecordingHelp final : public kv::ui::HelpService {
public:
    void showHelp(const std::u16string& file, DWORD context) override { shown.emplace_back(file, context); }
    std::vector<std::pair<std::u16string, DWORD>> shown;
};

class PageFixture : public ::testing::Test {
protected:
    // `platform`: the window system the test application uses (offscreen unless given).
    explicit PageFixture(const char* platform = nullptr) : application_((kv::testing::testApplication(platform), true))
    {
        DocumentServices s;
        s.createLogManager = [m = manager_](IQVXDiagnosticLogMgrEx** out) {
            *out = m.get();
            m->AddRef();
            return S_OK;
        };
        // A reload waits for the loader to take the one before (the default's ten seconds at
        // most), so that the reloads a page starts are counted also on a busy machine.
        display_->groups = kv::viewer::testing::fixtureGroups();
        control_ = kv::com::make<CDiagnosticViewer>(std::move(s), [d = display_] {
            return ComPtr<IQVXDiagnosticLogDisplay>(static_cast<IQVXDiagnosticLogDisplay*>(d.get()));
        });
        control_->CreateWidget(&container_);
        ComPtr<IFieldGroups> groups;
        control_->get_FieldGroups(groups.put());  // loads the field table
        control_->document().addView(&view_);
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        kv::ui::setHelpService(help_);
    }
    ~PageFixture() override
    {
        kv::ui::setProcessPrompts(nullptr, nullptr);
        kv::ui::setHelpService(nullptr);
        control_->document().removeView(&view_);
    }

    // Opens `page` on the control.
    void open(IPropertyPage& page)
    {
        IUnknown* object = static_cast<IObDiagnosticsViewer*>(control_.get());
        ASSERT_EQ(page.SetObjects(1, &object), S_OK);
        ASSERT_EQ(page.Activate(&parent_, QRect(0, 0, 600, 330), TRUE), S_OK);
    }

    // The viewer's help file, present; returns its path.
    static std::u16string installHelpFile()
    {
        std::filesystem::create_directories(kv::qsutil::helpFolder());
        const auto file = kv::qsutil::helpFolder() / "DiZevuDerazu.chm";
        std::ofstream(file) << "help";
        return file.u16string();
    }

public:
    template <class W = QWidget>
    W* control(const char* id)
    {
        return kv::testing::widgetById<W>(parent_, id);
    }

protected:
    kv::testing::TempMachineRoot root_;
    const bool application_;  // widgets need it first
    ComPtr<FakeLogManager> manager_ = kv::com::make<FakeLogManager>();
    ComPtr<kv::viewer::testing::FakeDisplay> display_ = kv::com::make<kv::viewer::testing::FakeDisplay>();
    QWidget container_;
    ComPtr<CDiagnosticViewer> control_;
    ReloadView view_;
    std::shared_ptr<kv::ui::ScriptedPromptService> boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
    std::shared_ptr<kv::ui::ScriptedDialogPrompter> dialogs_ = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    std::shared_ptr<RecordingHelp> help_ = std::make_shared<RecordingHelp>();
    QWidget parent_;
};

}  // namespace kv::diagnostics::viewer::testing
