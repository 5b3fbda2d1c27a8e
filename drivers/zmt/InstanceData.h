// The per-caller state of the driver and what every entry point does with it: binding and
// initialising the communication server's library, shutting it down, the route check and
// the error report.
#pragma once

#include "drivers/common/ErrorReport.h"
#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/NVS.h"
#include "drivers/zmt/ZMT.h"
#include "drivers/zmt/ZMTConnected.h"
#include "platform/dynlib/Library.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct INSTANCE_DATA_STRUCT {
    explicit INSTANCE_DATA_STRUCT(bool singleInstance = false) : singleInstanceBuild(singleInstance) {}

    // TK_ZMT: requests of a connected handle travel on the connection, the retries are read
    // once per run (MT_TK_ZMT: once per update), and the major-fault test takes the whole
    // extended status.
    const bool singleInstanceBuild;
    std::unique_ptr<kv::dynlib::Library> library;  // DTL32 while loaded
    std::uint32_t latency = 30000;                 // ms; every request time-out is twice this
    std::uint32_t updatesAccepted = 0;
    std::string scriptPath;
    std::array<std::uint16_t, 50> setMembers{};
    std::uint32_t setApplied = 0;
    std::uint16_t memberCount = 0;
    std::uint32_t currentInSet = 0;
    std::uint16_t appliedMember = 0;
    std::uint16_t currentUpdateNumber = 0;
    kv::drivers::HostCallbacks host;
    NVS_PROGRESS_PROC progress = nullptr;
    intptr_t progressParam = 0;
    CZMT messaging;
    CZMTConnected connection;
    CNVS nvs;
    std::uint32_t driverCount = 0;
    std::uint32_t skipMask = 0;
    std::uint32_t retries = 0;

    std::uint32_t Timeout() const { return 2 * latency; }
    // Where a call's requests go once its route check has passed.
    CZMT& Requester(const HandleTypeStruct2& handle);
    void Progress(std::uint32_t percent, const std::string& text) const;
};

namespace kv::zmt {

inline constexpr std::uint32_t kEventMask = 2116;
inline constexpr std::uint32_t kEventBinding = 1;
inline constexpr std::uint32_t kEventInitDriver = 2;

// Where DTL32.DLL is looked for: the driver's own folder.
std::filesystem::path driverFolder();

// Steps 1-6 of every initialisation on `block`; 0 or 3.
std::uint32_t initialize(INSTANCE_DATA_STRUCT& block, NVS_MESSAGEBOX_PROC messageBox, intptr_t messageBoxContext,
                         NVS_EVENTLOG_PROC eventLog, intptr_t eventLogContext, std::uint32_t* eventMask,
                         std::uint32_t* reserved);
// Releases the targets, closes the drivers, ends and unloads the library; nothing when it
// is not loaded.
void shutdownLibrary(INSTANCE_DATA_STRUCT& block);

// The route check before an entry point talks to the device: 0, or 3, 5, 6.
std::uint32_t checkRoute(INSTANCE_DATA_STRUCT& block, const HandleTypeStruct2* handle);

void reportError(const INSTANCE_DATA_STRUCT& block, std::uint32_t headlineId, std::uint32_t eventCode,
                 const std::string& detail);

std::uint32_t connect(INSTANCE_DATA_STRUCT& block, const char* route, intptr_t callerValue);
std::uint32_t disconnect(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle);

}  // namespace kv::zmt
