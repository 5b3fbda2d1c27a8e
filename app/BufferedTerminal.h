// A terminal whose output goes out on a writer thread of its own, at most once per
// interval: a line written again at the same place before the last one went out takes
// its place, so a run that reports every block costs one terminal write per interval
// rather than one per report, and a terminal that takes nothing for a while does not
// gather every report meanwhile. Over plain lines, where nothing is overwritten, every
// line is kept instead, and a writer waits while kMostPending are pending. What is
// written goes out in order; a key wait, flush and the destructor first write everything
// pending.
#pragma once

#include "app/Console.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::app {

class BufferedTerminal final : public Terminal {
public:
    // About what a reader of a progress line can follow.
    static constexpr std::chrono::milliseconds kInterval{25};
    static constexpr std::size_t kMostPending = 4096;
    enum class Lines { replacedAtTheirPlace, everyOneKept };

    explicit BufferedTerminal(std::unique_ptr<Terminal> inner, std::chrono::milliseconds interval = kInterval,
                              Lines lines = Lines::replacedAtTheirPlace);
    ~BufferedTerminal() override;
    BufferedTerminal(const BufferedTerminal&) = delete;
    BufferedTerminal& operator=(const BufferedTerminal&) = delete;

    void setTitle(const std::string& title) override;
    void write(int column, int row, const std::string& text, std::uint8_t colour) override;
    void clearRow(int row) override;
    void waitForKey() override;

    void flush() override;

private:
    struct Output {
        enum class Kind { title, text, clear } kind;
        int column = 0;
        int row = 0;
        std::string text;
        std::uint8_t colour = 0;
    };
    void queue(Output output);
    Output* replaceable(const Output& output);
    void send(const Output& output);
    void run();

    std::unique_ptr<Terminal> inner_;
    const std::chrono::milliseconds interval_;
    const Lines lines_;
    std::mutex mutex_;
    std::condition_variable work_;     // the writer: output, a flush or the end
    std::condition_variable written_;  // flush() and a full queue: the writer has caught up
    std::vector<Output> pending_;
    std::uint64_t queued_ = 0;   // outputs queued so far
    std::uint64_t sent_ = 0;     // outputs the inner terminal has had
    bool waiting_ = false;       // the writer waits for output
    bool flushWanted_ = false;
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace kv::app
