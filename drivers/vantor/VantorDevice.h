// CVantorDevice: the Vantor controller behind a CDf1Port. It holds the table of supported
// controllers (from the registry), builds the PCCC requests (identify, flash mode, speed
// change, erase, write, program, reset), decodes the identify reply in its run layout
// (CRC-16) and flash layout (BCC), and searches the line speed.
#pragma once

#include "drivers/vantor/Df1Port.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::vantor {

inline constexpr std::string_view kDeviceTableKey = "Software\\Tessmark\\TK_Vantor\\ID";

// Results of the requests beyond the link's: no valid identify reply (-1), a controller
// that is not in the table (-2).
inline constexpr int kNoValidReply = -1, kNotInTable = -2;

struct DeviceEntry {
    std::string name;  // the subkey name: the controller's catalog text
    std::array<std::uint8_t, 3> procIf{};
    std::uint16_t vendor = 0, productType = 0, productCode = 0;
    bool serialNumber = false;
};

// The fixed waits of the controller link (5000 ms after flash mode and after a speed
// change) and the driver's waits, replaceable so that tests need not sleep.
class Waits {
public:
    virtual ~Waits() = default;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};
Waits& waits();
void setWaits(Waits* replacement);  // null: real time

// The speeds in search order: the text for the port, the code sent to the controller.
struct SpeedEntry {
    const char* text;
    std::uint8_t code;
};
inline constexpr std::array<SpeedEntry, 8> kSpeeds{{{"38400", 8}, {"19200", 7}, {"9600", 6}, {"4800", 5},
                                                     {"2400", 4}, {"1200", 3}, {"600", 2}, {"300", 1}}};
inline constexpr int kLoadSpeedIndex = 4;  // 2400 baud

// "COMn" with n >= 1 (any case of "COM", decimal digits only); 0 for anything else.
int comNumberOf(std::string_view route);

class CVantorDevice {
public:
    CVantorDevice() = default;

    // Empties the table and reads it again; true only when the enumeration ended because
    // no subkey was left.
    bool LoadDeviceTable();
    const std::vector<DeviceEntry>& table() const { return table_; }

    // Replaces the port with a new one opened at "2400,n,8,1".
    int OpenPort(int comNumber);
    CDf1Port* port() { return port_.get(); }

    int Transact(std::uint8_t cmd, std::span<const std::uint8_t> data, std::uint8_t* reply, std::size_t& replyLength,
                 int timeoutMs);

    // Each output may be null. `lines` are 50-byte lines; `lineCount` receives the count.
    int Identify(std::uint8_t** info, std::int32_t* slotCount, char** lines, std::int32_t* lineCount,
                 std::uint32_t* status, std::uint16_t* largestSegment);
    int RequestFlashMode(std::uint16_t* code, std::uint8_t series, std::uint8_t revision, std::uint8_t subrevision);
    int ChangeBaudRate(std::string_view speed);
    int EraseFlash(std::uint8_t processor, std::uint32_t address, std::uint32_t size);
    int ProgramFlash(std::uint8_t processor, std::uint32_t address, std::uint32_t size);
    int TransferBlock(std::uint32_t offset, std::uint32_t segmentLength, std::uint32_t count, const std::uint8_t* data);
    int ResetProcessor();
    // 0 when a controller answered at one of the speeds (then remembered), else -1.
    int FindBaudRate();

    const DeviceEntry* recognised() const { return recognised_ ? &*recognised_ : nullptr; }
    static int speedIndex();
    static void setSpeedIndex(int index);
    // The read slice of the ports opened from now on (tests shorten it).
    static void setReadSlice(std::chrono::milliseconds slice);

private:
    struct Outcome {
        int result;
        bool answered;  // something at this speed spoke DF1 to us
    };
    Outcome identify(std::uint8_t** info, std::int32_t* slotCount, char** lines, std::int32_t* lineCount,
                     std::uint32_t* status, std::uint16_t* largestSegment);
    int flashRequest(std::uint8_t function, std::uint8_t processor, std::uint32_t address, std::uint32_t size);

    std::vector<DeviceEntry> table_;
    std::unique_ptr<CDf1Port> port_;
    std::optional<DeviceEntry> recognised_;
};

}  // namespace kv::vantor
