// Runs a call on the thread that owns an object and waits for it: the stand-in for
// calling through an interface marshalled to another thread, and for window messages
// that are sent rather than posted. A call made on the owning thread runs at once, so no
// caller deadlocks on itself.
#pragma once

#include "platform/com/ComTypes.h"

#include <functional>

namespace kv::threads {
class MessageLoop;
}

namespace kv::com {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;

    // The call's own result, or CO_E_OBJNOTCONNECTED when the owning thread no longer
    // runs calls.
    virtual HRESULT call(const std::function<HRESULT()>& f) = 0;
};

// The owning thread is the thread that runs a kv::threads::MessageLoop.
class LoopDispatcher final : public Dispatcher {
public:
    explicit LoopDispatcher(threads::MessageLoop& loop) : loop_(loop) {}
    HRESULT call(const std::function<HRESULT()>& f) override;

private:
    threads::MessageLoop& loop_;
};

}  // namespace kv::com
