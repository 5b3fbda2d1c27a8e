// The Nimbrel driver: PCCC commands to a Mintrel controller through the DTL functions of
// the DF1 library WZDF1F32. One device at a time; all state is the library's own and the
// entry points run on the host's thread.
#pragma once

#include "common/dtl/Dtl.h"
#include "drivers/common/ErrorReport.h"
#include "drivers/common/NvsDriver.h"
#include "platform/dynlib/Library.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kv::nimbrel {

// The driver's fixed waits, replaceable by tests and benchmarks.
struct Waits {
    std::chrono::milliseconds resetWait{5000};       // for the controller to restart
    std::chrono::milliseconds resetWaitMtC1{10000};
    std::uint32_t echoTimeoutMs = 1000;              // each of the 60 echoes after a reset
    std::uint32_t msPerDelaySecond = 1000;           // the unit of HeaderTransferDelay
};

// The seven DTL functions the driver uses.
struct Df1Functions {
    decltype(&::DTL_INIT) INIT = nullptr;
    decltype(&::DTL_ERROR_S) ERROR_S = nullptr;
    decltype(&::DTL_UNINIT) UNINIT = nullptr;
    decltype(&::DTL_C_CONNECT) C_CONNECT = nullptr;
    decltype(&::DTL_DEVICE_PASSTHRU_W) DEVICE_PASSTHRU_W = nullptr;
    decltype(&::DTL_DISCONNECT) DISCONNECT = nullptr;
    decltype(&::DTL_PCCC_MSG_W) PCCC_MSG_W = nullptr;
};

// The first value of `key` in a script read as plain text: a line that begins with the
// key, then at least one tab, blank or "=", then the value (lines cut at 255 characters).
std::optional<std::string> ReadScriptValue(const std::filesystem::path& script, std::string_view key);

class CNimbrel {
public:
    static constexpr std::uint16_t kChunkSize = 242;

    std::uint32_t Initialize(NVS_MESSAGEBOX_PROC messageBox, intptr_t messageBoxContext, NVS_EVENTLOG_PROC eventLog,
                             intptr_t eventLogContext);
    std::uint32_t Uninitialize();
    std::uint32_t Address(char** list, std::int32_t* count, std::uint8_t* showManualPaths);
    std::uint32_t Identify(const HandleTypeStruct2* handle, std::uint8_t** deviceInfo, std::int32_t* deviceInfoCount,
                           char** moreInfo, std::int32_t* moreInfoCount, std::uint32_t* statusReg);
    std::uint32_t Program(NVS_PROGRESS_PROC progress, intptr_t lParam, const char* scriptPath);
    std::uint32_t Update(const HandleTypeStruct2* handle, std::uint16_t instance, std::uint32_t size,
                         std::uint32_t startingLocation, std::uint16_t maxTimeoutSeconds, std::uint16_t* chunkSize);
    std::uint32_t Transfer(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    std::uint32_t Reset();

    // Looks the failure up in the error table, tells the host as the row says and
    // returns the row's result.
    std::uint32_t ReportError(std::uint32_t code, std::uint32_t extendedCode, std::uint32_t context,
                              std::uint32_t eventCode);

    void SetWaits(const Waits& waits) { waits_ = waits; }
    int SpeedIndex() const { return speedIndex_; }

private:
    struct Reply {
        std::int32_t result = 0;
        std::int32_t status = 0;
        std::uint32_t length = 0;  // never more than the buffer
        std::uint8_t data[256] = {};
    };

    bool Bind();
    void Unbind();
    std::int32_t Pccc(std::uint8_t command, const std::vector<std::uint8_t>& data, std::uint32_t timeoutMs,
                      Reply& reply);
    void Disconnect();
    // Connect again and give the port the baud code; 0 or the reported result.
    std::uint32_t SetLinkBaud(std::uint8_t baudCode);
    void Progress(std::uint32_t percent, const std::string& text) const;
    std::uint32_t Percent() const;

    drivers::HostCallbacks host_;
    NVS_PROGRESS_PROC progress_ = nullptr;
    intptr_t progressContext_ = 0;
    dynlib::Library library_;
    Df1Functions dtl_;
    bool connected_ = false;
    int speedIndex_ = 1;
    std::uint32_t pcccTimeoutMs_ = 5000;
    std::string scriptPath_;
    std::uint32_t headerDelayMs_ = 0;
    Waits waits_;

    // The current update.
    DTSA_TYPE dtsa_{};
    std::uint16_t instance_ = 0;
    std::uint32_t startingLocation_ = 0;
    std::uint32_t blocks_ = 0;
    std::uint32_t blockCount_ = 0;
    std::uint32_t updateTimeoutMs_ = 0;
    std::string catalog_;  // found by the last identification
};

CNimbrel& theDriver();

}  // namespace kv::nimbrel
