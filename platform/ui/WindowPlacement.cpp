#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kv::ui {

namespace {

QScreen* screenOf(const QWidget& window, const QWidget* owner)
{
    if (owner && owner->window()->screen())
        return owner->window()->screen();
    if (window.screen())
        return window.screen();
    return QGuiApplication::primaryScreen();
}

}  // namespace

QRect centredGeometry(QSize wanted, const QRect& owner, const QRect& screen)
{
    const QSize size = wanted.boundedTo(screen.size());
    const QPoint centre = owner.isEmpty() ? screen.center() : owner.center();
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(centre);
    placed.moveLeft(std::clamp(placed.left(), screen.left(), screen.right() + 1 - size.width()));
    placed.moveTop(std::clamp(placed.top(), screen.top(), screen.bottom() + 1 - size.height()));
    return placed;
}

void placeWindow(QWidget& window, const QWidget* owner)
{
    const QScreen* screen = screenOf(window, owner);
    if (!screen)
        return;
    const QWidget* ownerWindow = owner ? owner->window() : nullptr;
    const QRect ownerRect = ownerWindow && ownerWindow->isVisible() ? ownerWindow->geometry() : QRect();
    // The window's frame, where a window manager has added one, stays on the screen too.
    const QRect frame = window.frameGeometry(), client = window.geometry();
    const QMargins strut(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
    const QRect area = screen->availableGeometry().marginsRemoved(strut);
    const QRect placed = centredGeometry(window.size().expandedTo(window.sizeHint()), ownerRect, area);
    window.resize(placed.size());
    window.move(placed.topLeft() - QPoint(strut.left(), strut.top()));
}

void showMaximized(QWidget& window)
{
    if (const QScreen* screen = screenOf(window, nullptr))
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
}

}  // namespace kv::ui
