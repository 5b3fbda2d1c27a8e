// A minimal synchronous EtherNet/IP client over one socket: registers a session and sends
// message router requests by SendRRData, directly or wrapped in an Unconnected Send. Tests
// use it to talk to the adapter without the DTL stand-in, and the benchmark as its baseline.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::cipsim {

class RawClient {
public:
    // Connects to 127.0.0.1:port and registers a session; throws std::system_error on failure.
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // The reply's message router bytes (service, reserved, status, ...), or nothing when the
    // link failed or the reply was malformed. `route` empty sends the request directly.
    std::optional<std::vector<std::uint8_t>> send(std::span<const std::uint8_t> route,
                                                  std::span<const std::uint8_t> request);

    // Sends raw bytes and reads one encapsulation packet back (header and data).
    std::optional<std::vector<std::uint8_t>> exchange(std::span<const std::uint8_t> packet);

    std::uint32_t session() const { return session_; }

private:
    int fd_ = -1;
    std::uint32_t session_ = 0;
    std::uint64_t context_ = 0;
};

// Service, path size, path: a message router request to class/instance[/attribute] with
// 8-bit segments.
std::vector<std::uint8_t> makeRequest(std::uint8_t service, std::uint8_t classId, std::uint8_t instance,
                                      std::optional<std::uint8_t> attribute = std::nullopt,
                                      std::span<const std::uint8_t> data = {});

}  // namespace kv::cipsim
