// The SNMP driver TK_SNMP: identifies network modules by SNMP version 1, tells them by
// SETs where to fetch their image, serves the image with its own TFTP server and gives an
// address to a module without one with its own BOOTP server.
//
// The driver serves one host at a time: all its state is process-wide, so an
// NVS_Initialize while another host has the driver initialised is refused with a clear
// message, and that host's update goes on untouched.
#pragma once

#include "drivers/common/ErrorReport.h"
#include "drivers/common/NvsDriver.h"
#include "drivers/snmp/BootpServer.h"
#include "drivers/snmp/DriverSettings.h"
#include "drivers/snmp/SnmpClient.h"
#include "drivers/snmp/SysDescr.h"
#include "drivers/snmp/TftpServer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::snmpdrv {

// Images of this size or more do not fit the TFTP block numbers (65535 blocks of 512).
inline constexpr std::uint64_t kMaxImage = 65535ull * 512;
inline constexpr int kBootpWaitMs = 60000;

class Driver {
public:
    static Driver& instance();

    std::uint32_t initialize(NVS_MESSAGEBOX_PROC messageBox, intptr_t messageBoxContext, NVS_EVENTLOG_PROC eventLog,
                             intptr_t eventLogContext, std::uint32_t* eventMask, std::uint32_t* reserved);
    std::uint32_t uninitialize();
    std::uint32_t address(char** list, std::int32_t* count, std::uint8_t* showManualPaths);
    std::uint32_t identify(HandleTypeStruct2* handle, std::uint8_t** info, std::int32_t* infoCount, char** moreInfo,
                           std::int32_t* moreInfoCount, std::uint32_t* statusRegister);
    std::uint32_t program(NVS_PROGRESS_PROC progress, intptr_t context, const char* script);
    std::uint32_t update(HandleTypeStruct2* handle, const char* image, std::uint32_t size,
                         std::uint16_t maxTimeout, std::uint16_t* chunkSize);
    std::uint32_t transfer(std::uint32_t offset, std::uint32_t length);
    std::uint32_t reset();

private:
    Driver() = default;

    // Result of one identification: 0, -1 socket, -2 no answer, -4 unknown host, -5 not
    // supported.
    int identifyOnce(const std::string& host, Identification& id, std::uint8_t** info, std::int32_t* infoCount);
    int bootpSilently();
    int checkUpdateState(const std::string& host);
    int startModuleUpdate(const std::string& host, const std::string& fileName, in_addr own,
                          const std::optional<std::array<std::uint8_t, 6>>& burn);
    snmp::Session* openSession(const std::string& host, int& error);
    std::unique_ptr<snmp::Pdu> request(snmp::Session* session, std::unique_ptr<snmp::Pdu> pdu);

    void report(int id, std::uint32_t eventCode, const std::string& detail, bool box);
    void progress(std::uint32_t percent, const std::string& text);
    bool okCancel(const std::string& text);
    std::optional<std::string> scriptText(const std::string& section, const char* key) const;
    std::string section() const;
    snmp::BootpSettings bootpSettings() const;
    int showBootpServer(const std::string& host);

    void stopTftp();
    void removeCopy();

    std::mutex hostsMutex_;
    int hosts_ = 0;

    drivers::HostCallbacks host_;
    NVS_PROGRESS_PROC progress_ = nullptr;
    intptr_t progressContext_ = 0;
    DriverSettings settings_;
    std::vector<OidTableEntry> oidTable_;
    snmp::SnmpClient client_;
    snmp::BootpServer bootp_;

    std::filesystem::path script_;
    std::uint32_t numberUpdates_ = 1;
    std::uint32_t updateCounter_ = 0;
    std::uint32_t imageSize_ = 0;

    std::string lastHost_;
    std::string sysDescr_;
    bool plc_ = true;
    bool revisionKnown_ = false;
    bool updateFinished_ = false;
    bool bootpPending_ = false;
    std::string bootpHardwareAddress_;

    std::filesystem::path copyFolder_;  // the private folder of the image copy; empty: none
    std::unique_ptr<snmp::TftpServer> tftp_;
    std::thread tftpThread_;
};

}  // namespace kv::snmpdrv

namespace kv::snmpdrv {

// Self-registration: tk_snmp.reg beside the library, imported by kvreg from the same
// folder, waiting for the import; the key Software\Tessmark\TK_SNMP removed from every
// user hive and the machine.
void registerServer();
void unregisterServer();

}  // namespace kv::snmpdrv
