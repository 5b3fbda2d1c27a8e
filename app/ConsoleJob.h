// The console jobs of console mode: CConsoleJob (one control, engine, done event and
// device list each), JobMap with its enumeration order, and the data of the device a
// worker is updating.
#pragma once

#include "app/BatchScript.h"
#include "app/Catalog.h"
#include "app/UpdateEngine.h"

#include "platform/threads/Event.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::app {

// CConsoleDeviceContext: the buffers and search results of the device being updated.
struct ConsoleDeviceContext {
    AddressPathList paths;
    DeviceInfoList deviceInfo;
    MoreInfoList moreInfo;
    RevisionEntry revision;
    std::filesystem::path searchFolder;
    std::uint32_t validateStatus = 0;
    std::int16_t networkLatency = 10;  // seconds
};

class CConsoleJob final : public EngineHost {
public:
    // Log lines of the job's engine: a console event line with the job's name and device.
    using LogLine = std::function<void(std::uint32_t code, int status, const std::string& text,
                                       const std::string& name, int deviceNumber)>;
    using ConsoleLine = std::function<void(const std::string& text)>;

    CConsoleJob(LogLine log, ConsoleLine consoleError);
    ~CConsoleJob() override;

    void SetName(const std::string& name) { name_ = name; }
    std::string GetName() const { return name_; }
    void SetDevice(const DeviceEntry& device);

    void consoleError(const std::string& text) override { consoleError_(text); }
    void logEvent(std::uint32_t code, int status, const std::string& text) override;

    // Fields used by the worker and the event handlers; `lock` guards the current device,
    // the progress position and the last broadcast across their threads.
    std::unique_ptr<CUpdateEngine> engine;
    std::vector<DeviceEntry> devices;
    bool abortOnFail = false;
    bool skipWhenCurrent = false;
    bool silent = false;
    bool multiFlash = false;
    kv::threads::Event done{kv::threads::Event::Reset::Manual};
    std::unique_ptr<ConsoleDeviceContext> context;

    mutable std::mutex lock;
    DeviceEntry current;
    bool success = false;
    int progressColumn = 0;
    int progressRow = 0;  // 0: no row reserved
    int lastBroadcast = -1;

private:
    std::string name_;
    LogLine log_;
    ConsoleLine consoleError_;
};

// Jobs by handle: seventeen buckets, bucket (handle / 16) mod 17, a new entry at the head
// of its bucket; enumeration visits the buckets in ascending order, each from its head.
// With MultiFlash and up to 15 devices it therefore runs from the highest device down.
class JobMap {
public:
    // Replaces a job of the same handle.
    void set(int handle, std::unique_ptr<CConsoleJob> job);
    CConsoleJob* find(int handle) const;
    std::vector<CConsoleJob*> jobs() const;  // in enumeration order
    std::vector<int> handles() const;         // likewise
    std::size_t size() const;
    void clear();

private:
    static std::size_t bucketOf(int handle) { return (static_cast<unsigned>(handle) / 16u) % kBuckets; }
    static constexpr std::size_t kBuckets = 17;
    struct Item {
        int handle;
        std::unique_ptr<CConsoleJob> job;
    };
    std::vector<Item> buckets_[kBuckets];  // each bucket's head is its last element
};

}  // namespace kv::app
