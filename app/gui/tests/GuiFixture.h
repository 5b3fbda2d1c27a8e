// GUI mode in the test process: Kelvane installed by kvsetup.sh into the case's machine
// root, the view with the real update control on the offscreen platform, and a prompt
// service that answers boxes and dialogs from the test's script and records them.
#pragma once

#include "app/MessageBoxCallback.h"
#include "app/Product.h"
#include "app/gui/GuiApp.h"
#include "app/gui/WizardPages.h"
#include "app/tests/InstalledProgram.h"

#include "platform/com/qt/QtDispatcher.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "platform/ui/DialogPrompter.h"
#include "platform/ui/PromptService.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

namespace kv::app::gui::testing {

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the control library, loaded for the process, outlives the test cases.
    static auto* app = new QApplication(argc, argv);
    (void)app;
}

// Boxes answer the scripted buttons in order, then their default button; dialogs run the
// scripted handlers in order, then end rejected. Every box and dialog is recorded. A
// driver's dialog runs itself (through the process's dialog host): it takes the same
// script once it is shown on the GUI thread.
class TestPrompts final : public kv::ui::PromptService, public kv::ui::DialogPrompter {
public:
    // Needs the application; the fixture calls it once the application is made.
    void watchDriverDialogs() { qApp->installEventFilter(&shown_); }
    int show(const kv::ui::MessageBoxRequest& request) override
    {
        std::lock_guard lock(mutex_);
        boxes_.push_back(request);
        if (answers_.empty())
            return kv::app::defaultButton(static_cast<LONG>(request.style));
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    int exec(QDialog& dialog) override
    {
        std::function<int(QDialog&)> handler;
        {
            std::lock_guard lock(mutex_);
            dialogs_.push_back(dialog.objectName().toStdString());
            if (!handlers_.empty()) {
                handler = std::move(handlers_.front());
                handlers_.pop_front();
            }
        }
        return handler ? handler(dialog) : QDialog::Rejected;
    }

    void answer(std::initializer_list<int> buttons)
    {
        std::lock_guard lock(mutex_);
        answers_.insert(answers_.end(), buttons);
    }
    void onDialog(std::function<int(QDialog&)> handler)
    {
        std::lock_guard lock(mutex_);
        handlers_.push_back(std::move(handler));
    }
    // The texts of the boxes shown so far, and forgets them.
    std::vector<std::string> takeBoxes()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& box : boxes_)
            texts.push_back(kv::text::utf16ToUtf8(box.text));
        boxes_.clear();
        return texts;
    }
    std::vector<kv::ui::MessageBoxRequest> boxes() const
    {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<std::string> dialogs() const
    {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }

private:
    // Modal dialogs shown for real: only a driver's, as the program's own go through exec().
    class ShownDialogs final : public QObject {
    public:
        explicit ShownDialogs(TestPrompts& prompts) : prompts_(prompts) {}
        bool eventFilter(QObject* object, QEvent* event) override
        {
            auto* dialog = qobject_cast<QDialog*>(object);
            if (event->type() == QEvent::Show && dialog && dialog->testAttribute(Qt::WA_ShowModal)) {
                EXPECT_EQ(QThread::currentThread(), qApp->thread()) << "a dialog off the GUI thread";
                QTimer::singleShot(0, dialog, [this, dialog] {
                    const int result = prompts_.exec(*dialog);
                    if (dialog->isVisible())
                        dialog->done(result);
                });
            }
            return false;
        }

    private:
        TestPrompts& prompts_;
    };

    ShownDialogs shown_{*this};
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<kv::ui::MessageBoxRequest> boxes_;
    std::deque<std::function<int(QDialog&)>> handlers_;
    std::vector<std::string> dialogs_;
};

// The route of the test driver's device.
inline constexpr const char* kTestRoute = "DRV1 1 10.0.0.1";

class GuiFixture : public kv::app::testing::InstalledProgram {
protected:
    void SetUp() override
    {
        ensureApplication();
        prompts.watchDriverDialogs();
        InstalledProgram::SetUp();
        keepOnlyCatalogs({"TEST-1", "ZMT-1"});
        setenv("KV_TESTDRIVER_TRACE", (root.path() / "trace.txt").c_str(), 1);
    }
    // The cases count on these two catalogs alone, whatever else the installation brings.
    static void keepOnlyCatalogs(const std::vector<std::string>& kept)
    {
        kv::registry::Key catalogs;
        ASSERT_EQ(kv::registry::Key::open(kv::registry::Hive::LocalMachine, kv::app::kCatalogKey, catalogs), 0);
        for (const auto& name : catalogs.subKeyNames())
            if (std::find(kept.begin(), kept.end(), name) == kept.end())
                kv::registry::Key::deleteKey(kv::registry::Hive::LocalMachine,
                                             std::string(kv::app::kCatalogKey) + "\\" + name);
    }
    void TearDown() override
    {
        frame_.reset();
        // Deferred deletes (the wizards) before the next case's root.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        unsetenv("KV_TESTDRIVER_TRACE");
        InstalledProgram::TearDown();
    }

    // The main window with its view and control, and the first wizard.
    void startGui(QRect frameGeometry = {0, 0, 1024, 768})
    {
        frame_ = std::make_unique<CMainFrame>();
        view_ = new COrmundView(*frame_, prompts, prompts, [this](std::uint32_t context, const std::string& file) {
            helpAsked.emplace_back(context, file);
        }, [this](const std::string& catalog, const std::string&, const std::string&, const std::string&, int kind) {
            diagnostics.push_back(catalog + " " + std::to_string(kind));
        });
        ASSERT_TRUE(view_->Attach(createViewControl(*view_, gui_)));
        frame_->setGeometry(frameGeometry);
        frame_->show();
        view_->startWizard();
        ASSERT_NE(wizard(), nullptr);
    }

    CWizard* wizard() const { return view_->wizard(); }
    COrmundView& view() const { return *view_; }
    CMainFrame& frame() const { return *frame_; }
    // A control of the active page, else of the sheet (the pages share control ids).
    template <class T>
    T* control(const char* id) const
    {
        if (T* found = wizard()->page(page())->findChild<T*>(id))
            return found;
        return wizard()->findChild<T*>(id);
    }
    QPushButton* button(int id) const { return control<QPushButton>(std::to_string(id).c_str()); }
    // Back, Next, Finish as the user sees them: enabled and shown.
    std::string buttonState() const
    {
        std::string state;
        for (int id : {kBackId, kNextId, kFinishId}) {
            QPushButton* b = button(id);
            state += b->isVisible() && b->isEnabled() ? '1' : '0';
        }
        return state;
    }
    int page() const { return wizard()->activePageId(); }
    // The driver's recent paths as the profile holds them.
    static void seedRecentPath(const std::string& driver, const std::string& path)
    {
        RecentLists lists;
        lists.LoadRecentList(driver, "Path%d", 6, 500);
        lists.AddToRecentList(path);
    }
    // Processes events until `done` holds (the safety time-out fails the case).
    static bool waitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }

    std::string log() const { return kv::testing::readFile(kv::app::programDirectory() / "Kelvane.log"); }
    std::filesystem::path record() const { return root.path() / "record.bin"; }
    const std::string image = "KELVANE-TEST-IMAGE";  // kvsetup's image of TEST-1

    TestPrompts prompts;
    std::vector<std::pair<std::uint32_t, std::string>> helpAsked;
    std::vector<std::string> diagnostics;

private:
    std::shared_ptr<kv::com::QtDispatcher> gui_ = std::make_shared<kv::com::QtDispatcher>();
    DriverDialogs driverDialogs_{*gui_};
    std::unique_ptr<CMainFrame> frame_;
    COrmundView* view_ = nullptr;
};

}  // namespace kv::app::gui::testing
