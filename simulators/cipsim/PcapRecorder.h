// Writes the TCP payloads that the adapter exchanged into a pcap file, each packet framed
// by made-up Ethernet, IPv4 and TCP headers (with a three-way handshake per connection),
// so that a protocol analyser decodes the stream as EtherNet/IP. The server side always
// shows the standard port 44818, whatever port the adapter really listens on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace kv::cipsim {

class PcapRecorder {
public:
    static constexpr std::uint16_t kServerPort = 44818;

    // Throws std::runtime_error when the file cannot be created.
    explicit PcapRecorder(const std::filesystem::path& file);
    ~PcapRecorder();
    PcapRecorder(const PcapRecorder&) = delete;
    PcapRecorder& operator=(const PcapRecorder&) = delete;

    // A new connection from the client port; returns its id for the calls below.
    int open(std::uint16_t clientPort);
    void record(int connection, bool fromClient, std::span<const std::uint8_t> payload);

private:
    struct Flow {
        std::uint16_t clientPort;
        std::uint32_t clientSeq;
        std::uint32_t serverSeq;
    };
    void write(const Flow& flow, bool fromClient, std::uint8_t flags, std::span<const std::uint8_t> payload);

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::vector<Flow> flows_;
};

}  // namespace kv::cipsim
