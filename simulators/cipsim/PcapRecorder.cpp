/*
 * Writes simulated connections to a pcap file as if they had been captured on loopback, building
 * the Ethernet, IPv4 and TCP headers around each payload itself. Opening a connection writes a
 * three-way handshake and returns the index that later records name. Each flow keeps the next
 * sequence number of both sides, so every frame can also acknowledge what the other side has sent.
 * One mutex guards the flows and the file, which keeps frames whole and in order.
 */
#include "simulators/cipsim/PcapRecorder.h"

#include "simulators/cipsim/Bytes.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace kv::cipsim {

namespace {

constexpr std::uint8_t kSyn = 0x02, kAck = 0x10, kPsh = 0x08;
constexpr std::uint32_t kLoopback = 0x7F000001;

// The Internet checksum: big-endian words are added, an odd last byte counts as a high byte, and
// carries are folded back in. The words 0x4500 and 0xFFFF sum to 0x144FF, fold to 0x4500 and give
// 0xBAFF. `sum` lets a caller start from a pseudo-header.
std::uint16_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (bytes.size() % 2 != 0)
        sum += static_cast<std::uint32_t>(bytes.back() << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void be16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

void be32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    be16(out, at, static_cast<std::uint16_t>(v >> 16));
    be16(out, at + 2, static_cast<std::uint16_t>(v));
}

}  // namespace

PcapRecorder::PcapRecorder(const std::filesystem::path& file)
{
    file_ = std::fopen(file.c_str(), "wb");
    if (!file_)
        throw std::runtime_error("cannot create " + file.string());
    Writer header;
    // Magic number, version 2.4, zone, accuracy, snapshot length and link type. Readers take the
    // byte order from the magic number, so the record headers must be written by the same Writer.
    header.u32(0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(65535).u32(1);  // Ethernet
    std::fwrite(header.data().data(), 1, header.data().size(), file_);
}

PcapRecorder::~PcapRecorder()
{
    std::fclose(file_);
}

int PcapRecorder::open(std::uint16_t clientPort)
{
    std::lock_guard lock(mutex_);
    // Each SYN takes one sequence number: data starts one past the initial number.
    Flow flow{clientPort, 1000u, 5000u};
    write(flow, true, kSyn, {});
    // Must come before the server's frame, which then acknowledges 1001; the closing client frame
    // carries 1001 and acknowledges 5001.
    flow.clientSeq += 1;
    write(flow, false, kSyn | kAck, {});
    flow.serverSeq += 1;
    write(flow, true, kAck, {});
    flows_.push_back(flow);
    return static_cast<int>(flows_.size() - 1);
}

void PcapRecorder::record(int connection, bool fromClient, std::span<const std::uint8_t> payload)
{
    std::lock_guard lock(mutex_);
    // An index that open() did not return makes at() throw before anything is written.
    Flow& flow = flows_.at(static_cast<std::size_t>(connection));
    write(flow, fromClient, kPsh | kAck, payload);
    (fromClient ? flow.clientSeq : flow.serverSeq) += static_cast<std::uint32_t>(payload.size());
}

// Expects the caller to hold the mutex, and leaves advancing the sequence numbers to the caller.
void PcapRecorder::write(const Flow& flow, bool fromClient, std::uint8_t flags, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> frame(14 + 20 + 20);
    frame[12] = 0x08;  // IPv4
    frame[13] = 0x00;
    const std::size_t ip = 14, tcp = 34;
    frame[ip] = 0x45;
    be16(frame, ip + 2, static_cast<std::uint16_t>(40 + payload.size()));
    frame[ip + 8] = 64;
    frame[ip + 9] = 6;
    be32(frame, ip + 12, kLoopback);
    be32(frame, ip + 16, kLoopback);
    // Computed after the other IP fields are set and while the checksum field itself is still
    // zero, as the sum covers the whole header.
    be16(frame, ip + 10, checksum({frame.data() + ip, 20}));

    const std::uint16_t src = fromClient ? flow.clientPort : kServerPort;
    const std::uint16_t dst = fromClient ? kServerPort : flow.clientPort;
    be16(frame, tcp, src);
    be16(frame, tcp + 2, dst);
    be32(frame, tcp + 4, fromClient ? flow.clientSeq : flow.serverSeq);
    const bool ack = flags & kAck;
    // Acknowledges the next byte expected from the other side; the first SYN has nothing to
    // acknowledge and carries 0.
    be32(frame, tcp + 8, ack ? (fromClient ? flow.serverSeq : flow.clientSeq) : 0);
    frame[tcp + 12] = 0x50;
    frame[tcp + 13] = flags;
    be16(frame, tcp + 14, 65535);
    frame.insert(frame.end(), payload.begin(), payload.end());

    // The TCP checksum over the pseudo-header, the header and the payload.
    std::uint32_t pseudo = (kLoopback >> 16) * 2 + (kLoopback & 0xFFFF) * 2 + 6 +
                           static_cast<std::uint32_t>(20 + payload.size());
    // Source and destination are both loopback, so the pseudo-header counts the address twice;
    // without a payload it adds up to 0xFE1C. The payload has to be in the frame by now, since the
    // sum covers it.
    be16(frame, tcp + 16, checksum({frame.data() + tcp, frame.size() - tcp}, pseudo));

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    Writer record;
    record.u32(static_cast<std::uint32_t>(us / 1000000)).u32(static_cast<std::uint32_t>(us % 1000000));
    // Captured and original length are equal because frames are written whole.
    record.u32(static_cast<std::uint32_t>(frame.size())).u32(static_cast<std::uint32_t>(frame.size()));
    std::fwrite(record.data().data(), 1, record.data().size(), file_);
    std::fwrite(frame.data(), 1, frame.size(), file_);
    // Flushing each frame keeps the capture readable up to the last one, even if the process ends
    // without running the destructor.
    std::fflush(file_);
}

}  // namespace kv::cipsim
