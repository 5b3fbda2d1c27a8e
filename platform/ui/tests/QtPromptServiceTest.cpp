// The Qt prompt service offscreen: the buttons, icon and default button of each style,
// the answer of the button pressed, and Help that keeps the box open.
#include "platform/ui/QtPromptService.h"
#include "platform/testing/TestApplication.h"

#include "platform/com/qt/QtDispatcher.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <thread>

namespace kv::ui {
namespace {

void ensureApplication() { kv::testing::testApplication(); }

// The service of the test's (GUI) thread.
QtPromptService guiService()
{
    static const auto gui = std::make_shared<kv::com::QtDispatcher>();
    return QtPromptService(gui);
}

// Runs `act` on each box as soon as it is shown, until it returns false.
int showAndAnswer(const MessageBoxRequest& request, std::function<bool(QMessageBox&)> act)
{
    std::function<void()> poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || act(*box))
            QTimer::singleShot(0, poll);
    };
    QTimer::singleShot(0, poll);
    return guiService().show(request);
}

TEST(QtPromptService, AnswersTheButtonPressed)
{
    ensureApplication();
    const struct {
        UINT style;
        std::vector<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton press;
        int answer;
    } rows[] = {
        {0x00, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, 1},
        {0x31, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Cancel, 2},
        {0x112, {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, QMessageBox::Retry,
         QMessageBox::Critical, QMessageBox::Ignore, 5},
        {0x223, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, QMessageBox::Cancel, QMessageBox::Question,
         QMessageBox::Yes, 6},
        {0x44, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes, QMessageBox::Information, QMessageBox::No, 7},
        {0x105, {QMessageBox::Retry, QMessageBox::Cancel}, QMessageBox::Cancel, QMessageBox::NoIcon,
         QMessageBox::Retry, 4},
    };
    for (const auto& row : rows) {
        MessageBoxRequest request;
        request.text = u"Text";
        request.caption = u"Caption";
        request.style = row.style;
        const int answer = showAndAnswer(request, [&](QMessageBox& box) {
            EXPECT_EQ(box.text(), "Text");
            EXPECT_EQ(box.windowTitle(), "Caption");
            EXPECT_EQ(box.icon(), row.icon) << row.style;
            EXPECT_EQ(box.buttons().size(), static_cast<qsizetype>(row.buttons.size())) << row.style;
            for (auto b : row.buttons)
                EXPECT_NE(box.button(b), nullptr) << row.style;
            EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(row.defaultButton)) << row.style;
            box.button(row.press)->click();
            return false;
        });
        EXPECT_EQ(answer, row.answer) << row.style;
    }
}

TEST(QtPromptService, HelpShowsHelpAndKeepsTheBoxOpen)
{
    ensureApplication();
    std::vector<DWORD> helped;
    MessageBoxRequest request;
    request.style = 0x4030;
    request.helpContext = 0x3012C;
    request.onHelp = [&](DWORD context) { helped.push_back(context); };
    int shown = 0;
    const int answer = showAndAnswer(request, [&](QMessageBox& box) {
        const bool first = ++shown == 1;
        box.button(first ? QMessageBox::Help : QMessageBox::Ok)->click();
        return first;  // the same box again after Help
    });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(helped, std::vector<DWORD>{0x3012C});
}

// A box asked from a worker thread is made and answered on the GUI thread while the worker
// waits; the GUI thread only runs its event loop.
TEST(QtPromptService, BoxFromAWorkerThreadIsShownOnTheGuiThread)
{
    ensureApplication();
    QThread* boxThread = nullptr;
    std::function<void()> poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return QTimer::singleShot(0, poll);
        boxThread = box->thread();
        box->button(QMessageBox::Cancel)->click();
    };
    QTimer::singleShot(0, poll);

    QEventLoop loop;
    int answer = -1;
    std::thread worker([&] {
        MessageBoxRequest request;
        request.text = u"From the run";
        request.style = 0x31;
        // The process's own service, first asked for from this thread.
        answer = guiPromptService()->show(request);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);  // safety net only
    loop.exec();
    worker.join();
    EXPECT_EQ(boxThread, QApplication::instance()->thread());
    EXPECT_EQ(answer, 2);
}

}  // namespace
}  // namespace kv::ui
