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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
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
    // The call lives on the caller's stack: sending one allocates nothing.
    template <class F>
    std::invoke_result_t<F&> runOnLoop(F&& f)
    {
        if (isLoopThread())
            return f();
        CallOf<F> call(f);
        if (!enqueue(static_cast<Call*>(&call)) || !call.wait())
            throw std::future_error(std::future_errc::broken_promise);
        return call.result();
    }

    // Like runOnLoop, for work that needs the loop's exclusion but not its thread. While
    // the loop is idle (nothing queued, no timer due, no other call in its place), `f`
    // runs on the calling thread in the loop's place: the loop thread sleeps on and runs
    // nothing until `f` has returned, and isLoopThread() is true for the caller meanwhile.
    // That saves the two thread switches of a call handed over; `f` sees the caller's
    // thread-local state. Otherwise the call is handed over as by runOnLoop.
    template <class F>
    std::invoke_result_t<F&> runInLoopsPlace(F&& f)
    {
        if (isLoopThread())
            return f();
        if (!takePlace())
            return runOnLoop(f);
        const PlaceTaken place(*this);
        return f();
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
    // A call sent with runOnLoop. The loop runs it, or drops it when it finishes first,
    // and then wakes the caller; the caller sleeps on a futex meanwhile.
    class Call {
    public:
        // False when the loop dropped the call.
        bool wait();
        void run();
        void drop();

    protected:
        ~Call() = default;
        // Keeps the callable's result or exception.
        virtual void invoke() = 0;

    private:
        void complete(std::uint32_t state);
        std::atomic<std::uint32_t> state_{0};  // 0 waiting, 1 ran, 2 dropped
    };

    template <class F>
    class CallOf final : public Call {
    public:
        using Result = std::invoke_result_t<F&>;
        explicit CallOf(F& f) : f_(f) {}
        Result result()
        {
            if (error_)
                std::rethrow_exception(error_);
            if constexpr (!std::is_void_v<Result>)
                return std::move(*result_);
        }

    private:
        void invoke() override
        {
            try {
                if constexpr (std::is_void_v<Result>)
                    f_();
                else
                    result_.emplace(f_());
            } catch (...) {
                error_ = std::current_exception();
            }
        }
        F& f_;
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result_{};
        std::exception_ptr error_;
    };

    using Item = std::variant<Message, Task, Quit, Call*>;

    // Gives the loop its place back when a call run in it returns or throws.
    class PlaceTaken {
    public:
        explicit PlaceTaken(MessageLoop& loop) : loop_(loop) {}
        ~PlaceTaken() { loop_.returnPlace(); }
        PlaceTaken(const PlaceTaken&) = delete;
        PlaceTaken& operator=(const PlaceTaken&) = delete;

    private:
        MessageLoop& loop_;
    };

    bool enqueue(Item item);
    void finish(std::unique_lock<std::mutex>& lock);
    // The loop thread's wait for work; it counts as idle only while it waits.
    void waitIdle(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> until);
    bool placeTaken() const { return placeTaker_.load(std::memory_order_relaxed) != std::thread::id(); }
    bool takePlace();
    void returnPlace();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::map<std::uintptr_t, Timer> timers_;
    // Read without the lock: a caller asking whether it is on the loop thread never
    // waits for the loop to let go of its queue.
    std::atomic<std::thread::id> loopThread_;
    // The thread running a call in the loop's place, if any (runInLoopsPlace); meanwhile
    // the loop runs nothing. Changed under the lock.
    std::atomic<std::thread::id> placeTaker_;
    bool idle_ = false;          // the loop thread waits for work
    bool waitsForPlace_ = false; // the loop thread woke meanwhile and waits for its place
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
