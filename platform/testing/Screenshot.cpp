/*
 * Shows a widget, waits until it is on the screen, saves its picture and then runs the layout
 * check on the same widget. The picture comes first, so it is there to look at when the check
 * fails.
 */
#include "platform/testing/Screenshot.h"

#include "platform/testing/LayoutFaults.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <filesystem>

namespace kv::testing {

void shoot(QWidget* widget, const std::string& name, Fit fit, const std::function<bool(const QWidget*)>& isControl)
{
    ASSERT_NE(widget, nullptr) << name;
    widget->window()->show();
    if (fit == Fit::Contents)
        widget->adjustSize();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget->window())) << name;
    // Handles events still pending after the exposure, so that picture and check see the settled
    // layout.
    QCoreApplication::processEvents();
    std::filesystem::create_directories(KV_SCREENSHOT_DIR);
    const std::string file = std::string(KV_SCREENSHOT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(file))) << file;
    const auto faults = layoutFaults(widget, isControl);
    EXPECT_TRUE(faults.empty()) << name << ": " << ::testing::PrintToString(faults);
}

}  // namespace kv::testing
