// CDevice: the client of a device's Identity object (class 1): its class and instance
// attributes, the vendor attributes of an assembly, and the reset with power-up polling.
// NVS_Identify and NVS_Reset live here too.
#pragma once

#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/ZMT.h"

#include <cstdint>
#include <string>

// A declaration is enough here because identify and reset take the block by reference; code that
// reaches into it needs the full definition.
struct INSTANCE_DATA_STRUCT;

class CDevice {
public:
    static constexpr std::uint8_t kGetAttributesAll = 0x01;
    static constexpr std::uint8_t kReset = 0x05;
    static constexpr std::uint8_t kGetAttributeSingle = 0x0E;

    CDevice() = default;
    // Each callback is stored with the value that belongs to it and is not called here. The object
    // keeps plain pointers, so whatever they refer to must outlive it.
    CDevice(NVS_PROGRESS_PROC progress, intptr_t progressParam, NVS_MESSAGEBOX_PROC messageBox,
            intptr_t messageBoxContext)
        : progress_(progress), progressParam_(progressParam), messageBox_(messageBox),
          messageBoxContext_(messageBoxContext)
    {
    }

    int GetAttributeSingle(CZMT& zmt, std::uint32_t instance, std::uint8_t attribute, std::uint8_t* reply,
                           std::uint32_t* replyLength, std::uint32_t timeout);
    int GetAttributesAll(CZMT& zmt, std::uint32_t instance, std::uint32_t timeout);
    int Reset(CZMT& zmt, std::uint32_t instance, std::uint32_t timeout, std::uint32_t powerUpBudget,
              std::uint32_t manualReset, std::uint8_t resetType, std::uint32_t postResetDelay);

    // The reference is to the member itself: it lasts no longer than the object and shows later
    // changes to the text, so copy it to keep one result.
    const std::string& Detail() const { return detail_; }
    std::uint32_t Headline() const { return headline_; }

    // Class attributes.
    std::uint16_t revision = 0;
    // These fields are public and start at zero, so a zero alone does not tell an attribute that
    // was not read from one the device reported as 0.
    std::uint16_t maxInstance = 0;
    std::uint16_t maxClassAttribute = 0;
    std::uint16_t maxInstanceAttribute = 0;
    // Instance attributes.
    std::uint16_t vendorId = 0;
    std::uint16_t productType = 0;
    std::uint16_t productCode = 0;
    std::uint8_t majorRevision = 0;
    std::uint8_t minorRevision = 0;
    std::uint16_t status = 0;
    std::uint32_t serialNumber = 0;
    std::string productName;

private:
    int Failed(const CZMT& zmt, int result);
    int InstanceAttributesOneByOne(CZMT& zmt, std::uint32_t instance, std::uint32_t timeout);
    // The signed 64-bit budget holds any 32-bit powerUpBudget and can also go below zero. Being
    // const, the method cannot change detail_ or headline_.
    void ReportPowerUp(std::int64_t budgetMs) const;

    // A default-constructed object leaves both callbacks null, so they need a check before a call.
    NVS_PROGRESS_PROC progress_ = nullptr;
    intptr_t progressParam_ = 0;
    NVS_MESSAGEBOX_PROC messageBox_ = nullptr;
    intptr_t messageBoxContext_ = 0;
    std::string detail_;
    std::uint32_t headline_ = 0;
};

namespace kv::zmt {

std::uint32_t identify(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle, std::uint8_t** deviceInfo,
                       std::int32_t* deviceInfoLength, char** moreInfo, std::int32_t* moreInfoLength,
                       std::uint32_t* validateStatus);
std::uint32_t reset(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle);

}  // namespace kv::zmt
