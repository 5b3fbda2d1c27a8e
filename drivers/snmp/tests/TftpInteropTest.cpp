// Our TFTP server as Debian's tftp-hpa and atftp clients see it: octet fetches of every size
// up to 16 MiB (past block 32767) byte for byte, a netascii fetch, and a refused name.
#include "drivers/snmp/TftpServer.h"

#include "platform/testing/Files.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace kv::snmp {
namespace {

struct Client {
    const char* name;
    const char* program;
    // A shell command that fetches `name` from port %PORT% into `out`.
    std::string command(std::uint16_t port, const std::string& remote, const std::string& out,
                        const std::string& mode) const
    {
        const std::string p = std::to_string(port);
        if (std::string(name) == "tftp-hpa")
            return "timeout 120 tftp -m " + mode + " 127.0.0.1 " + p + " -c get " + remote + " '" + out + "' 2>&1";
        return "timeout 120 atftp --option 'mode " + mode + "' -g -r " + remote + " -l '" + out + "' 127.0.0.1 " + p +
               " 2>&1";
    }
};

const Client kClients[] = {{"tftp-hpa", "/usr/bin/tftp"}, {"atftp", "/usr/bin/atftp"}};

class TftpInteropTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::getenv("KELVANE_ROOT");

    // Serves `image` once and runs `client`; what the client wrote.
    std::string fetch(const Client& client, const std::string& image, const std::string& remote,
                      const std::string& mode, std::string* output = nullptr)
    {
        std::ofstream(dir / "image.bin", std::ios::binary) << image;
        TftpSettings settings;
        settings.image = dir / "image.bin";
        settings.fileName = "zmt1_0201.bin";
        ::inet_aton("127.0.0.1", &settings.module);
        settings.bindAddress = settings.module;
        settings.port = 0;
        TftpServer server(settings);
        EXPECT_TRUE(server.open());
        std::thread thread([&] { server.run(); });
        const std::filesystem::path out = dir / "received.bin";
        std::filesystem::remove(out);
        const std::string said = kv::testing::commandOutput(client.command(server.port(), remote, out, mode));
        if (output)
            *output = said;
        server.stop();
        thread.join();
        return kv::testing::readFile(out);
    }
};

TEST_F(TftpInteropTest, OctetFetchesAreByteIdentical)
{
    const std::size_t sizes[] = {0, 1, 511, 512, 1024, 1 << 20, 16 << 20};
    for (const Client& client : kClients) {
        if (::access(client.program, X_OK) != 0) {
            ADD_FAILURE() << client.name << " is not installed (scripts/install-deps.sh)";
            continue;
        }
        for (const std::size_t size : sizes) {
            std::string image(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                image[i] = static_cast<char>(i * 31 + i / 512);
            std::string said;
            const std::string received = fetch(client, image, "ZMT1_0201.BIN", "octet", &said);
            EXPECT_EQ(received.size(), size) << client.name << " " << size << ": " << said;
            EXPECT_TRUE(received == image) << client.name << " " << size;
        }
    }
}

TEST_F(TftpInteropTest, NetasciiAndRefusal)
{
    // Lines end in LF here; the client turns the CR LF on the wire back into LF.
    const std::string text = "ZMT-1 image\nline 2\n";
    EXPECT_EQ(fetch(kClients[0], text, "ZMT1_0201.BIN", "netascii"), text);

    std::string said;
    fetch(kClients[0], text, "other.bin", "octet", &said);
    EXPECT_NE(said.find("File not found"), std::string::npos) << said;
}

}  // namespace
}  // namespace kv::snmp
