#include "platform/ui/QtPromptService.h"

#include "platform/com/qt/QtDispatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <mutex>
#include <vector>

namespace kv::ui {

namespace {

constexpr UINT kTypeMask = 0x0F, kIconMask = 0xF0, kDefaultMask = 0xF00, kHelp = 0x4000;

struct Button {
    QMessageBox::StandardButton button;
    int id;
};

// The buttons of each box type, in the order the default-button bits count them.
const std::vector<Button>& buttonsOf(UINT type)
{
    using B = QMessageBox;
    static const std::vector<Button> rows[] = {
        {{B::Ok, 1}},
        {{B::Ok, 1}, {B::Cancel, 2}},
        {{B::Abort, 3}, {B::Retry, 4}, {B::Ignore, 5}},
        {{B::Yes, 6}, {B::No, 7}, {B::Cancel, 2}},
        {{B::Yes, 6}, {B::No, 7}},
        {{B::Retry, 4}, {B::Cancel, 2}},
    };
    return rows[type < std::size(rows) ? type : 0];
}

QMessageBox::Icon iconOf(UINT style)
{
    switch (style & kIconMask) {
    case 0x10:
        return QMessageBox::Critical;
    case 0x20:
        return QMessageBox::Question;
    case 0x30:
        return QMessageBox::Warning;
    case 0x40:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int showOnThisThread(const MessageBoxRequest& request)
{
    QMessageBox box(iconOf(request.style), QString::fromStdU16String(request.caption),
                    QString::fromStdU16String(request.text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    const std::vector<Button>& buttons = buttonsOf(request.style & kTypeMask);
    for (const Button& b : buttons)
        box.addButton(b.button);
    const std::size_t defaultIndex = (request.style & kDefaultMask) >> 8;
    box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0].button);
    if (request.style & kHelp) {
        QAbstractButton* help = box.addButton(QMessageBox::Help);
        QObject::connect(help, &QAbstractButton::clicked, [&request] {
            if (request.onHelp)
                request.onHelp(request.helpContext);
        });
    }
    for (;;) {
        box.exec();
        const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
        if (pressed == QMessageBox::Help)
            continue;  // help was shown; the box stays until another button
        for (const Button& b : buttons)
            if (b.button == pressed)
                return b.id;
        // Closed without a button: the answer of Escape, Cancel where the box has one.
        for (const Button& b : buttons)
            if (b.id == 2)
                return 2;
        return buttons.size() == 1 ? buttons[0].id : 0;
    }
}

}  // namespace

int QtPromptService::show(const MessageBoxRequest& request)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return 0;
    int answer = 0;
    if (FAILED(gui_->call([&] {
            answer = showOnThisThread(request);
            return S_OK;
        })))
        return 0;
    return answer;
}

int QtPromptService::exec(QDialog& dialog)
{
    return dialog.exec();
}

std::shared_ptr<PromptService> guiPromptService()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr)
        return nullptr;
    static std::mutex mutex;
    static std::shared_ptr<PromptService> service;
    {
        std::lock_guard lock(mutex);
        if (service)
            return service;
    }
    // The dispatcher belongs to the thread that makes it, so it is made on the GUI thread
    // (without the lock: the GUI thread may be asking at the same time). It lives as long
    // as the process, as the application's thread does.
    kv::com::QtDispatcher* gui = nullptr;
    const auto make = [&gui] { gui = new kv::com::QtDispatcher; };
    if (QThread::currentThread() == application->thread())
        make();
    else
        QMetaObject::invokeMethod(application, make, Qt::BlockingQueuedConnection);
    std::lock_guard lock(mutex);
    if (!service)
        service = std::make_shared<QtPromptService>(std::shared_ptr<kv::com::Dispatcher>(gui, [](auto*) {}));
    return service;
}

}  // namespace kv::ui
