/*
 * Keeps each job's current device consistent between its worker and the engine's event threads,
 * and keeps the jobs themselves in an order that decides which device starts first.
 */
#include "app/ConsoleJob.h"

#include <algorithm>

namespace kv::app {

CConsoleJob::CConsoleJob(LogLine log, ConsoleLine consoleError)
    : log_(std::move(log)), consoleError_(std::move(consoleError))
{
}

CConsoleJob::~CConsoleJob()
{
    // The engine releases the control, which may still hold the context's engine.
    context.reset();
    // Released here because log_ and consoleError_, declared later, would otherwise be destroyed
    // before the engine that reports through this host.
    engine.reset();
}

void CConsoleJob::SetDevice(const DeviceEntry& device)
{
    std::lock_guard guard(lock);
    current = device;
    // No percentage equals -1, so the new device's first one is broadcast even if it repeats the
    // last device's.
    lastBroadcast = -1;
}

void CConsoleJob::logEvent(std::uint32_t code, int status, const std::string& text)
{
    int number;
    {
        // The lock covers just the copy and is not held while the log is written.
        std::lock_guard guard(lock);
        number = current.deviceNumber;
    }
    log_(code, status, text, name_, number);
}

void JobMap::set(int handle, std::unique_ptr<CConsoleJob> job)
{
    auto& bucket = buckets_[bucketOf(handle)];
    std::erase_if(bucket, [&](const Item& item) { return item.handle == handle; });
    // Handles 1 to 3 share bucket 0 and enumerate as 3, 2, 1; handle 16 falls in bucket 1 and
    // follows them.
    bucket.push_back({handle, std::move(job)});
}

CConsoleJob* JobMap::find(int handle) const
{
    for (const Item& item : buckets_[bucketOf(handle)])
        if (item.handle == handle)
            return item.job.get();
    return nullptr;
}

std::vector<CConsoleJob*> JobMap::jobs() const
{
    std::vector<CConsoleJob*> out;
    for (const auto& bucket : buckets_)
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
            out.push_back(it->job.get());
    return out;
}

std::vector<int> JobMap::handles() const
{
    std::vector<int> out;
    for (const auto& bucket : buckets_)
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
            out.push_back(it->handle);
    return out;
}

std::size_t JobMap::size() const
{
    std::size_t n = 0;
    for (const auto& bucket : buckets_)
        n += bucket.size();
    return n;
}

void JobMap::clear()
{
    for (auto& bucket : buckets_)
        bucket.clear();
}

}  // namespace kv::app
