// COrmundView: the main window's view in GUI mode. It owns the GUI update engine and the
// buffers that the wizard and the engine fill, creates the wizard, runs the update the
// wizard prepared (Progress, the judging of the result, Update Status), and answers the
// commands of the window menu: View Log, View Options, License Agreement, About, Help.
//
// The control's events may arrive on any thread: their log lines are written at once
// (the log has its own lock), everything that touches a widget is queued to the GUI thread.
#pragma once

#include "app/EventLog.h"
#include "app/gui/Dialogs.h"
#include "app/gui/GuiServices.h"
#include "app/gui/Wizard.h"

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>

class QAction;
class QMenu;

namespace kv::app::gui {

// Commands of the window menu.
inline constexpr int kViewLogCommand = 1539, kViewOptionsCommand = 1540, kLicenseCommand = 1541,
                     kHelpTopicsCommand = 57667, kAboutCommand = 57664;

// Where the view sends the audit messages (kind 0 started, 1 succeeded, 2 failed).
using DiagnosticsSink = std::function<void(const std::string& catalog, const std::string& currentRevision,
                                           const std::string& newRevision, const std::string& route, int kind)>;

class COrmundView;

// The main frame: no menu bar; the window menu's commands sit in the view's context menu
// and behind the button in its top right corner.
class CMainFrame : public QMainWindow {
public:
    CMainFrame();
    COrmundView* view() const;
    QMenu* windowMenu() const { return menu_; }
    QAction* closeAction() const { return close_; }
    // The menu's command of that id.
    QAction* command(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class COrmundView;
    QMenu* menu_;
    QAction* close_;
};

class COrmundView : public QWidget, public WizardOwner {
public:
    COrmundView(CMainFrame& frame, kv::ui::PromptService& prompts, kv::ui::DialogPrompter& dialogs,
                std::function<void(std::uint32_t, const std::string&)> help,
                DiagnosticsSink diagnostics);
    ~COrmundView() override;

    // Binds the engine to the form's control. False when there is none.
    bool Attach(kv::com::ComPtr<IDispatch> control);
    // The first wizard of GUI mode, centred and focused.
    void startWizard();

    CUpdateEngine& engine() { return engine_; }
    CWizard* wizard() const { return wizard_; }
    CProgressDlg* progressDialog() const { return progress_; }
    DeviceBuffers& buffers() { return buffers_; }
    const GuiServices& services() const { return services_; }
    int networkLatency() const { return latency_; }
    bool running() const { return running_; }
    CEventLog& log();

    // Commands.
    void OnViewLog();
    void OnViewOptions();
    void OnLicenseAgreement();
    void OnAbout();
    void OnHelpTopics();

    // The control's events, from any thread.
    void OnProgressChanged(int percent, const std::string& text);
    void OnEventChanged(std::uint32_t eventCode, int status, const std::string& text);
    void OnDone(std::int32_t result);

    // WizardOwner.
    void postStartUpdate() override;
    void postExit() override;
    void viewLog() override { OnViewLog(); }
    void setMainTitle(const QString& title) override;

    // The banner is never cut.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class Host;
    void newWizard();
    void OnExit();
    void OnStartUpdate();
    void OnUpdateDone(std::int32_t result);
    void setCloseEnabled(bool enabled);

    CMainFrame& frame_;
    RecentLists recent_;
    GuiServices services_;
    DiagnosticsSink diagnostics_;
    std::unique_ptr<Host> host_;
    CUpdateEngine engine_;
    DeviceBuffers buffers_;
    int latency_;
    std::unique_ptr<CEventLog> log_;
    std::mutex logLock_;
    QPointer<CWizard> wizard_;  // null once the wizard is gone
    QPointer<CProgressDlg> progress_;
    std::atomic<bool> running_{false};
};

}  // namespace kv::app::gui
