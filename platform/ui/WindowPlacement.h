// Where a top-level window opens: wholly on the screen, at a size that shows its contents,
// centred on the window that owns it (or on the screen). Without a window manager nobody
// else places or maximises a window, so the program does it itself.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace kv::ui {

// The geometry of a window that wants `wanted` on a screen whose free area is `screen`: no
// larger than that area, centred on `owner` (an empty rectangle: on the area), and moved
// wholly into the area.
QRect centredGeometry(QSize wanted, const QRect& owner, const QRect& screen);

// Sizes the top-level `window` to show its contents (at least its size hint) and centres it
// on `owner`'s window when that is shown, else on the screen. Before or after showing.
void placeWindow(QWidget& window, const QWidget* owner);

// Shows `window` maximised: the window manager's maximised state where one runs, and in any
// case covering the free area of the screen.
void showMaximized(QWidget& window);

}  // namespace kv::ui
