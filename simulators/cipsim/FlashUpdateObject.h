// The flash-update (NVS) class: Update (0x4B), Update2 (0x51) and Transfer (0x4D). It keeps
// every received block per instance so that a test can compare the image it sent. An
// instance takes one update at a time: from its request until its bytes have arrived, the
// transfer fails or the device is reset.
#pragma once

#include "simulators/cipsim/CipMessage.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kv::cipsim {

struct FlashConfig {
    std::uint8_t classId = 0xA1;
    std::uint32_t instanceCount = 4;
    bool update2 = true;               // else Update2 answers 0x08
    std::uint16_t revisionCheck = 0;   // non-zero: the driver compares revisions
    std::uint16_t incrementalBurn = 0;
    std::uint16_t chunkSize = 256;
    std::uint8_t major = 1;            // the revision the device reports in its update reply
    std::uint8_t minor = 1;
    std::uint32_t uploadSize = 0;
    std::uint16_t transferState = 0;
};

struct UpdateRecord {
    std::uint8_t service = 0;
    std::uint32_t instance = 0;
    std::uint32_t size = 0;
    std::uint32_t startingLocation = 0;
    std::uint16_t compatibility = 0;
    std::uint16_t vendor = 0;
    std::uint32_t serial = 0;
};

class FlashUpdateObject {
public:
    static constexpr std::uint8_t kUpdate = 0x4B;
    static constexpr std::uint8_t kTransfer = 0x4D;
    static constexpr std::uint8_t kUpdate2 = 0x51;

    explicit FlashUpdateObject(FlashConfig config) : config_(config) {}

    std::uint8_t classId() const { return config_.classId; }
    Reply handle(const Request& request);

    // The bytes of every accepted block of the instance, in the order received.
    std::vector<std::uint8_t> image(std::uint32_t instance) const;
    std::vector<std::uint32_t> blockFields(std::uint32_t instance) const;
    std::vector<UpdateRecord> updates() const;
    // True when some instance has accepted a block since its last update request.
    bool holdsImage() const;
    // A reset ends the updates in progress: their images stay as far as they came.
    void endUpdates();

private:
    struct Block {
        std::uint32_t field;
        std::vector<std::uint8_t> bytes;
    };

    const FlashConfig config_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<Block>> blocks_;
    // Per instance in an update: the bytes still due. A second update request meanwhile
    // is refused, as a device would, so that two images never interleave.
    std::map<std::uint32_t, std::uint64_t> due_;
    std::vector<UpdateRecord> updates_;
};

}  // namespace kv::cipsim
