// Message router requests and replies: the explicit message that every CIP object
// answers, and the faults a simulated device can put in place of its answer.
#pragma once

#include "simulators/cipsim/Epath.h"
#include "simulators/cipsim/Meeting.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kv::cipsim {

namespace status {
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kConnectionFailure = 0x01;
inline constexpr std::uint8_t kPathSegmentError = 0x04;
inline constexpr std::uint8_t kPathDestinationUnknown = 0x05;
inline constexpr std::uint8_t kServiceNotSupported = 0x08;
inline constexpr std::uint8_t kInvalidAttributeValue = 0x09;
inline constexpr std::uint8_t kObjectStateConflict = 0x0C;
inline constexpr std::uint8_t kNotEnoughData = 0x13;
inline constexpr std::uint8_t kAttributeNotSupported = 0x14;
inline constexpr std::uint8_t kTooMuchData = 0x15;
inline constexpr std::uint8_t kObjectDoesNotExist = 0x16;
}  // namespace status

struct Request {
    std::uint8_t service = 0;
    Epath path;
    std::vector<std::uint8_t> pathBytes;
    std::vector<std::uint8_t> data;
};

struct Reply {
    std::uint8_t service = 0;  // the request's service; the reply bit is added on encoding
    std::uint8_t generalStatus = 0;
    std::vector<std::uint16_t> extendedStatus;
    std::vector<std::uint8_t> data;
    // Faults: no answer at all, or an answer after a delay (with a meeting: once all its
    // parties have arrived, the delay being the limit).
    bool silent = false;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Meeting> meeting;
};

// Service byte, path size in words, path, data. Empty when the bytes are too short.
std::optional<Request> decodeRequest(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encodeReply(const Reply& reply);

Reply errorReply(const Request& request, std::uint8_t generalStatus, std::vector<std::uint16_t> extended = {});

}  // namespace kv::cipsim
