// The Qt prompt service offscreen: the buttons, icon and default button of each style,
// the answer of the button pressed, and Help that keeps the box open.
#include "platform/ui/QtPromptService.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <functional>

namespace kv::ui {
namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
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
    return QtPromptService().show(request);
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

}  // namespace
}  // namespace kv::ui
