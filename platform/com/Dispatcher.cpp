#include "platform/com/Dispatcher.h"

#include "platform/threads/MessageLoop.h"

namespace kv::com {

HRESULT LoopDispatcher::call(const std::function<HRESULT()>& f)
{
    try {
        return loop_.runOnLoop([&f] { return f(); });
    } catch (const std::future_error&) {
        // The loop finished before it ran the call.
        return CO_E_OBJNOTCONNECTED;
    }
}

}  // namespace kv::com
