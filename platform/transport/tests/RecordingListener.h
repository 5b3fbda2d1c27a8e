// A listener that keeps what it is told, for tests to wait on.
#pragma once

#include "platform/transport/Channel.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace kv::transport::testing {

class RecordingListener : public ChannelListener {
public:
    // Runs for each message before it is recorded (to answer requests).
    std::function<void(const std::shared_ptr<Channel>&, const Message&)> onEach;

    void onMessage(const std::shared_ptr<Channel>& channel, const Message& message) override
    {
        if (onEach)
            onEach(channel, message);
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        changed_.notify_all();
    }
    void onChannelClosed(const std::shared_ptr<Channel>&) override
    {
        std::lock_guard lock(mutex_);
        ++closed_;
        changed_.notify_all();
    }

    // False when the safety time-out passed first.
    bool waitForMessages(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kSafety, [&] { return messages_.size() >= count; });
    }
    bool waitForClosed()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kSafety, [&] { return closed_ > 0; });
    }
    std::vector<Message> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int closedCount()
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    static constexpr std::chrono::seconds kSafety{20};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    int closed_ = 0;
};

}  // namespace kv::transport::testing
