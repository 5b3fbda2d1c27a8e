// Driving a driver's dialogs in tests: an offscreen application, a dialog host that runs
// each dialog on the test's GUI thread and lets the test work it once it is shown, and a
// click on a control by its id.
#pragma once

#include "drivers/common/DialogHost.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>

namespace kv::drivers::testing {

inline QApplication& offscreenApplication() { return kv::testing::testApplication(); }

using DriveDialog = std::function<void(QDialog&)>;

// Once a modal dialog is shown, checks that it is dialog `id` and lets `drive` work it (no
// drive: cancels it). Another dialog, or none, fails the test. `caption` receives the
// dialog's title when given.
inline void driveWhenShown(std::string id, DriveDialog drive, std::string* caption = nullptr)
{
    QTimer::singleShot(0, [id = std::move(id), drive = std::move(drive), caption] {
        auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!shown || shown->objectName().toStdString() != id) {
            ADD_FAILURE() << "dialog " << id << " is not shown";
            if (shown)
                shown->reject();
            return;
        }
        if (caption)
            *caption = shown->windowTitle().toStdString();
        if (drive)
            drive(*shown);
        else
            shown->reject();
    });
}

// Runs each dialog here, on the test's GUI thread, and lets `drive` work it once shown.
class OffscreenDialogHost final : public DialogHost {
public:
    explicit OffscreenDialogHost(DriveDialog drive) : drive_(std::move(drive))
    {
        offscreenApplication();
        setDialogHost(this);
    }
    ~OffscreenDialogHost() override { setDialogHost(nullptr); }
    int run(std::string_view dialog, const std::function<int()>& show) override
    {
        driveWhenShown(std::string(dialog), drive_, &caption);
        return show();
    }
    std::string caption;  // of the last dialog shown

private:
    DriveDialog drive_;
};

inline void click(QDialog& dialog, const char* id)
{
    auto* button = dialog.findChild<QAbstractButton*>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

}  // namespace kv::drivers::testing
