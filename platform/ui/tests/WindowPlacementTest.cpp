// Window placement: on the screen whatever the owner's place, centred on the owner or the
// screen, never larger than the screen; a window placed before it is shown keeps its
// contents' size.
#include "platform/ui/WindowPlacement.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace kv::ui {
namespace {

TEST(WindowPlacement, TheWindowLiesOnTheScreenCentredOnItsOwnerOrTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* what;
        QSize wanted;
        QRect owner;
        QRect placed;
    };
    const Case cases[] = {
        {"centred on the owner", {200, 100}, {100, 100, 600, 400}, {300, 250, 200, 100}},
        {"no owner: centred on the screen", {640, 360}, {}, {320, 332, 640, 360}},
        // A small owner in the screen's corner would put the window off the screen.
        {"owner in the corner", {643, 354}, {0, 0, 200, 100}, {0, 0, 643, 354}},
        {"owner off the bottom right", {400, 300}, {1200, 1000, 300, 200}, {880, 724, 400, 300}},
        {"larger than the screen", {2000, 1500}, {}, {0, 0, 1280, 1024}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centredGeometry(c.wanted, c.owner, screen), c.placed) << c.what;
    // A screen that does not start at the origin (a second monitor, a panel on the left).
    EXPECT_EQ(centredGeometry({300, 200}, {}, QRect(1280, 40, 1024, 728)), QRect(1642, 304, 300, 200));
    EXPECT_EQ(centredGeometry({300, 200}, {0, 0, 100, 100}, QRect(1280, 40, 1024, 728)), QRect(1280, 40, 300, 200));
}

TEST(WindowPlacement, AWindowGetsTheSizeOfItsContents)
{
    kv::testing::testApplication();
    QWidget owner;
    owner.setGeometry(0, 0, 200, 100);
    owner.show();
    QWidget window(&owner, Qt::Dialog);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QString(80, 'x'), &window));
    window.resize(10, 10);
    placeWindow(window, &owner);
    EXPECT_GE(window.width(), window.sizeHint().width());
    EXPECT_GE(window.height(), window.sizeHint().height());
    const QRect area = owner.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y();
}

}  // namespace
}  // namespace kv::ui
