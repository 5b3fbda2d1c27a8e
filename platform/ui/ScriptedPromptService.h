// The prompt service of tests: answers each box from a script and records it.
#pragma once

#include "platform/ui/PromptService.h"

#include <deque>
#include <mutex>
#include <vector>

namespace kv::ui {

class ScriptedPromptService : public PromptService {
public:
    // The answers, in order; once they are used up every box answers `fallback`.
    explicit ScriptedPromptService(std::deque<int> answers = {}, int fallback = 1)
        : answers_(std::move(answers)), fallback_(fallback)
    {
    }

    int show(const MessageBoxRequest& request) override
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(request);
        if (answers_.empty())
            return fallback_;
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    std::vector<MessageBoxRequest> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    const int fallback_;
    std::vector<MessageBoxRequest> shown_;
};

}  // namespace kv::ui
