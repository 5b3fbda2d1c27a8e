/*
 * Exercises a message loop from outside and from its own thread: posted messages and tasks,
 * timers, and calls that block until the loop has run them or the caller has run them in its
 * place. Messages and tasks share one queue, so logs compared as whole lists prove the order.
 * Timer cases count ticks under a mutex and use a second timer as a clock, so that "no more ticks"
 * is judged after a known number of other ticks. Once a loop has quit, posting reports false and
 * blocking calls throw std::future_error instead of hanging.
 */
#include "platform/threads/MessageLoop.h"

#include "platform/threads/Event.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::threads {
namespace {

using namespace std::chrono_literals;
constexpr auto kSafety = 10s;

TEST(MessageLoop, HandlesPostsInOrderAndStopsAtQuit)
{
    MessageLoop loop;
    std::vector<std::string> log;
    std::jthread poster([&] {
        for (std::uint32_t i = 0; i < 100; ++i) {
            loop.post(0x400 + i, i, -std::intptr_t(i));
            // The task copies i, because it may run after the loop variable has moved on; log can
            // be a reference, as it outlives the run.
            loop.post([&log, i] { log.push_back("task " + std::to_string(i)); });
        }
        loop.quit(7);
        // Queued behind the quit, so it must leave no entry in the log.
        loop.post(0x999);
    });
    // The loop runs on the test thread, which therefore does all the writing to log, and no lock
    // is needed. For i = 3 the entries are "msg 3 3 -3" and then "task 3".
    const int code = loop.run([&](const Message& m) {
        log.push_back("msg " + std::to_string(m.id - 0x400) + " " + std::to_string(m.wParam) + " "
                      + std::to_string(m.lParam));
    });
    poster.join();

    EXPECT_EQ(code, 7);
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back("msg " + std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(-i));
        expected.push_back("task " + std::to_string(i));
    }
    EXPECT_EQ(log, expected);
    // After run() has returned, each way of giving the loop work reports failure.
    EXPECT_FALSE(loop.post(0x400));
    EXPECT_FALSE(loop.quit(0));
    EXPECT_FALSE(loop.setTimer(1, 10ms, true));
}

// Counts timer ticks per timer id on a loop thread; the test waits on the count.
class TimerLoop : public ::testing::Test {
protected:
    TimerLoop()
        : thread_([this](const Message& m) {
              std::lock_guard lock(mutex_);
              if (m.id == kTimerMessage)
                  ++ticks_[m.wParam];
              // The count and the hook share one locked section, so a waiter that sees a tick
              // counted also sees what the hook did for it.
              if (onTick)
                  onTick(m.wParam);
              changed_.notify_all();
          })
    {
    }

    bool waitForTicks(std::uintptr_t id, int count)
    {
        std::unique_lock lock(mutex_);
        // Looking up an id that has not ticked creates it with count 0, so waiting may start
        // before the first tick. False means that kSafety ran out.
        return changed_.wait_for(lock, kSafety, [&] { return ticks_[id] >= count; });
    }

    int ticks(std::uintptr_t id)
    {
        std::lock_guard lock(mutex_);
        return ticks_[id];
    }

    MessageLoop& loop() { return thread_.loop(); }

    // Id of the timer that serves as a clock: its ticks show that enough time has passed for
    // another timer to have fired.
    static constexpr std::uintptr_t kClock = 100;
    // A hook must not call ticks() or waitForTicks(): they take the same mutex, which is not
    // recursive.
    std::function<void(std::uintptr_t)> onTick;  // runs on the loop thread under the lock

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uintptr_t, int> ticks_;
    // Declared last so that the mutex, condition, map and hook exist before the thread can deliver
    // a message, and so that it is destroyed before them.
    MessageLoopThread thread_;
};

TEST_F(TimerLoop, OneShotFiresOncePeriodicRepeats)
{
    ASSERT_TRUE(loop().setTimer(1, 10ms, false));
    ASSERT_TRUE(loop().setTimer(kClock, 10ms, true));
    ASSERT_TRUE(waitForTicks(kClock, 5));
    EXPECT_EQ(ticks(1), 1);
    EXPECT_FALSE(loop().killTimer(1)) << "a one-shot timer is gone after its tick";
}

TEST_F(TimerLoop, KilledTimerTicksNoMore)
{
    // Installed before a timer is started, so no tick can be calling the hook while it is
    // assigned. The timer is then killed from within its own first tick.
    onTick = [this](std::uintptr_t id) {
        if (id == 1) {
            EXPECT_TRUE(loop().killTimer(1));
        }
    };
    ASSERT_TRUE(loop().setTimer(1, 10ms, true));
    ASSERT_TRUE(waitForTicks(1, 1));
    // Started only after the kill, so five clock ticks cover about 50 ms in which a surviving 10
    // ms timer would have ticked again.
    ASSERT_TRUE(loop().setTimer(kClock, 10ms, true));
    ASSERT_TRUE(waitForTicks(kClock, 5));
    EXPECT_EQ(ticks(1), 1);
}

// Each row restarts a running 10 ms timer with a long interval, which must not tick
// while the 10 ms clock ticks five times (a 32-bit or overflowing interval would).
class LongTimer : public TimerLoop, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(LongTimer, DoesNotFireEarly)
{
    ASSERT_TRUE(loop().setTimer(1, 10ms, true));
    ASSERT_TRUE(loop().setTimer(1, GetParam(), true));
    ASSERT_TRUE(loop().setTimer(kClock, 10ms, true));
    ASSERT_TRUE(waitForTicks(kClock, 5));
    EXPECT_EQ(ticks(1), 0);
    // True shows that the long timer was still pending, not lost when it replaced the short one.
    EXPECT_TRUE(loop().killTimer(1));
}

// The second value is 4294967301 ms, which would become 5 ms if cut to 32 bits. The last one
// overflows if it is simply added to the current time.
INSTANTIATE_TEST_SUITE_P(Intervals, LongTimer,
                         ::testing::Values(std::chrono::milliseconds(3600'000),
                                           std::chrono::milliseconds((1LL << 32) + 5),
                                           std::chrono::milliseconds::max()));

TEST(RunOnLoop, RunsOnTheLoopThreadAndReturnsItsResult)
{
    MessageLoopThread thread;
    MessageLoop& loop = thread.loop();

    EXPECT_FALSE(loop.isLoopThread());
    EXPECT_EQ(loop.runOnLoop([&] { return loop.isLoopThread() ? 42 : -1; }), 42);
    // An exception thrown by the call reaches the waiting caller with its type kept.
    EXPECT_THROW(loop.runOnLoop([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
}

TEST(RunOnLoop, CalledOnTheLoopThreadRunsAtOnce)
{
    MessageLoopThread thread;
    MessageLoop& loop = thread.loop();
    // A nested blocking call from the loop thread would wait on itself if it were queued.
    const int result = loop.runOnLoop([&] { return loop.runOnLoop([] { return 5; }) + 1; });
    EXPECT_EQ(result, 6);
}

TEST(RunOnLoop, FailsInsteadOfBlockingWhenTheLoopEnds)
{
    MessageLoopThread thread;
    MessageLoop& loop = thread.loop();
    ASSERT_TRUE(loop.quit(3));
    // The loop thread may or may not have ended by now; in both cases the call must fail rather
    // than wait. After join() below, the loop has certainly ended.
    EXPECT_THROW(loop.runOnLoop([] { return 1; }), std::future_error);
    EXPECT_EQ(thread.join(), 3);
    EXPECT_THROW(loop.runOnLoop([] { return 1; }), std::future_error);
}

// A loop on a thread of its own, with that thread's id. A call that finds the loop busy
// (still on its way back to sleep) is handed over, so the cases ask until one runs in
// the loop's place.
class IdleLoop : public ::testing::Test {
protected:
    IdleLoop() { loopId_ = loop().runOnLoop([] { return std::this_thread::get_id(); }); }
    MessageLoop& loop() { return thread_.loop(); }

    MessageLoopThread thread_;
    std::thread::id loopId_;
};

TEST_F(IdleLoop, CallRunsOnTheCallersThreadAsTheLoopAndNestedCallsRunAtOnce)
{
    std::thread::id ranOn;
    // A call that was handed over returns the loop thread's id, so the loop repeats until the
    // caller's own id comes back, at most 1000 times.
    for (int attempt = 0; attempt < 1000 && ranOn != std::this_thread::get_id(); ++attempt)
        ranOn = loop().runInLoopsPlace([] { return std::this_thread::get_id(); });
    ASSERT_EQ(ranOn, std::this_thread::get_id());

    EXPECT_FALSE(loop().isLoopThread());
    // These checks hold whether the call runs here or is handed over, since isLoopThread() is true
    // inside it either way. The nested calls give 5 + 1 = 6.
    const int nested = loop().runInLoopsPlace([&] {
        EXPECT_TRUE(loop().isLoopThread());
        return loop().runOnLoop([] { return 5; }) + loop().runInLoopsPlace([] { return 1; });
    });
    EXPECT_EQ(nested, 6);
    EXPECT_FALSE(loop().isLoopThread()) << "the place is given back";
    EXPECT_THROW(loop().runInLoopsPlace([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
    EXPECT_FALSE(loop().isLoopThread()) << "the place is given back after an exception";
    EXPECT_EQ(loop().runOnLoop([] { return std::this_thread::get_id(); }), loopId_) << "the loop runs again";
}

// What others ask of the loop while a call runs in its place waits for that call, and
// then runs on the loop thread in the order it was asked.
TEST_F(IdleLoop, WorkArrivingMeanwhileRunsAfterTheCallInOrder)
{
    std::mutex mutex;
    std::vector<std::string> log;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    };
    std::atomic<bool> inside{false};
    std::jthread other;
    Event othersQueued(Event::Reset::Manual);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const bool inPlace = loop().runInLoopsPlace([&] {
            // Handed over to the loop thread, so this attempt does not test the in-place case;
            // false asks for another.
            if (!loop().isLoopThread() || std::this_thread::get_id() == loopId_)
                return false;
            inside = true;
            other = std::jthread([&] {
                loop().post([&] { note(inside ? "post while inside" : "post"); });
                // Signalled after the post, so "post" is in the queue before the in-place call can
                // end.
                othersQueued.set();
                loop().runInLoopsPlace([&] { note(inside ? "call while inside" : "call"); });
                // Comes after the blocking call has returned, so the quit cannot overtake it.
                loop().quit(9);
            });
            // Waits for the event and not for the thread itself: the thread's own
            // runInLoopsPlace() waits for this call to end, so joining it here would deadlock.
            EXPECT_TRUE(othersQueued.wait(kSafety));
            note("in place");
            // Cleared as the last step, so an entry without "while inside" proves that its work
            // ran after this call.
            inside = false;
            return true;
        });
        if (inPlace)
            break;
    }
    ASSERT_TRUE(other.joinable()) << "no call found the loop idle";
    other.join();
    EXPECT_EQ(thread_.join(), 9);
    EXPECT_EQ(log, (std::vector<std::string>{"in place", "post", "call"}));
}

TEST(RunInLoopsPlace, ComesAfterWhatWasQueuedAndFailsWhenTheLoopEnded)
{
    MessageLoopThread thread;
    MessageLoop& loop = thread.loop();
    std::vector<int> log;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 20; ++i)
            loop.post([&log, i] { log.push_back(i); });
        // Runs on either thread, but only after the 20 tasks of its round. It blocks until done,
        // so after the last round all 50 * 21 = 1050 entries are in the log and can be read
        // without a lock.
        loop.runInLoopsPlace([&log] { log.push_back(-1); });
    }
    std::vector<int> expected;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 20; ++i)
            expected.push_back(i);
        expected.push_back(-1);
    }
    EXPECT_EQ(log, expected);
    ASSERT_TRUE(loop.quit(3));
    EXPECT_EQ(thread.join(), 3);
    EXPECT_THROW(loop.runInLoopsPlace([] { return 1; }), std::future_error);
}

}  // namespace
}  // namespace kv::threads
