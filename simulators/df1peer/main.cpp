// df1peer: runs a DF1 station on a new pseudo-terminal and prints the terminal's path.
// Options: --bcc (BCC instead of CRC), --baud N (pace the line), --map COMn (write the
// registry value that points COMn at the terminal), --mintrel CATALOG (a Mintrel
// controller of that catalog number answers), --vantor BAUD (a Vantor controller at that
// home speed instead of the plain station). Runs until stdin closes.
#include "simulators/df1peer/Df1Peer.h"
#include "simulators/df1peer/Mintrel.h"
#include "simulators/df1peer/VantorController.h"

#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    kv::sim::PeerOptions options;
    std::string map;
    std::optional<kv::sim::Mintrel> mintrel;
    std::uint32_t vantor = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bcc"))
            options.crc = false;
        else if (!std::strcmp(argv[i], "--baud") && i + 1 < argc)
            options.paceBaud = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--map") && i + 1 < argc)
            map = argv[++i];
        else if (!std::strcmp(argv[i], "--mintrel") && i + 1 < argc) {
            kv::sim::MintrelConfig config;
            config.catalog = argv[++i];
            mintrel.emplace(config);
        }
        else if (!std::strcmp(argv[i], "--vantor") && i + 1 < argc &&
                 kv::sim::VantorController::speedCode(vantor = static_cast<std::uint32_t>(
                                                          std::strtoul(argv[++i], nullptr, 10))) != 0)
            continue;
        else {
            std::fprintf(stderr, "usage: df1peer [--bcc] [--baud N] [--map COMn] [--mintrel CATALOG] [--vantor BAUD]\n");
            return 2;
        }
    }
    kv::sim::Df1Peer peer(options);
    if (mintrel)
        peer.attach(&*mintrel);
    kv::sim::VantorController controller({.speed = vantor ? vantor : 2400});
    const bool started = vantor ? controller.start() : peer.start();
    if (!started) {
        std::fprintf(stderr, "df1peer: no pseudo-terminal\n");
        return 1;
    }
    const std::string& slave = vantor ? controller.slavePath() : peer.slavePath();
    if (!map.empty()) {
        kv::registry::Key key;
        if (kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::serial::kPortMapKey, key) != 0 ||
            key.setString(map, slave) != 0) {
            std::fprintf(stderr, "df1peer: cannot map %s\n", map.c_str());
            return 1;
        }
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
