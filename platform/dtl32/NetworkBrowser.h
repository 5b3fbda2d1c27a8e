// What the browse widget shows: the library's communication drivers and, on each, the
// devices that answer an identity request on the backplane slots 0 to Slots - 1 behind
// port 1 (HKLM\Software\Conduvo\DTL32\Drivers\<name>, value Slots, default 8, at most 32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::dtl32 {

struct BrowsedDevice {
    std::vector<std::uint8_t> route;
    std::string productName;
    std::string pathText;  // "Conduvo API!<driver>\1\<slot>"
};

struct BrowsedDriver {
    std::string name;
    std::vector<BrowsedDevice> devices;
};

// Asks every configured driver through the library; drivers that do not open are listed
// without devices.
std::vector<BrowsedDriver> browseNetwork(std::uint32_t timeoutMs = 1000);

}  // namespace kv::dtl32
