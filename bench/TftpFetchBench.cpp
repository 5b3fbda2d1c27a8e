// A 16 MB octet fetch by the tftp-hpa client from our TFTP server and from tftpd-hpa, both
// on loopback, alternating; prints the median time of each and the median ratio
// tftpd-hpa/ours (at least 1.0: ours is as fast).  Usage: tftp_fetch_bench [rounds]
#include "drivers/snmp/TftpServer.h"
#include "platform/testing/TempMachineRoot.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Binding with port 0, left so by the zeroed address, makes the kernel pick an unused UDP port,
// and getsockname reads back which one. The socket is closed before returning so that tftpd-hpa
// can bind the same port.
std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Seconds for one fetch; exits when the file did not arrive whole.
double fetch(std::uint16_t port, const std::filesystem::path& out, std::uintmax_t size)
{
    // Without this, the copy from an earlier fetch could satisfy the size check below.
    std::filesystem::remove(out);
    // A stalled transfer is ended after 120 seconds with a nonzero status, which the check below
    // catches. The measured time includes starting the shell and the client, equally for both
    // servers.
    const std::string command =
        "timeout 120 tftp -m octet 127.0.0.1 " + std::to_string(port) + " -c get image.bin '" + out.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::error_code ec;
    // On error file_size returns the largest uintmax_t, so a missing file fails the comparison
    // too. Only the length is compared, not the content.
    if (rc != 0 || std::filesystem::file_size(out, ec) != size) {
        std::fprintf(stderr, "fetch from port %u failed\n", port);
        std::exit(1);
    }
    return took.count();
}

// Sorts its own copy, so the caller's order stays. The vector must not be empty; with an even
// count the upper middle value is taken, index 2 of 4.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 and so runs one round, which also keeps the medians'
    // vectors from being empty.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    kv::testing::TempMachineRoot root;
    // tftpd-hpa changes to its folder and may drop to its own user: a folder all can read.
    char folderName[] = "/tmp/tftp_fetch_bench.XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderName);
    // mkdtemp creates the folder with mode 0700; this widens it to 0755.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    const std::filesystem::path image = folder / "image.bin";
    // At TFTP's default 512-byte blocks this is exactly 31,250 full blocks, below the 16-bit block
    // number's limit.
    const std::uintmax_t size = 16'000'000;
    {
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 13);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before either server reads it.
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::permissions(image, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    const std::filesystem::path out = std::filesystem::path(std::getenv("KELVANE_ROOT")) / "received.bin";

    const std::uint16_t peerPort = freePort();
    const pid_t peer = ::fork();
    if (peer == 0) {
        // With -L the server stays in the foreground, so the forked pid remains the one to signal
        // and reap at the end.
        const std::string address = "127.0.0.1:" + std::to_string(peerPort);
        ::execl("/usr/sbin/in.tftpd", "in.tftpd", "-L", "-a", address.c_str(), "-s", folder.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its start, once, before any timing

    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        kv::snmp::TftpSettings settings;
        settings.image = image;
        settings.fileName = "image.bin";
        ::inet_aton("127.0.0.1", &settings.module);
        settings.bindAddress = settings.module;
        settings.port = 0;
        kv::snmp::TftpServer server(settings);
        if (!server.open())
            return 1;
        // run() gets its own thread because fetch blocks this one; stop() has to precede join().
        std::thread thread([&] { server.run(); });
        const double o = fetch(server.port(), out, size);
        server.stop();
        thread.join();
        const double t = fetch(peerPort, out, size);
        ours.push_back(o);
        theirs.push_back(t);
        // Each ratio pairs two neighbouring fetches: 2.0 s against our 1.6 s gives 1.25, so above
        // 1 ours is faster.
        ratios.push_back(t / o);
    }
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
    std::filesystem::remove_all(folder);

    std::printf("16 MB octet fetch by tftp-hpa, %d rounds\n", rounds);
    std::printf("our server: %.3f s (median)\n", median(ours));
    std::printf("tftpd-hpa:  %.3f s (median)\n", median(theirs));
    std::printf("ratio tftpd-hpa/ours: %.2f (median)\n", median(ratios));
    return 0;
}
