// The BOOTP server that gives one module, known by its hardware address, the IP address
// the user typed for it. It answers one request of exactly 300 bytes and ends; anything
// else it ignores and keeps listening.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace kv::snmp {

enum BootpResult : int {
    kBootpAnswered = 0,
    kBootpSocketFailed = -1,
    kBootpNoAddress = -4,
    kBootpNoThread = -9,
};

struct BootpSettings {
    std::array<std::uint8_t, 6> hardwareAddress{};
    in_addr serverAddress{};  // this computer, as the module reaches it
    in_addr targetAddress{};  // given to the module
    in_addr bindAddress{};    // any by default
    in_addr broadcast{INADDR_BROADCAST};
    std::uint16_t serverPort = 67;
    std::uint16_t clientPort = 68;
};

// Twelve hexadecimal digits, two a byte; none for any other text.
std::optional<std::array<std::uint8_t, 6>> ParseHardwareAddress(std::string_view text);

class BootpServer {
public:
    using ResultCallback = std::function<void(int result)>;
    BootpServer();
    ~BootpServer();  // stops and joins
    BootpServer(const BootpServer&) = delete;
    BootpServer& operator=(const BootpServer&) = delete;

    // Resolves the target, takes this computer's address toward it and starts the thread;
    // -4 or -9 go to the callback at once. Ports and addresses come from `settings`.
    void StartBootpServer(ResultCallback callback, std::string_view targetHost, std::string_view hardwareAddress,
                          BootpSettings settings = {});
    // Ends the thread and waits for it; the callback is not called afterwards.
    void StopBootpServer();

private:
    // The bound socket with broadcasts allowed, or -1.
    static int OpenBootpSocket(const BootpSettings& settings);
    // The receive-and-answer loop on `fd`, which it closes: 0 answered, -1 failure, 1 stopped.
    int RunBootpServer(int fd, const BootpSettings& settings);

    int stopEvent_ = -1;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace kv::snmp
