// The dispatcher of a Qt program: the owning thread is the thread of a QObject (the GUI
// thread when made there), and a call from elsewhere is a blocking queued call into that
// thread's event loop.
#pragma once

#include "platform/com/Dispatcher.h"

#include <QObject>

namespace kv::com {

class QtDispatcher final : public Dispatcher {
public:
    // Owned by the thread that creates it, which runs a Qt event loop while others call;
    // destroyed on that thread.
    QtDispatcher();
    HRESULT call(const std::function<HRESULT()>& f) override;

private:
    QObject context_;
};

}  // namespace kv::com
