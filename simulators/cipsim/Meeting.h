// A point that several devices must all reach before any of them answers: a test shows
// that requests to different devices were in progress at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv::cipsim {

class Meeting {
public:
    explicit Meeting(unsigned parties) : left_(parties) {}

    void arrive()
    {
        std::lock_guard lock(mutex_);
        if (left_ > 0 && --left_ == 0)
            met_.notify_all();
    }
    // True when every party has arrived, at the latest after `limit`.
    bool wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return met_.wait_for(lock, limit, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    unsigned left_;
};

}  // namespace kv::cipsim
