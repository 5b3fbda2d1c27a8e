#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kv::ui {

namespace {

// What a window manager's frame may add: a title bar above, borders around.
constexpr int kFrameSide = 8;
constexpr int kFrameTop = 32;

}  // namespace

void placeWindow(QWidget* window, const QWidget* owner)
{
    QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry().adjusted(kFrameSide, kFrameTop, -kFrameSide, -kFrameSide);
    // A content that asks for nothing still gets a window to be seen.
    const QSize wanted = window->sizeHint().expandedTo(window->minimumSizeHint()).expandedTo(QSize(200, 100));
    const QSize size = wanted.boundedTo(free.size());
    window->resize(size);
    const QPoint centre = owner && owner->isVisible() ? owner->frameGeometry().center() : free.center();
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(centre);
    const int x = std::clamp(placed.left(), free.left(), std::max(free.left(), free.right() + 1 - size.width()));
    const int y = std::clamp(placed.top(), free.top(), std::max(free.top(), free.bottom() + 1 - size.height()));
    window->move(x, y);
}

}  // namespace kv::ui
