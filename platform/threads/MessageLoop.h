// A thread's message queue and loop, standing in for thread messages (PostThreadMessage,
// GetMessage, PostQuitMessage) and thread timers (SetTimer, KillTimer). The loop runs on
// the thread that calls run(); MessageLoopThread gives it a thread of its own.
//
// Posted messages and tasks are handled in the order they were posted, and the quit
// request in its place among them. Timers fire on the loop thread when no posted item is
// waiting, at most once per expiry: a periodic timer that fell behind skips the ticks it
// missed. Once run() has returned the loop is finished: posts fail and what was still
// queued is dropped.
#pragma once

#include "platform/threads/Deadline.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

namespace kv::threads {

struct Message {
    std::uint32_t id = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The message that a timer delivers, with the timer's id as wParam (WM_TIMER's value).
inline constexpr std::uint32_t kTimerMessage = 0x0113;

// The shortest timer interval (USER_TIMER_MINIMUM), so a periodic timer cannot spin.
inline constexpr std::chrono::milliseconds kMinimumTimerInterval{10};

class MessageLoop {
public:
    using Handler = std::function<void(const Message&)>;
    using Task = std::function<void()>;

    MessageLoop() = default;
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Runs the loop on the calling thread until the quit request is reached; returns its
    // code. Messages and timer ticks go to `handler`; tasks run by themselves.
    int run(const Handler& handler);

    // False when the loop has finished.
    bool post(std::uint32_t id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    bool post(Task task);
    bool quit(int code);

    // Starts or restarts timer `id`; its first tick comes `interval` from now. Intervals
    // below kMinimumTimerInterval count as that, as with SetTimer. False when the loop
    // has finished.
    bool setTimer(std::uintptr_t id, std::chrono::milliseconds interval, bool periodic);
    // False when no such timer was running.
    bool killTimer(std::uintptr_t id);

    bool isLoopThread() const;

    // Runs `f` on the loop thread and returns its result (or rethrows its exception),
    // blocking the caller meanwhile. On the loop thread itself it runs at once. Throws
    // std::future_error (broken_promise) when the loop finishes before running it.
    template <class F>
    std::invoke_result_t<F&> runOnLoop(F&& f)
    {
        if (isLoopThread())
            return f();
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::forward<F>(f));
        auto result = task->get_future();
        // Only the queue holds the task now: dropping it unrun breaks the promise.
        post(Task([task = std::move(task)] { (*task)(); }));
        awaitBriefly([&result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    }

    // Calls sent to the loop come in quick succession during a run (a progress report per
    // block) and are answered within microseconds: the caller, and the loop after a call,
    // stay awake that long before they sleep, which saves waking a sleeping thread twice
    // per call. Messages and timer ticks do not keep the loop awake.
    static constexpr std::chrono::microseconds kAwakeWait{100};
    template <class Ready>
    static void awaitBriefly(Ready ready)
    {
        const auto until = Clock::now() + kAwakeWait;
        while (!ready() && Clock::now() < until)
            std::this_thread::yield();
    }

private:
    struct Quit {
        int code;
    };
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval;
        bool periodic;
    };
    using Item = std::variant<Message, Task, Quit>;

    bool enqueue(Item item);
    void finish(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::map<std::uintptr_t, Timer> timers_;
    std::thread::id loopThread_;
    bool finished_ = false;
};

// A message loop on a thread of its own. The destructor asks the loop to quit (code 0)
// and joins the thread.
class MessageLoopThread {
public:
    explicit MessageLoopThread(MessageLoop::Handler handler = {});
    ~MessageLoopThread();
    MessageLoopThread(const MessageLoopThread&) = delete;
    MessageLoopThread& operator=(const MessageLoopThread&) = delete;

    MessageLoop& loop() { return loop_; }

    // Waits for the loop to end (after someone's quit) and returns its code.
    int join();

private:
    MessageLoop loop_;
    int exitCode_ = 0;
    std::thread thread_;
};

}  // namespace kv::threads
