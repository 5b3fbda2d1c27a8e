// WindowReceiver: the loader's messages on their way to the control's window. The document
// holds it, so it may outlive the window: once the window has gone (detach), messages are
// dropped. post() queues the message to the window's thread and never blocks.
#pragma once

#include "Diagnostics/viewer/document/ViewerDocument.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace kv::diagnostics::viewer {

class WindowReceiver final : public LoadReceiver, public std::enable_shared_from_this<WindowReceiver> {
public:
    using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    // Both on the window's thread: messages reach `handler` there until detach.
    void attach(QObject* window, Handler handler);
    void detach();

    void post(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void deliver(UINT message, WPARAM wParam, LPARAM lParam);

    std::mutex mutex_;
    QPointer<QObject> window_;
    Handler handler_;
};

}  // namespace kv::diagnostics::viewer
