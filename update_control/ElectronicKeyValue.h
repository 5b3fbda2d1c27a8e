// The plain value of an electronic key and the comparison that validation is built on.
#pragma once

#include "update_control/KelvaneConstants.h"

#include <cstdint>
#include <span>
#include <string>

namespace kv::control {

inline constexpr std::int32_t kDefaultValidateMask = 234;

struct ElectronicKeyValue {
    std::int16_t VendorID = 0;
    std::int16_t ProductType = 0;
    std::int16_t ProductCode = 0;
    std::uint8_t MajorRevision = 0;
    std::uint8_t MinorRevision = 0;
    std::int16_t HWIdentityExists = 0;
    std::uint8_t HWIdentityMajorRevision = 1;
    std::uint8_t HWIdentityMinorRevision = 1;

    friend bool operator==(const ElectronicKeyValue&, const ElectronicKeyValue&) = default;
};

// `device` is already masked; the identity's numbers are compared as they were read.
DeviceValidateConstants CompareElectronicKeys(const ElectronicKeyValue& device,
                                              const ElectronicKeyValue& identity);

// What validation needs of one identity of a script.
struct IdentityKey {
    ElectronicKeyValue key;
    std::uint16_t vendorMask = 0xFFFF;
    std::uint16_t productTypeMask = 0xFFFF;
    std::uint16_t productCodeMask = 0xFFFF;
};

struct ValidationResult {
    std::int32_t result;  // the chosen comparison result ANDed with the validate mask
    int chosen;           // 1-based position of the chosen identity; 0 when none was taken
};

// The choice among a script's identities: 32 ranks below every other result, a lower
// result ranks better, an earlier identity wins a tie, and a perfect fit stops the search.
// The mask applies to the chosen result only.
ValidationResult validateKey(const ElectronicKeyValue& device, std::span<const IdentityKey> identities,
                             std::int32_t validateMask);

}  // namespace kv::control
