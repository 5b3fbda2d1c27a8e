// A simulated network module, as the SNMP driver meets it: an SNMP version 1 agent with the
// system group and the maker's update objects; told by SETs where the image is, it fetches
// the image itself as a TFTP client; without an address it asks for one by BOOTP. Fault
// knobs make it fall silent, refuse objects, stall, never acknowledge, acknowledge late,
// lose the last block once or abort the transfer.
// Everything runs on the module's threads; the test reads what it received.
#pragma once

#include "simulators/snmpmodule/AgentBer.h"

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::snmpmodule {

// The maker's update objects under enterprise 95.
namespace oid {
inline const std::string SysDescr = "1.3.6.1.2.1.1.1.0", SysObjectId = "1.3.6.1.2.1.1.2.0",
                         SysContact = "1.3.6.1.2.1.1.4.0", SysName = "1.3.6.1.2.1.1.5.0",
                         SysLocation = "1.3.6.1.2.1.1.6.0", StatusBits = "1.3.6.1.4.1.95.2.2.2.3.0",
                         ServerAddress = "1.3.6.1.4.1.95.2.2.1.1.1.0", FileName = "1.3.6.1.4.1.95.2.2.1.1.2.0",
                         HardwareAddress = "1.3.6.1.4.1.95.2.2.1.1.3.0", Command = "1.3.6.1.4.1.95.2.3.1.1.1.1.0",
                         UpdateState = "1.3.6.1.4.1.95.2.3.1.1.1.2.0";
}

struct ModuleConfig {
    std::string community = "wendrix";
    std::string sysObjectId = "1.3.6.1.4.1.95.1.7.2";
    std::string sysDescr = "Tessmark Z9-XYZ Series B Revision C";
    std::string sysName = "module";
    std::string sysContact = "nobody";
    std::string sysLocation = "bench";
    std::string sysDescrAfterUpdate;  // empty: unchanged by an update
    std::int64_t updateState = 1;
    std::int64_t statusBits = 0;
    std::array<std::uint8_t, 6> hardwareAddress{0x00, 0x00, 0xBC, 0x12, 0x34, 0x56};

    // Ports: the agent's (0: a free one); the driver's TFTP and BOOTP server ports.
    std::uint16_t snmpPort = 0;
    // The module's loopback address, for its agent and its TFTP client: modules whose
    // agents share a port each have one of their own.
    std::string snmpAddress = "127.0.0.1";
    std::uint16_t tftpServerPort = 69;
    std::uint16_t bootpServerPort = 67;
    std::uint16_t bootpClientPort = 0;  // 0: a free one
    std::string tftpMode = "octet";

    // Without an address the agent is silent and asks by BOOTP until it is answered.
    bool needsAddress = false;
    // After fetching the image the module "burns" it and asks for its address again.
    bool bootpAfterBurn = false;

    // Faults.
    bool silent = false;                 // no SNMP answers at all
    std::vector<std::string> noSuchName;  // objects answered with noSuchName
    bool noTftpRequest = false;          // never asks for the image
    bool neverAck = false;               // asks, but acknowledges nothing
    int stallAfterBlocks = -1;           // stops acknowledging after this many blocks
    bool abortWithError = false;         // sends a TFTP ERROR after the first block
    int ackDelayMs = 0;                  // acknowledges each block this late
    bool loseLastBlockOnce = false;      // the first copy of the last block is lost on the way
};

class SnmpModule {
public:
    explicit SnmpModule(ModuleConfig config);
    ~SnmpModule();  // stops every thread
    SnmpModule(const SnmpModule&) = delete;
    SnmpModule& operator=(const SnmpModule&) = delete;

    std::uint16_t snmpPort() const { return snmpPort_; }
    std::uint16_t bootpClientPort() const { return bootpPort_; }

    // What the module was told and what it fetched.
    struct Record {
        std::optional<std::array<std::uint8_t, 4>> serverAddress;
        std::string fileName;
        std::optional<Bytes> hardwareAddress;
        std::vector<std::int64_t> commands;
        Bytes image;
        bool imageComplete = false;
        // The TFTP datagrams as they crossed the wire, in order.
        struct Datagram {
            bool fromModule;
            std::uint16_t modulePort;
            std::uint16_t serverPort;
            Bytes bytes;
        };
        std::vector<Datagram> tftpWire;
        int bootpReplies = 0;
        int getRequests = 0;
        int setRequests = 0;
    };
    Record record() const;
    // Waits until `done` holds for the record or the time-out passes (a safety net).
    bool waitFor(const std::function<bool(const Record&)>& done, std::chrono::milliseconds timeout);

private:
    void serveSnmp();
    void fetchImage(std::array<std::uint8_t, 4> server, std::string fileName);
    void takeImage();
    void askForAddress();
    std::optional<Bytes> answer(const Message& request, Message& response);
    void startBootp();

    ModuleConfig config_;
    int snmp_ = -1;
    int bootp_ = -1;
    int stop_ = -1;  // eventfd
    in_addr_t address_ = INADDR_LOOPBACK;  // snmpAddress, host order
    std::uint16_t snmpPort_ = 0;
    std::uint16_t bootpPort_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Record record_;
    bool addressed_ = true;
    std::int64_t updateState_;
    std::thread snmpThread_, tftpThread_, bootpThread_;
};

}  // namespace kv::snmpmodule
