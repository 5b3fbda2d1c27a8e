#include "Diagnostics/viewer/control/WindowReceiver.h"

#include <QMetaObject>
#include <QObject>

namespace kv::diagnostics::viewer {

void WindowReceiver::attach(QObject* window, Handler handler)
{
    std::lock_guard lock(mutex_);
    window_ = window;
    handler_ = std::move(handler);
}

void WindowReceiver::detach()
{
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    handler_ = nullptr;
}

void WindowReceiver::post(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Under the lock: detach (on the window's thread, before the window goes) waits, so
    // the window is alive while the message is queued to it.
    std::lock_guard lock(mutex_);
    if (!window_)
        return;
    QMetaObject::invokeMethod(
        window_.data(),
        [self = weak_from_this(), message, wParam, lParam] {
            if (auto receiver = self.lock())
                receiver->deliver(message, wParam, lParam);
        },
        Qt::QueuedConnection);
}

void WindowReceiver::deliver(UINT message, WPARAM wParam, LPARAM lParam)
{
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler)
        handler(message, wParam, lParam);
}

}  // namespace kv::diagnostics::viewer
