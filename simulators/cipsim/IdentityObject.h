// The Identity object (class 1): Get_Attributes_All, Get_Attribute_Single of attributes
// 1-7 and of the vendor attributes 100 (first NVS instance and assembly name), 101
// (hardware revision) and 102 (build number), and Reset.
#pragma once

#include "simulators/cipsim/CipMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::cipsim {

struct Revision {
    std::uint8_t major = 1;
    std::uint8_t minor = 1;
};

struct IdentityConfig {
    std::uint16_t vendor = 1;
    std::uint16_t productType = 0x0C;
    std::uint16_t productCode = 1;
    std::uint8_t major = 1;
    std::uint8_t minor = 1;
    std::uint16_t status = 0x0060;
    std::uint32_t serial = 0x00C0FFEE;
    std::string name = "Simulated Device";
    // Vendor attributes; without them the instance answers 0x14 for 100-102.
    bool vendorAttributes = true;
    std::uint32_t firstNvsInstance = 1;
    std::string assemblyName = "Main Assembly";
    std::uint8_t hardwareMajor = 1;
    std::uint8_t hardwareMinor = 0;
    std::uint32_t build = 1;
};

class IdentityObject {
public:
    static constexpr std::uint32_t kClass = 1;
    static constexpr std::uint8_t kGetAttributesAll = 0x01;
    static constexpr std::uint8_t kReset = 0x05;
    static constexpr std::uint8_t kGetAttributeSingle = 0x0E;

    explicit IdentityObject(std::vector<IdentityConfig> instances) : instances_(std::move(instances)) {}

    // `statusOverride` replaces the status word of every instance while the device is
    // starting after a reset; `revisionOverride` the revision of every instance once new
    // firmware runs.
    Reply handle(const Request& request, std::optional<std::uint16_t> statusOverride,
                 std::optional<Revision> revisionOverride) const;

    const std::vector<IdentityConfig>& instances() const { return instances_; }

private:
    Reply classRequest(const Request& request) const;

    std::vector<IdentityConfig> instances_;
};

}  // namespace kv::cipsim
