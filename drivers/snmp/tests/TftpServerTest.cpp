#include "drivers/snmp/TftpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace kv::snmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A TFTP client written from RFC 1350, on a loopback address of its own choosing.
class Client {
public:
    explicit Client(const char* address = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_aton(address, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Client() { ::close(fd_); }

    void sendTo(std::uint16_t port, const Bytes& packet)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void request(std::uint16_t port, std::uint16_t opcode, std::string_view name, std::string_view mode)
    {
        Bytes packet{0, static_cast<std::uint8_t>(opcode)};
        packet.insert(packet.end(), name.begin(), name.end());
        packet.push_back(0);
        packet.insert(packet.end(), mode.begin(), mode.end());
        packet.push_back(0);
        sendTo(port, packet);
    }
    // The next packet from the server's transfer port; empty after the safety time-out.
    Bytes receive(int timeoutMs = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        Bytes packet(600);
        socklen_t size = sizeof server_;
        const ssize_t n = ::recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server_), &size);
        packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return packet;
    }
    // The transfer port of the last packet received.
    std::uint16_t serverPort() const { return ntohs(server_.sin_port); }
    void ack(std::uint16_t block)
    {
        const Bytes packet{0, 4, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
    }
    // A whole read in lock-step; the blocks' data as received.
    std::vector<Bytes> fetch(std::uint16_t port, std::string_view name, std::string_view mode)
    {
        request(port, 1, name, mode);
        std::vector<Bytes> blocks;
        for (std::uint16_t expected = 1;; ++expected) {
            const Bytes packet = receive();
            if (packet.size() < 4 || packet[1] != 3 || (packet[2] << 8 | packet[3]) != expected) {
                ADD_FAILURE() << "no DATA block " << expected;
                return blocks;
            }
            blocks.emplace_back(packet.begin() + 4, packet.end());
            ack(expected);
            if (packet.size() < 516)
                return blocks;
        }
    }

private:
    int fd_ = -1;
    sockaddr_in server_{};
};

Bytes errorPacket(int code, std::string_view text)
{
    Bytes packet{0, 5, 0, static_cast<std::uint8_t>(code)};
    packet.insert(packet.end(), text.begin(), text.end());
    packet.push_back(0);
    return packet;
}

class TftpServerTest : public ::testing::Test {
protected:
    void start(const Bytes& image, const char* module = "127.0.0.1", int pollMs = 1000)
    {
        const std::filesystem::path path = std::filesystem::path(std::getenv("KELVANE_ROOT")) / "image.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
        TftpSettings settings;
        settings.image = path;
        settings.fileName = "ZMT1_0201.BIN";
        ::inet_aton(module, &settings.module);
        settings.bindAddress.s_addr = htonl(INADDR_LOOPBACK);
        settings.port = 0;
        settings.pollMs = pollMs;
        server = std::make_unique<TftpServer>(settings);
        ASSERT_TRUE(server->open());
        thread = std::thread([this] { server->run(); });
    }
    ~TftpServerTest() override
    {
        if (server)
            server->stop();
        if (thread.joinable())
            thread.join();
    }

    std::unique_ptr<TftpServer> server;
    std::thread thread;
};

TEST_F(TftpServerTest, OctetImagesOfEverySize)
{
    struct Row {
        std::size_t size;
        std::size_t blocks;
    };
    // 32769 blocks: the ACK of block 32768 must be recognised like any other.
    const Row rows[] = {{0, 1}, {1, 1}, {511, 1}, {512, 2}, {1024, 3}, {32768 * 512 + 1, 32769}};
    for (const Row& row : rows) {
        Bytes image(row.size);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
        start(image);
        Client client;
        const std::vector<Bytes> blocks = client.fetch(server->port(), "zmt1_0201.bin", "OCTET");
        Bytes received;
        for (const Bytes& b : blocks)
            received.insert(received.end(), b.begin(), b.end());
        EXPECT_EQ(blocks.size(), row.blocks) << row.size;
        EXPECT_TRUE(received == image) << row.size;
        thread.join();  // one served request ends the server
        EXPECT_EQ(server->bytesSent(), row.size);
        server.reset();
    }
}

TEST_F(TftpServerTest, NetasciiLineEnds)
{
    Bytes image(511, 'x');
    image.push_back('\n');  // its CR LF pair is split across blocks 1 and 2
    image.insert(image.end(), {'A', '\n', 'B', '\r', 'C'});
    start(image);
    Client client;
    const std::vector<Bytes> blocks = client.fetch(server->port(), "ZMT1_0201.BIN", "netascii");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].back(), '\r');
    EXPECT_EQ(blocks[1], (Bytes{'\n', 'A', '\r', '\n', 'B', '\r', 0, 'C'}));
}

// Each refusal is answered and the server keeps listening; the good request is then served.
TEST_F(TftpServerTest, RefusalsAndStrayDatagrams)
{
    start(Bytes(10, 1));
    const std::uint16_t port = server->port();
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    auto rrq = [](std::string_view name, std::string_view mode, std::uint8_t opcode = 1) {
        Bytes p{0, opcode};
        p.insert(p.end(), name.begin(), name.end());
        p.push_back(0);
        p.insert(p.end(), mode.begin(), mode.end());
        p.push_back(0);
        return p;
    };
    const Row rows[] = {
        {"another file", rrq("../etc/passwd", "octet"), errorPacket(1, "File not found")},
        {"write request", rrq("ZMT1_0201.BIN", "octet", 2), errorPacket(2, "Access violation")},
        {"unknown mode", rrq("ZMT1_0201.BIN", "mail"), errorPacket(4, "Illegal TFTP operation")},
        {"no mode terminator", {0, 1, 'Z', 0, 'o', 'c'}, errorPacket(4, "Illegal TFTP operation")},
        {"no name terminator", {0, 1, 'Z', 'M'}, errorPacket(4, "Illegal TFTP operation")},
    };
    Client client;
    for (const Row& row : rows) {
        client.sendTo(port, row.request);
        EXPECT_EQ(client.receive(), row.answer) << row.what;
    }
    Client stranger("127.0.0.2");
    stranger.request(port, 1, "ZMT1_0201.BIN", "octet");
    EXPECT_EQ(stranger.receive(), errorPacket(2, "Access violation")) << "another sender";

    client.sendTo(port, {0, 4, 0, 1});  // a stray ACK gets no answer and ends nothing
    client.sendTo(port, {});
    const std::vector<Bytes> blocks = client.fetch(port, "ZMT1_0201.BIN", "octet");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], Bytes(10, 1));
}

TEST_F(TftpServerTest, ResendsWhenAcksStopAndEndsOnStop)
{
    start(Bytes(600, 2), "127.0.0.1", 40);
    Client client;
    client.request(server->port(), 1, "ZMT1_0201.BIN", "octet");
    const Bytes first = client.receive();
    ASSERT_EQ(first.size(), 516u);
    // Five waits without an answer, then the same block again, and again.
    EXPECT_EQ(client.receive(), first);
    EXPECT_EQ(client.receive(), first);
    client.ack(0);  // an ACK of the previous block asks for nothing: the time-out resends
    EXPECT_EQ(client.receive(), first);
    client.ack(1);
    Bytes second = client.receive();
    while (second == first)  // a timed resend that crossed the ACK
        second = client.receive();
    ASSERT_EQ(second.size(), 4u + 88u);
    EXPECT_EQ(second[3], 2);
    server->stop();
    thread.join();
    EXPECT_EQ(server->bytesSent(), 512u);
}

// Every block is acknowledged twice: the second ACK is a duplicate of the previous block's
// and must not make the server send the current block again (each block would double).
TEST_F(TftpServerTest, DuplicateAcksSendNoDataAgain)
{
    Bytes image(1 << 20);  // 2048 blocks of 512 bytes and an empty one
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
    start(image);
    Client client;
    client.request(server->port(), 1, "ZMT1_0201.BIN", "octet");
    Bytes received;
    int dataPackets = 0;
    for (std::uint16_t expected = 1;;) {
        const Bytes packet = client.receive();
        ASSERT_GE(packet.size(), 4u) << "no DATA block " << expected;
        ASSERT_EQ(packet[1], 3);
        ++dataPackets;
        if ((packet[2] << 8 | packet[3]) != expected)
            continue;
        received.insert(received.end(), packet.begin() + 4, packet.end());
        client.ack(expected);
        client.ack(expected);
        ++expected;
        if (packet.size() < 516)
            break;
    }
    thread.join();  // what the server sent is queued at the client now
    while (!client.receive(0).empty())
        ++dataPackets;
    EXPECT_EQ(dataPackets, 2049);
    EXPECT_TRUE(received == image);
}

// A packet for the transfer port from another port or address is answered with error 5 and
// changes nothing; an ERROR packet from a stranger is not answered.
TEST_F(TftpServerTest, StrangersGetUnknownTransferIdAndTheTransferGoesOn)
{
    const Bytes image(700, 4);
    start(image, "127.0.0.1");
    Client client;
    client.request(server->port(), 1, "ZMT1_0201.BIN", "octet");
    const Bytes first = client.receive();
    ASSERT_EQ(first.size(), 516u);
    const std::uint16_t transfer = client.serverPort();
    Client samePlace, otherAddress("127.0.0.2");
    samePlace.sendTo(transfer, errorPacket(0, "not yours"));
    samePlace.sendTo(transfer, {0, 4, 0, 1});
    otherAddress.sendTo(transfer, {0, 4, 0, 1});
    EXPECT_EQ(samePlace.receive(), errorPacket(5, "Unknown transfer ID"));
    EXPECT_EQ(otherAddress.receive(), errorPacket(5, "Unknown transfer ID"));
    EXPECT_EQ(server->bytesSent(), 0u) << "a stranger's ACK counts nothing";

    client.ack(1);
    const Bytes second = client.receive();
    ASSERT_EQ(second.size(), 4u + 188u);
    EXPECT_EQ(second[3], 2);
    client.ack(2);
    thread.join();
    EXPECT_EQ(server->bytesSent(), 700u);
    EXPECT_TRUE(samePlace.receive(0).empty()) << "one answer per stranger's packet";
}

// The server ends only when the last block was acknowledged; a count of bytes that reached
// the file's size says nothing about it (netascii sends more, an empty block may follow).
TEST_F(TftpServerTest, TheImageIsServedWhenItsLastBlockIsAcknowledged)
{
    start(Bytes(1024, 5), "127.0.0.1", 20);
    EXPECT_EQ(server->waitUntilServed(std::chrono::milliseconds(50)), TftpServer::Sent::Stalled);
    Client client;
    client.request(server->port(), 1, "ZMT1_0201.BIN", "octet");
    for (std::uint16_t block = 1; block <= 2; ++block) {
        ASSERT_EQ(client.receive().size(), 516u);
        client.ack(block);
    }
    ASSERT_EQ(server->waitUntilSent(1024, std::chrono::seconds(10)), TftpServer::Sent::Reached);
    EXPECT_EQ(server->waitUntilServed(std::chrono::milliseconds(50)), TftpServer::Sent::Stalled);
    EXPECT_EQ(client.receive(), (Bytes{0, 3, 0, 3}));
    client.ack(3);
    EXPECT_EQ(server->waitUntilServed(std::chrono::milliseconds(0)), TftpServer::Sent::Reached);
    thread.join();
}

TEST_F(TftpServerTest, AWaitForTheLastBytesAfterTheServerEndedHasThem)
{
    start(Bytes(600, 3), "127.0.0.1", 20);
    // Nobody asks: no byte within the stall time.
    EXPECT_EQ(server->waitUntilSent(1, std::chrono::milliseconds(50)), TftpServer::Sent::Stalled);
    Client client;
    ASSERT_EQ(client.fetch(server->port(), "ZMT1_0201.BIN", "octet").size(), 2u);
    thread.join();
    // The thread ended after it counted the last block: the bytes are there, the end is no failure.
    EXPECT_EQ(server->waitUntilSent(600, std::chrono::milliseconds(0)), TftpServer::Sent::Reached);
    EXPECT_EQ(server->waitUntilSent(601, std::chrono::milliseconds(0)), TftpServer::Sent::Ended);
}

TEST_F(TftpServerTest, PortInUseSetsState3)
{
    start(Bytes(1));
    TftpSettings settings;
    settings.bindAddress.s_addr = htonl(INADDR_LOOPBACK);
    settings.port = server->port();
    TftpServer second(settings);
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.state(), kTftpSocketFailed);
    second.run();  // returns at once
}

}  // namespace
}  // namespace kv::snmp
