// The session's COM port: opened with a baud code and configuration word, watched by its
// own thread, which hands port events and the link-timer expiry to the link layer.
#pragma once

#include "platform/serial/ComPort.h"
#include "platform/serial/PortWatcher.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kv::df1 {

// Baud codes and configuration word bits of the port settings.
constexpr std::uint32_t kCfgEven = 0x1, kCfgOdd = 0x2, kCfgNoParity = 0x4, kCfgBcc = 0x10, kCfgCrcCheck = 0x20,
                        kCfgOneStop = 0x100, kCfgTwoStop = 0x200;

// "19200" for code 5, ...; null for 8 and codes above 10.
const char* BaudText(std::uint8_t baudCode);
// "19200,n,8,1" from a baud code and configuration word; empty for an invalid code.
std::string ModeText(std::uint8_t baudCode, std::uint32_t configWord);

// 1 when COMn exists and can be opened (and is closed again), else 0.
int CheckCOMport(int port);

class COM_Port_Object {
public:
    using Handler = kv::serial::PortWatcher::Handler;

    ~COM_Port_Object() { Close(); }

    // 0, or 2 (open), 3 (mode), 4 (apply), 5 (watcher), 8 (purge).
    int Open(int port, std::uint8_t baudCode, std::uint32_t configWord, Handler handler);
    void Close();
    bool IsOpen() const { return port_.isOpen(); }

    std::size_t Read(std::uint8_t* buffer, std::size_t count) { return port_.read(buffer, count); }
    // Writes with the time-out of 1 ms per byte plus 4 s; TxEmpty follows through the watcher.
    std::size_t WriteCOMport(const std::uint8_t* buffer, std::size_t count);

    kv::serial::PortWatcher& Watcher() { return watcher_; }

private:
    kv::serial::ComPort port_;
    kv::serial::PortWatcher watcher_;
};

}  // namespace kv::df1
