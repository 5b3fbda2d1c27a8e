/*
 * Runs the main window of GUI mode from wizard to result. The frame holds the view; the view owns
 * the engine, the buffers, the log and the current wizard. A posted start request leads to
 * OnStartUpdate, which opens the progress dialog and runs the engine. OnDone later queues
 * OnUpdateDone, which judges the result, shows the status dialog and then either leaves a repeat
 * to run or opens a new wizard. Widget work from control events goes through post(), because those
 * events may come from another thread.
 */
#include "app/gui/OrmundView.h"

#include "app/Product.h"
#include "app/gui/UserProfile.h"

#include "platform/text/Utf.h"
#include "platform/ui/DialogPrompter.h"
#include "platform/ui/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv::app::gui {

namespace {

// Runs `work` on the GUI thread of `target`, after the current event (queued).
template <class F>
void post(QObject* target, F work)
{
    // `target` is also the context object: Qt drops a queued call whose target has been destroyed,
    // so the work may capture the view by `this`. Even a call from the GUI thread itself is put
    // off until control returns to the event loop.
    QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

}  // namespace

// The engine's host in GUI mode: its errors are boxes, its lines go to the log.
class COrmundView::Host final : public EngineHost {
public:
    // Keeps only a reference. The view owns the host through host_, so the view is there for as
    // long as the host is.
    explicit Host(COrmundView& view) : view_(view) {}
    void consoleError(const std::string& text) override { view_.services_.box(text, kIconError); }
    void logEvent(std::uint32_t code, int status, const std::string& text) override
    {
        view_.log().WriteEvent(code, status, text.c_str());
    }
    int messageBox(const std::string& text, unsigned style) override { return view_.services_.box(text, style); }
    std::optional<LONG> controlBox(const BoxCall& call) override
    {
        kv::ui::MessageBoxRequest request;
        request.text = kv::text::utf8ToUtf16(call.prompt);
        request.caption = kv::text::utf8ToUtf16(boxCaption(call.title, std::string(kAppTitle)));
        request.style = static_cast<UINT>(call.buttons);
        request.helpContext = static_cast<DWORD>(call.context);
        // The help function and the file name are copied into the callback, so it does not depend
        // on `call` or on the view when it runs. Without a help function onHelp stays unset.
        const auto help = view_.services_.help;
        const std::string file = call.helpFile;
        if (help)
            request.onHelp = [help, file](DWORD context) { help(context, file); };
        return view_.services_.prompts.show(request);
    }

private:
    COrmundView& view_;
};

CMainFrame::CMainFrame()
{
    setObjectName("mainframe");
    menu_ = new QMenu(this);
    menu_->setObjectName("windowmenu");
    // The action calls close(), which ends in closeEvent below like any other way of closing the
    // window.
    close_ = menu_->addAction("&Close", this, [this] { close(); });
    close_->setData(0xF060);  // SC_CLOSE
    menu_->addSeparator();
    struct Item {
        const char* text;
        int id;
    };
    // The id goes into the action's data, and the view's constructor switches on it. An entry with
    // a null text stands for a separator.
    const Item items[] = {{"View &Log", kViewLogCommand}, {"View &Options", kViewOptionsCommand},
                          {nullptr, 0},
                          {"&Help Topics", kHelpTopicsCommand}, {"License A&greement", kLicenseCommand},
                          {"&About", kAboutCommand}};
    for (const Item& item : items) {
        if (!item.text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(item.text);
        action->setData(item.id);
        // The object name is the id in decimal, such as "1539" for View Log, so an action can also
        // be looked up by name.
        action->setObjectName(QString::number(item.id));
    }
    setMenuBar(nullptr);
}

COrmundView* CMainFrame::view() const
{
    // The unchecked cast holds because the view's constructor makes itself the central widget.
    // Before that the result is null.
    return static_cast<COrmundView*>(centralWidget());
}

QAction* CMainFrame::command(int id) const
{
    // Separators carry no data, which reads as 0, so an id of 0 would find the first separator and
    // not null. Real commands need ids other than 0.
    for (QAction* action : menu_->actions())
        if (action->data().toInt() == id)
            return action;
    return nullptr;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // While an update runs the Close item is grey and the window stays.
    if (!close_->isEnabled()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Members are built in the order of the class, not of this list: recent_ must stay declared before
// services_, which is built from it, and host_ before engine_, which is given *host_. The log
// function captures `this` but calls log() only when it is used, so the log need not exist yet.
COrmundView::COrmundView(CMainFrame& frame, kv::ui::PromptService& prompts, kv::ui::DialogPrompter& dialogs,
                         std::function<void(std::uint32_t, const std::string&)> help,
                         DiagnosticsSink diagnostics)
    : QWidget(&frame), frame_(frame),
      services_{prompts, &dialogs, std::move(help),
                [this](std::uint32_t code, int status, const std::string& text) {
                    log().WriteEvent(code, status, text.c_str());
                },
                recent_, IsInternalMode()},
      diagnostics_(std::move(diagnostics)), host_(std::make_unique<Host>(*this)), engine_(*host_),
      latency_(GetProfileInt("Settings", "NetworkLatency", 10))
{
    setObjectName("101");
    // The frame now owns the view, and CMainFrame::view() depends on this call.
    frame.setCentralWidget(this);
    auto* corner = new QToolButton(this);
    corner->setObjectName("windowmenubutton");
    corner->setText(QString::fromUtf8("\u2630"));
    corner->setToolTip("Kelvane menu");
    corner->setPopupMode(QToolButton::InstantPopup);
    corner->setMenu(frame.windowMenu());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(corner, 0, Qt::AlignTop | Qt::AlignRight);
    // The corner button and the context menu show the same QMenu, so this one connection serves
    // both. Close has its own handler from the frame's constructor and falls through to the
    // default here.
    connect(frame.windowMenu(), &QMenu::triggered, this, [this](QAction* action) {
        switch (action->data().toInt()) {
        case kViewLogCommand: OnViewLog(); break;
        case kViewOptionsCommand: OnViewOptions(); break;
        case kLicenseCommand: OnLicenseAgreement(); break;
        case kAboutCommand: OnAbout(); break;
        case kHelpTopicsCommand: OnHelpTopics(); break;
        default: break;
        }
    });
}

COrmundView::~COrmundView()
{
    // The wizard is a child of the view, and Qt would delete children only after the view's
    // members are gone. It was given the engine, the buffers and the services, so it has to go
    // first. If it is already gone, the pointer is null and nothing happens.
    delete wizard_.data();
}

CEventLog& COrmundView::log()
{
    // The log is made on first use, and the lock keeps two threads with a first line each from
    // making two. It covers only the creation: the reference is used after the lock is released,
    // and stays good because log_ is not replaced during the view's life.
    std::lock_guard guard(logLock_);
    if (!log_) {
        log_ = std::make_unique<CEventLog>([this](const std::string& text) {
            // Queued and not shown at once: Open below runs with logLock_ held, and a box opened
            // from inside it would run other events. One that called log() would lock the same
            // non-recursive mutex again and hang.
            post(this, [this, text] { services_.box(text, kIconWarning); });
        });
        log_->Open(kLogFileName, kLogMaximumSize, kLogKeptSize);
    }
    return *log_;
}

bool COrmundView::Attach(kv::com::ComPtr<IDispatch> control)
{
    return engine_.Attach(std::move(control));
}

void COrmundView::startWizard()
{
    newWizard();
    // Once the main window is shown and has its size: centred over it again, and focused.
    post(this, [this] {
        // The wizard may have been destroyed before this queued call runs; the QPointer then reads
        // null.
        if (!wizard_)
            return;
        kv::ui::placeWindow(*wizard_, &frame_);
        wizard_->activateWindow();
        wizard_->raise();
    });
}

void COrmundView::newWizard()
{
    wizard_ = new CWizard(*this, engine_, buffers_, services_, latency_, this);
    // The flag turns the child widget into a window of its own. Changing window flags hides a
    // widget, so show() has to come after it.
    wizard_->setWindowFlag(Qt::Dialog);
    kv::ui::placeWindow(*wizard_, &frame_);
    wizard_->show();
}

void COrmundView::setMainTitle(const QString& title)
{
    frame_.setWindowTitle(title);
}

void COrmundView::postStartUpdate()
{
    // Queued so that the caller, for instance a button handler of the wizard or of the status
    // dialog, can finish its event before the update opens its own windows.
    post(this, [this] { OnStartUpdate(); });
}

void COrmundView::postExit()
{
    post(this, [this] { OnExit(); });
}

void COrmundView::OnExit()
{
    // The driver is released before the window closes, because nothing later on this path does it.
    if (engine_.IsDriverLoaded())
        engine_.ClearDriverLoaded();
    frame_.close();
}

void COrmundView::setCloseEnabled(bool enabled)
{
    // closeEvent looks at this same action, so one switch governs both the menu item and the
    // window's own close button.
    frame_.closeAction()->setEnabled(enabled);
}

void COrmundView::OnStartUpdate()
{
    // The view keeps the dialog only through a QPointer. Its cancel request goes straight to the
    // engine; the dialog stays until OnUpdateDone deletes it.
    progress_ = new CProgressDlg(&frame_, [this] { engine_.OnCancelRequest(); });
    progress_->setTexts(engine_.GetCatalogNumber(), engine_.GetCurrentRevision(), engine_.GetDialogNewRevision(),
                        engine_.GetSerialNumber());
    // Cancel is offered in internal mode only.
    progress_->showCancel(services_.internalMode);
    kv::ui::placeWindow(*progress_, &frame_);
    progress_->show();
    setCloseEnabled(false);
    running_ = true;
    // Override cursors stack, so this one must be taken off exactly once: by the refusal branch
    // below, or by OnDone when the run completes. OnUpdateDone does not do it, since both paths
    // lead there.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The dialog is looked up again for each report, because it may be gone while the engine still
    // holds this callback.
    const bool started = engine_.Run([this](int percent, const std::string& text) {
        if (progress_)
            progress_->OnSetProgress(percent, text.c_str());
    });
    if (!started) {
        // No completion will come: judge the refusal as a failed update.
        QApplication::restoreOverrideCursor();
        // Called directly, not queued. The value 3 lies outside 4 to 7, so unless reidentifies(3)
        // holds, the engine's error text is shown before the status dialog.
        OnUpdateDone(3);  // kvNVS_ERR_FAILURE
    }
}

void COrmundView::OnProgressChanged(int percent, const std::string& text)
{
    // The values are captured by copy, since the control's call has returned by the time this
    // runs. The engine's getters are read on the GUI thread, and the started message goes out with
    // each progress event, not just the first.
    post(this, [this, percent, text] {
        if (diagnostics_)
            diagnostics_(engine_.GetCatalogNumber(), engine_.GetCurrentRevision(), engine_.GetNewRevision(),
                         engine_.GetRoute(), kDiagnosticsStarted);
        engine_.SetProgress(percent, text);
    });
}

void COrmundView::OnEventChanged(std::uint32_t eventCode, int status, const std::string& text)
{
    log().WriteEvent(eventCode, status, text.c_str());
}

void COrmundView::OnDone(std::int32_t result)
{
    post(this, [this, result] {
        // Takes off the wait cursor set in OnStartUpdate before OnUpdateDone can open boxes that
        // wait for the user.
        QApplication::restoreOverrideCursor();
        OnUpdateDone(result);
    });
}

void COrmundView::OnUpdateDone(std::int32_t result)
{
    running_ = false;
    // Copied before IdentifyDevice below asks the device again, so the closing diagnostic reports
    // the values as they stood when the update ended.
    const std::string catalog = engine_.GetCatalogNumber(), current = engine_.GetCurrentRevision(),
                      next = engine_.GetNewRevision(), route = engine_.GetRoute();
    CUpdateStatusDlg status(
        this, [this] { OnViewLog(); },
        [this] {
            // The start is only queued, so the two "N/A" values set next are in place before
            // OnStartUpdate reads them for the new progress dialog.
            postStartUpdate();
            engine_.SetCurrentRevision("N/A");
            engine_.SetSerialNumber("N/A");
        },
        [this] {
            // Help (57670) asks for the dialog's own context.
            if (services_.help)
                services_.help(0x20000u + 143u, {});
        },
        services_.internalMode);
    // The dialog refuses to close itself (its Cancel only asks), so it is destroyed here.
    delete progress_.data();
    // The window can be closed again from here on, although the identification and the status
    // dialog are still to come.
    setCloseEnabled(true);

    RunFacts facts;
    facts.result = result;
    facts.newRevision = engine_.GetNewRevision();
    facts.dialogNewRevision = engine_.GetDialogNewRevision();
    // For these results the device is asked again what it holds now. facts.device is filled only
    // when it answers; otherwise judgeUpdate has to decide without it.
    if (reidentifies(result)) {
        std::uint32_t validateStatus = 0;
        const int identified = engine_.IdentifyDevice(engine_.GetRoute(), buffers_.deviceInfo, buffers_.moreInfo,
                                                      validateStatus);
        frame_.activateWindow();
        frame_.raise();
        if (identified) {
            engine_.ValidateScript(buffers_.deviceInfo, validateStatus);
            Reidentified device;
            device.validateStatus = validateStatus;
            device.majorFault = buffers_.deviceInfo.entries[kMajorFaultEntry][0];
            device.currentRevision = buffers_.moreInfo.line(0);
            device.serialNumber = buffers_.moreInfo.line(1);
            device.catalogRevision = engine_.GetCatalogRevision();
            facts.device = device;
        } else if (!engine_.GetErrorText().empty()) {
            services_.box(engine_.GetErrorText(), kBoxOk);
        }
    } else if (result < 4 || result > 7) {
        // Results 4 to 7 get no box here. For the others a message id selects a prepared text, and
        // id 0 shows the engine's own error text.
        if (!engine_.GetErrorText().empty()) {
            if (engine_.GetMessageId() != 0)
                services_.warning(validationMessage(engine_.GetMessageId()));
            else
                services_.box(engine_.GetErrorText(), kIconWarning);
        }
    }
    const UpdateOutcome outcome = judgeUpdate(facts);
    status.setOutcome(outcome);
    // Sent before the modal dialog opens, so the report does not wait for the user to close it.
    if (diagnostics_)
        diagnostics_(catalog, current, next, route, outcome.diagnostics);
    // A repeat keeps the driver loaded and opens no wizard; the new update was posted by the
    // dialog's callback above. Any other answer drops the driver, so that the new wizard starts
    // without one.
    if (services_.dialogs->exec(status) == kRepeatResult)
        return;
    engine_.ClearDriverLoaded();
    newWizard();
}

void COrmundView::OnViewLog()
{
    const std::filesystem::path file = programDirectory() / kLogFileName;
    // Nothing logged yet (a fresh install): nothing is wrong, so nothing goes to the log.
    std::error_code ec;
    // This overload reports errors through `ec` instead of throwing. On an error it returns false,
    // so an unreadable path is answered like a missing log.
    if (!std::filesystem::exists(file, ec)) {
        services_.box(kNoLogYet, kIconInformation);
        return;
    }
    QFile text(QString::fromStdString(file.string()));
    if (!text.open(QIODevice::ReadOnly)) {
        // snprintf never writes past the buffer and ends the text with a null, so a very long path
        // only shortens the line.
        char line[1024];
        std::snprintf(line, sizeof line, "ERROR #9000: Could not launch event log viewer.\r\nFile: %s\r\nSystem Error: %s",
                      file.string().c_str(), text.errorString().toStdString().c_str());
        log().WriteEvent(0, 2, line);
        services_.warning(kLogViewerError);
        return;
    }
    // A read-only viewer of its own that the program does not wait for. It is a window of
    // its own, so that the modal Update Status (whose View Log opens it) does not block it;
    // it goes with the main window.
    auto* viewer = new QDialog(nullptr, Qt::Window);
    viewer->setObjectName("logviewer");
    // Nobody keeps a pointer to the viewer, so it deletes itself when closed.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // Without this an open viewer would count as a last window and keep the program running after
    // the main window has closed.
    viewer->setAttribute(Qt::WA_QuitOnClose, false);
    // The viewer is the context of the connection as well: if the user closes it first, the
    // connection goes with it and it is not deleted twice.
    connect(&frame_, &QObject::destroyed, viewer, [viewer] { delete viewer; });
    viewer->setWindowTitle(QString::fromStdString(std::string(kLogFileName) + " - " + file.parent_path().string()));
    auto* layout = new QVBoxLayout(viewer);
    auto* edit = new QPlainTextEdit(viewer);
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The file is read once, so lines logged later appear only in a newly opened viewer.
    edit->setPlainText(QString::fromUtf8(text.readAll()));
    edit->setMinimumSize(640, 400);
    layout->addWidget(edit);
    kv::ui::placeWindow(*viewer, &frame_);
    viewer->show();
    // At the newest lines, where the last update's story ends.
    edit->moveCursor(QTextCursor::End);
    // Comes after show(), because the scroll range depends on the size the viewer has been laid
    // out to.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    edit->setFocus();
}

void COrmundView::OnViewOptions()
{
    COptionsDlg dialog(latency_, &frame_);
    // Has to be set before exec, as the dialog reports a bad entry while it is open.
    dialog.rangeError = [this](const std::string& text) { services_.box(text, kIconWarning); };
    if (services_.dialogs->exec(dialog) != QDialog::Accepted)
        return;
    // The cast leaves 0 to 65535 unchanged. The value is kept here for the wizards made later and
    // in the settings for the next start.
    latency_ = static_cast<std::uint16_t>(dialog.latency());
    WriteProfileInt("Settings", "NetworkLatency", latency_);
}

void COrmundView::OnLicenseAgreement()
{
    CLicenseAgreementDlg dialog(programDirectory() / "LICENSE.TXT",
                                [this](const std::string& text) { services_.box(text, kIconWarning); }, &frame_);
    services_.dialogs->exec(dialog);
}

void COrmundView::OnAbout()
{
    CAboutDlg dialog(aboutVersionText(services_.internalMode), installedDrivers(services_.internalMode), &frame_);
    services_.dialogs->exec(dialog);
}

void COrmundView::OnHelpTopics()
{
    if (services_.help)
        services_.help(0, {});
}

void COrmundView::contextMenuEvent(QContextMenuEvent* event)
{
    frame_.windowMenu()->popup(event->globalPos());
}

namespace {

QFont bannerFont()
{
    // Measuring and painting both use this font, so the minimum size fits what is drawn. The size
    // is in pixels, to match the pixel offsets in paintEvent, and the serif hint steers the
    // substitute if the family is not installed.
    QFont font("Times New Roman");
    font.setPixelSize(50);
    font.setWeight(QFont::Black);
    font.setItalic(true);
    font.setStyleHint(QFont::Serif);
    return font;
}

QString bannerText()
{
    return QString::fromStdString(std::string(kAppTitle) + " " + productVersion());
}

}  // namespace

QSize COrmundView::minimumSizeHint() const
{
    // The whole banner with its shadow, and the menu button beside it.
    const QFontMetrics metrics(bannerFont());
    const QSize button = layout()->minimumSize();
    // 18 and 8 are the offsets of the shadow in paintEvent and must change with them; half the
    // widest character leaves room for the slant. With a text of 600, a maxWidth of 100 and a
    // button of 30 the width is 18 + 600 + 50 + 30 = 698.
    return {18 + metrics.horizontalAdvance(bannerText()) + metrics.maxWidth() / 2 + button.width(),
            std::max(8 + metrics.height(), button.height())};
}

void COrmundView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = rect();
    const double h = client.bottom() / 256.0;
    for (int i = 0; i < 256; ++i) {
        // Both edges are cut to whole pixels by the same formula, so each band starts where the
        // one before ended. With client.bottom() at 512, h is 2 and band 3 fills rows 6 and 7 with
        // blue 252. In a low window some bands have no height and draw nothing.
        const int top = static_cast<int>(i * h), bottom = static_cast<int>((i + 1) * h);
        painter.fillRect(QRect(0, top, client.right() + 1, bottom - top), QColor(0, 0, 255 - i));
    }
    const QFont font = bannerFont();
    painter.setFont(font);
    const int ascent = QFontMetrics(font).ascent();
    painter.setPen(Qt::black);
    // drawText takes the baseline, so the ascent is added to place the top of the text. The black
    // shadow goes first, 8 pixels to the right and down, and the white text covers it.
    painter.drawText(18, 8 + ascent, bannerText());
    painter.setPen(Qt::white);
    painter.drawText(10, ascent, bannerText());
}

}  // namespace kv::app::gui
