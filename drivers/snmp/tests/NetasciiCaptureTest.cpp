// What crosses the wire when the module asks for the image in netascii: the module's
// datagrams written as a capture file, decoded by tshark (the packets are not captured
// live, so no privilege is needed).
#include "drivers/snmp/tests/SnmpDriverRig.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kv::snmpdrv {
namespace {

using testing::InfoLists;
using testing::Rig;

// Raw IPv4 packets (link type 101) around UDP datagrams; checksums are left 0.
void writeCapture(const std::filesystem::path& file, const std::vector<snmpmodule::SnmpModule::Record::Datagram>& wire,
                  std::uint16_t serverPort)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
    std::fwrite(header, sizeof header, 1, out);
    std::uint32_t seconds = 1;
    for (const auto& d : wire) {
        // The request goes to the well-known port, so that the analyser knows the protocol.
        const bool request = d.fromModule && d.bytes.size() > 1 && d.bytes[1] == 1;
        const std::uint16_t from = d.fromModule ? d.modulePort : d.serverPort;
        const std::uint16_t to = d.fromModule ? (request ? 69 : d.serverPort) : d.modulePort;
        std::vector<std::uint8_t> packet{0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        const std::size_t udpLength = 8 + d.bytes.size();
        const std::size_t total = 20 + udpLength;
        packet[2] = static_cast<std::uint8_t>(total >> 8);
        packet[3] = static_cast<std::uint8_t>(total);
        for (std::uint16_t v : {from == serverPort ? std::uint16_t{69} : from, to}) {
            packet.push_back(static_cast<std::uint8_t>(v >> 8));
            packet.push_back(static_cast<std::uint8_t>(v));
        }
        packet.push_back(static_cast<std::uint8_t>(udpLength >> 8));
        packet.push_back(static_cast<std::uint8_t>(udpLength));
        packet.push_back(0);
        packet.push_back(0);
        packet.insert(packet.end(), d.bytes.begin(), d.bytes.end());
        const std::uint32_t record[] = {seconds++, 0, static_cast<std::uint32_t>(packet.size()),
                                        static_cast<std::uint32_t>(packet.size())};
        std::fwrite(record, sizeof record, 1, out);
        std::fwrite(packet.data(), packet.size(), 1, out);
    }
    std::fclose(out);
}

std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

TEST(NetasciiCapture, LineEndsGoOutAsCarriageReturnPairs)
{
    if (std::system("tshark --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    Rig rig({.tftpMode = "netascii"});
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    const std::string text = "A\nB\rC";
    const auto image = rig.image(std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(rig.program(rig.script("[Device]\n[Update1]\n")), 0u);
    // The counter follows the bytes sent, which netascii makes longer than the file.
    ASSERT_EQ(rig.update(image, static_cast<std::uint32_t>(text.size())), 0u);
    ASSERT_EQ(rig.transferAll(static_cast<std::uint32_t>(text.size())), 0u);
    const auto record = rig.module->record();
    EXPECT_EQ(std::string(record.image.begin(), record.image.end()), std::string("A\r\nB\r\0C", 7));

    const auto capture = rig.folder() / "netascii.pcap";
    // The server's transfer port: the source of the DATA packets.
    std::uint16_t serverPort = 0;
    for (const auto& d : record.tftpWire)
        if (!d.fromModule)
            serverPort = d.serverPort;
    writeCapture(capture, record.tftpWire, serverPort);
    const std::string decoded =
        run("tshark -r " + capture.string() + " -T fields -e tftp.opcode -e tftp.type -e tftp.block -e data 2>/dev/null");
    EXPECT_EQ(decoded, "1\tnetascii\t\t\n3\t\t1\t410d0a420d0043\n4\t\t1\t\n") << decoded;
}

}  // namespace
}  // namespace kv::snmpdrv
