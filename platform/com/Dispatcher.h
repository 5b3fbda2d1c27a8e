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
    enum class Affinity {
        loopThread,  // calls run on the loop thread
        // Calls need the loop's exclusion only: while the loop is idle they run on the
        // caller's thread in its place (MessageLoop::runInLoopsPlace). For loops whose
        // objects keep no state per thread (no widgets).
        exclusionOnly,
    };
    explicit LoopDispatcher(threads::MessageLoop& loop, Affinity affinity = Affinity::loopThread)
        : loop_(loop), affinity_(affinity)
    {
    }
    HRESULT call(const std::function<HRESULT()>& f) override;

private:
    threads::MessageLoop& loop_;
    Affinity affinity_;
};

}  // namespace kv::com
