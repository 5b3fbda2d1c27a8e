// A DTL client of the DF1 library on COM2, with a DF1 peer at the other end of a
// pseudo-terminal pair. The library keeps its transaction number, its first-transaction
// rule and the port settings for the life of the process: each case puts the settings
// back and ends the session, and a case about the library as loaded runs in a fresh
// process (kv::testing::inFreshProcess).
#pragma once

#include "common/dtl/Dtl.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/FreshProcess.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/Df1Peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace df1test {

using kv::sim::Bytes;

inline std::mutex eventsLock;
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // (event, value), 135 left out

inline void recordEvent(std::uint32_t* value, std::uint32_t* event, std::uint32_t*)
{
    if (*event == DTL_EVENT_POLL)
        return;
    std::lock_guard lock(eventsLock);
    events.emplace_back(*event, *value);
}

inline DTSA_TYPE serialDtsa(std::uint16_t port, std::uint8_t station = 1)
{
    DTSA_SERIAL a{};
    a.atype = DTL_DTSA_SERIAL;
    a.port = port;
    a.station = station;
    DTSA_TYPE t;
    static_assert(sizeof t == sizeof a);
    std::memcpy(&t, &a, sizeof t);
    return t;
}

inline void mapPort(const std::string& com, const std::string& path)
{
    kv::registry::Key key;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, key), 0);
    ASSERT_EQ(key.setString(com, path), 0);
}

class DtlLink : public ::testing::Test {
protected:
    explicit DtlLink(kv::sim::PeerOptions options = {}) : peer(options) {}

    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        mapPort("COM2", peer.slavePath());
        {
            std::lock_guard lock(eventsLock);
            events.clear();  // what an earlier case of the process recorded
        }
        ASSERT_EQ(DTL_INIT(0), 0);
        ASSERT_EQ(DTL_C_CONNECT(0, nullptr, recordEvent), 0);
    }
    void TearDown() override
    {
        setPortSettings(2, kDefaultBaud, kDefaultConfig);
        DTL_DISCONNECT(0);
        DTL_UNINIT(0);
    }

    // The settings of a port as loaded: 19200 baud, no parity, CRC, one stop bit.
    static constexpr std::uint8_t kDefaultBaud = 5;
    static constexpr std::uint32_t kDefaultConfig = 0x124;

    std::int32_t setPortSettings(std::uint16_t port, std::uint8_t baud, std::uint32_t config)
    {
        DTSA_TYPE dtsa = serialDtsa(port);
        DTL_PASSTHRU_BUFFER buffer{};
        buffer.Opt = DTL_PASSTHRU_WRITE;
        buffer.BaudCode = baud;
        buffer.Config = config;
        return DTL_DEVICE_PASSTHRU_W(&dtsa, 119, &buffer, &status, 0);
    }

    // One PCCC transaction to station 1 on `port`; returns the result.
    std::int32_t pccc(std::uint8_t cmd, const Bytes& data, std::uint32_t timeoutMs = 3000, std::uint16_t port = 2)
    {
        DTSA_TYPE dtsa = serialDtsa(port);
        reply.assign(256, 0);
        replyLength = 0xFFFF;
        status = -1;
        return DTL_PCCC_MSG_W(&dtsa, cmd, data.data(), static_cast<std::uint32_t>(data.size()), reply.data(),
                              &replyLength, &status, timeoutMs);
    }

    // The TNS of each frame that the library sent, in order.
    std::vector<int> transactionNumbers() const
    {
        std::vector<int> tns;
        for (const auto& e : peer.transcript())
            if (e.direction == '<' && e.kind == "frame")
                tns.push_back(e.body[4] | (e.body[5] << 8));
        return tns;
    }

    // Sends an unsolicited command (CMD 0x0F) and waits until the library has acknowledged
    // it: the command then waits in the library's message pool.
    bool sendCommandAndWaitForAck(std::uint16_t tns)
    {
        peer.sendCommand(0, 0x0F, tns, {0xA2, 0x01, 0x02});
        return peer.waitFor([&](const auto& t) {
            auto sent = std::find_if(t.rbegin(), t.rend(), [&](const auto& e) {
                return e.direction == '>' && e.kind == "frame" && (e.body[4] | (e.body[5] << 8)) == tns;
            });
            return sent != t.rend() &&
                   std::any_of(t.rbegin(), sent, [](const auto& e) { return e.direction == '<' && e.kind == "ack"; });
        }, std::chrono::seconds(5));
    }

    std::size_t framesFromLibrary() const
    {
        std::size_t n = 0;
        for (const auto& e : peer.transcript())
            n += e.direction == '<' && e.kind == "frame";
        return n;
    }

    kv::testing::TempMachineRoot root;
    kv::sim::Df1Peer peer;
    Bytes reply;
    std::uint32_t replyLength = 0;
    std::int32_t status = 0;
};

}  // namespace df1test
