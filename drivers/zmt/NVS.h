// CNVS: the client of a device's flash-update (NVS) object: the update request that arms
// a transfer and tells the block size, and the block transfer. NVS_Program, NVS_Update,
// NVS_Update2 and NVS_Transfer live here too.
#pragma once

#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/ZMT.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct INSTANCE_DATA_STRUCT;

class CNVS {
public:
    static constexpr std::uint8_t kUpdate = 0x4B;
    static constexpr std::uint8_t kTransfer = 0x4D;
    static constexpr std::uint8_t kUpdate2 = 0x51;
    static constexpr std::uint8_t kDefaultClass = 0xA1;
    // The result of an update that the device does not need.
    static constexpr int kNotNeeded = 1;

    // What Update2 adds to an update request.
    struct Identity {
        std::uint16_t compatibility;
        std::uint16_t vendorId;
        std::uint32_t serialNumber;
    };

    int Update(CZMT& zmt, std::uint16_t instance, std::uint8_t major, std::uint8_t minor, std::uint32_t size,
               std::uint32_t startingLocation, std::uint16_t maxTimeout, std::uint16_t* chunk, std::uint32_t* upload,
               std::uint32_t timeout, std::uint32_t skipMask);
    int Update2(CZMT& zmt, std::uint16_t instance, std::uint8_t major, std::uint8_t minor, std::uint32_t size,
                std::uint32_t startingLocation, std::uint16_t maxTimeout, const Identity& identity,
                std::uint16_t* chunk, std::uint32_t* upload, std::uint32_t timeout, std::uint32_t skipMask);
    int Transfer(CZMT& zmt, std::uint16_t instance, std::uint32_t blockField, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t timeout);

    // A transfer needs an accepted update; a block is at most the update's chunk size.
    void Disarm() { armed_ = false; }
    void Arm() { armed_ = true; }
    bool Accepts(std::uint32_t length) const { return armed_ && length <= chunkSize_; }

    const std::string& Detail() const { return detail_; }
    std::uint32_t Headline() const { return headline_; }
    std::uint16_t Instance() const { return instance_; }
    std::uint8_t DeviceMajor() const { return major_; }
    std::uint8_t DeviceMinor() const { return minor_; }
    std::uint16_t ChunkSize() const { return chunkSize_; }
    std::uint32_t Counter() const { return blockCounter_; }
    std::uint32_t Total() const { return totalBlocks_; }

    std::uint8_t classCode = kDefaultClass;

private:
    int Request(CZMT& zmt, std::uint8_t service, std::uint16_t instance, std::uint8_t major, std::uint8_t minor,
                std::uint32_t size, std::uint32_t startingLocation, std::uint16_t maxTimeout,
                const std::optional<Identity>& identity, std::uint16_t* chunk, std::uint32_t* upload,
                std::uint32_t timeout, std::uint32_t skipMask);
    int Fail(std::uint32_t headline, std::string detail);

    std::string detail_;
    std::uint32_t headline_ = 0;
    std::uint16_t instance_ = 0;
    std::uint8_t major_ = 0;
    std::uint8_t minor_ = 0;
    std::uint32_t updateSize_ = 0;
    std::uint32_t startingLocation_ = 0;
    std::uint16_t maxTimeout_ = 0;
    std::uint16_t incrementalBurn_ = 0;
    std::uint16_t chunkSize_ = 0;
    std::uint32_t uploadSize_ = 0;
    std::uint32_t blockCounter_ = 0;
    std::uint32_t totalBlocks_ = 0;
    std::vector<std::uint8_t> buffer_;
    bool armed_ = false;
};

namespace kv::zmt {

std::uint32_t program(INSTANCE_DATA_STRUCT& block, NVS_PROGRESS_PROC progress, intptr_t param, const char* script);
// What NVS_Update2 adds to NVS_Update.
struct Update2Arguments {
    std::uint16_t compatibility;
    std::uint8_t vendorId;
    const char* serialNumber;
};
std::uint32_t update(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle, std::uint16_t nvsInstance,
                     std::uint8_t major, std::uint8_t minor, std::uint32_t size, std::uint32_t startingLocation,
                     std::uint16_t maxTimeout, const std::optional<Update2Arguments>& update2,  // set: NVS_Update2
                     std::uint16_t* chunkSize);
std::uint32_t transfer(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle, std::uint16_t nvsInstance,
                       std::uint32_t chunkOffset, const std::uint8_t* data, std::uint32_t length);

// The update numbers of a SetDefinition text for a run of `updates` updates; empty when
// the text defines no valid set.
std::vector<std::uint16_t> parseUpdateSet(const std::string& text, std::uint32_t updates);

}  // namespace kv::zmt
