/*
 * Checks on which thread a dispatcher runs a call. A call from another thread runs on the loop and
 * brings its HRESULT back, a nested call from the owning thread runs in place, and a finished loop
 * refuses the call.
 */
#include "platform/com/Dispatcher.h"
#include "platform/threads/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LoopDispatcher, CallFromAnotherThreadRunsOnTheLoopAndReturnsItsResult)
{
    kv::threads::MessageLoopThread owner;
    kv::com::LoopDispatcher dispatcher(owner.loop());
    bool ranOnLoop = false;
    EXPECT_EQ(dispatcher.call([&] {
                  ranOnLoop = owner.loop().isLoopThread();
                  return DISP_E_OVERFLOW;
              }),
              DISP_E_OVERFLOW);
    EXPECT_TRUE(ranOnLoop);
}

TEST(LoopDispatcher, CallFromTheOwningThreadRunsAtOnce)
{
    kv::threads::MessageLoopThread owner;
    kv::com::LoopDispatcher dispatcher(owner.loop());
    int depth = 0;
    // Moves to the owning thread first, so that the inner call starts there. Its S_FALSE passes
    // through both levels.
    const HRESULT hr = dispatcher.call([&] {
        ++depth;
        // The owner calling through its own dispatcher must not wait on itself.
        return dispatcher.call([&] {
            ++depth;
            return S_FALSE;
        });
    });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(depth, 2);
}

TEST(LoopDispatcher, FinishedLoopRefusesCalls)
{
    kv::threads::MessageLoop loop;
    std::thread owner([&] { loop.run({}); });
    loop.quit(0);
    // The loop must have ended before the call below, or the refusal would depend on timing.
    owner.join();
    kv::com::LoopDispatcher dispatcher(loop);
    bool ran = false;
    EXPECT_EQ(dispatcher.call([&] {
                  ran = true;
                  return S_OK;
              }),
              CO_E_OBJNOTCONNECTED);
    EXPECT_FALSE(ran);
}

}  // namespace
