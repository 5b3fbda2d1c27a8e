// cipsim: an EtherNet/IP adapter with simulated devices, for demos and trying by hand.
//
//   cipsim [--address A] [--port P] [--device "ROUTE BYTES"]... [--pcap FILE]
//
// Without --device it serves one device at the adapter itself and one at route "1 0".
// Runs until interrupted.
#include "simulators/cipsim/Adapter.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::vector<std::uint8_t> parseRoute(const std::string& text)
{
    std::vector<std::uint8_t> route;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> value && value <= 255)
        route.push_back(static_cast<std::uint8_t>(value));
    return route;
}

}  // namespace

int main(int argc, char** argv)
{
    kv::cipsim::Adapter::Options options;
    std::vector<std::vector<std::uint8_t>> routes;
    std::string pcap;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            if (port < 0 || port > 65535) {
                std::cerr << "cipsim: bad port\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--device" && hasValue) {
            routes.push_back(parseRoute(argv[++i]));
        } else if (arg == "--pcap" && hasValue) {
            pcap = argv[++i];
        } else {
            std::cerr << "usage: cipsim [--address A] [--port P] [--device \"ROUTE BYTES\"]... [--pcap FILE]\n";
            return 2;
        }
    }
    if (routes.empty())
        routes = {{}, {1, 0}};

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        kv::cipsim::Adapter adapter(options);
        for (const auto& route : routes)
            adapter.addDevice({.route = route});
        if (!pcap.empty())
            adapter.recordTo(pcap);
        adapter.start();
        std::cout << "cipsim: listening on " << options.address << ":" << adapter.port() << std::endl;
        int signal = 0;
        sigwait(&signals, &signal);
    } catch (const std::exception& e) {
        std::cerr << "cipsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
