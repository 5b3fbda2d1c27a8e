// An EtherNet/IP adapter on a TCP address and port that serves explicit messages to the
// simulated devices behind it: sessions (RegisterSession, UnRegisterSession), unconnected
// requests (SendRRData, routed by Unconnected Send) and connected requests (SendUnitData on
// a connection from Forward Open). Usable as a library in tests and as the program cipsim.
#pragma once

#include "simulators/cipsim/ConnectionManager.h"
#include "simulators/cipsim/Device.h"
#include "simulators/cipsim/PcapRecorder.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kv::cipsim {

class Adapter {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
    };

    explicit Adapter(Options options);
    Adapter();
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    Device& addDevice(DeviceConfig config);
    // The device whose route is exactly `route`.
    Device* device(std::span<const std::uint8_t> route);

    // Records every exchanged packet from now on. Throws when the file cannot be made.
    void recordTo(const std::filesystem::path& pcap);

    // Binds and starts accepting; throws std::system_error when the address cannot be bound.
    void start();
    void stop();
    std::uint16_t port() const { return port_; }

    ConnectionManager& connectionManager() { return manager_; }
    // Sessions registered since the start.
    unsigned sessions() const { return sessions_; }

private:
    struct Client;
    void acceptLoop();
    void serve(Client& client);
    void exchange(Client& client);
    bool send(Client& client, const std::vector<std::uint8_t>& packet);
    // What holds a reply back: its delay and meeting.
    struct Hold {
        std::chrono::milliseconds delay{0};
        std::shared_ptr<Meeting> meeting;
    };
    std::vector<std::uint8_t> sendRRData(const std::vector<std::uint8_t>& data, Hold& hold, bool& silent);
    std::optional<std::vector<std::uint8_t>> sendUnitData(const std::vector<std::uint8_t>& data, Hold& hold);

    Options options_;
    std::mutex devicesMutex_;
    std::vector<std::unique_ptr<Device>> devices_;
    ConnectionManager manager_;
    std::unique_ptr<PcapRecorder> recorder_;

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> sessions_{0};
    std::atomic<std::uint32_t> nextSession_{0x1001};
    std::thread acceptThread_;
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace kv::cipsim
