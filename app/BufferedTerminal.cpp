#include "app/BufferedTerminal.h"

#include <algorithm>

namespace kv::app {

BufferedTerminal::BufferedTerminal(std::unique_ptr<Terminal> inner, std::chrono::milliseconds interval, Lines lines)
    : inner_(std::move(inner)), interval_(interval), lines_(lines), writer_([this] { run(); })
{
}

BufferedTerminal::~BufferedTerminal()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    writer_.join();
}

void BufferedTerminal::setTitle(const std::string& title) { queue({Output::Kind::title, 0, 0, title, 0}); }

void BufferedTerminal::write(int column, int row, const std::string& text, std::uint8_t colour)
{
    queue({Output::Kind::text, column, row, text, colour});
}

void BufferedTerminal::clearRow(int row) { queue({Output::Kind::clear, 0, row, {}, 0}); }

void BufferedTerminal::waitForKey()
{
    flush();
    inner_->waitForKey();
}

void BufferedTerminal::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    if (sent_ >= target)
        return;
    flushWanted_ = true;
    work_.notify_one();
    written_.wait(lock, [&] { return sent_ >= target; });
}

void BufferedTerminal::queue(Output output)
{
    bool wake;
    {
        std::unique_lock lock(mutex_);
        if (pending_.size() >= kMostPending) {
            flushWanted_ = true;
            work_.notify_one();
            written_.wait(lock, [&] { return pending_.size() < kMostPending; });
        }
        if (Output* pending = replaceable(output))
            *pending = std::move(output);
        else
            pending_.push_back(std::move(output));
        ++queued_;
        wake = waiting_;
    }
    if (wake)
        work_.notify_one();
}

BufferedTerminal::Output* BufferedTerminal::replaceable(const Output& output)
{
    // Only a line that covers a pending one at its place, with nothing after it on that
    // row, replaces it: what the screen shows afterwards is the same, as each write places
    // itself. So the progress lines of several jobs keep one pending line each, also while
    // the terminal takes nothing.
    constexpr std::size_t kLooked = 64;
    if (lines_ == Lines::everyOneKept || output.kind != Output::Kind::text || output.text.find('\n') != std::string::npos)
        return nullptr;
    const std::size_t looked = std::min(pending_.size(), kLooked);
    for (auto it = pending_.rbegin(); it != pending_.rbegin() + static_cast<std::ptrdiff_t>(looked); ++it) {
        if (it->kind == Output::Kind::title || (it->row != output.row && it->text.find('\n') == std::string::npos))
            continue;
        if (it->kind == Output::Kind::text && it->row == output.row && it->column == output.column &&
            it->text.find('\n') == std::string::npos && output.text.size() >= it->text.size())
            return &*it;
        return nullptr;  // the row changed meanwhile
    }
    return nullptr;
}

void BufferedTerminal::send(const Output& output)
{
    switch (output.kind) {
    case Output::Kind::title:
        inner_->setTitle(output.text);
        break;
    case Output::Kind::text:
        inner_->write(output.column, output.row, output.text, output.colour);
        break;
    case Output::Kind::clear:
        inner_->clearRow(output.row);
        break;
    }
}

void BufferedTerminal::run()
{
    std::unique_lock lock(mutex_);
    std::vector<Output> batch;
    for (;;) {
        waiting_ = true;
        work_.wait(lock, [&] { return stop_ || !pending_.empty(); });
        waiting_ = false;
        if (pending_.empty())
            return;  // stopped with everything out
        batch.swap(pending_);
        const std::uint64_t upTo = queued_;
        flushWanted_ = false;
        lock.unlock();
        for (const Output& output : batch)
            send(output);
        batch.clear();
        lock.lock();
        sent_ = upTo;
        written_.notify_all();
        // Lets the next lines gather; a flush or the end cuts this short.
        work_.wait_for(lock, interval_, [&] { return stop_ || flushWanted_; });
    }
}

}  // namespace kv::app
