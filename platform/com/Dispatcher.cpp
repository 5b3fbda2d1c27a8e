#include "platform/com/Dispatcher.h"

#include "platform/threads/MessageLoop.h"

namespace kv::com {

HRESULT LoopDispatcher::call(const std::function<HRESULT()>& f)
{
    try {
        const auto run = [&f] { return f(); };
        if (affinity_ == Affinity::exclusionOnly)
            return loop_.runInLoopsPlace(run);
        return loop_.runOnLoop(run);
    } catch (const std::future_error&) {
        // The loop finished before it ran the call.
        return CO_E_OBJNOTCONNECTED;
    }
}

}  // namespace kv::com
