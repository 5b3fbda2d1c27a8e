#include "platform/com/qt/QtDispatcher.h"

#include <QMetaObject>
#include <QThread>

namespace kv::com {

QtDispatcher::QtDispatcher() = default;

HRESULT QtDispatcher::call(const std::function<HRESULT()>& f)
{
    QThread* owner = context_.thread();
    if (QThread::currentThread() == owner)
        return f();
    // A blocking queued call into a thread that no longer runs would never return.
    if (!owner || owner->isFinished())
        return CO_E_OBJNOTCONNECTED;
    HRESULT result = E_UNEXPECTED;
    if (!QMetaObject::invokeMethod(&context_, [&] { result = f(); }, Qt::BlockingQueuedConnection))
        return CO_E_OBJNOTCONNECTED;
    return result;
}

}  // namespace kv::com
