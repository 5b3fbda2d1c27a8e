// cipsim: an EtherNet/IP adapter with simulated devices, for demos and trying by hand.
//
//   cipsim [--address A] [--port P] [--device "ROUTE BYTES"]... [--pcap FILE]
//          [--updates-to MAJOR.MINOR] [--images FOLDER]
//
// Without --device it serves one device at the adapter itself and one at route "1 0".
// --updates-to: the revision the devices report once reset after an accepted image.
// Runs until interrupted (SIGINT, SIGTERM); then, with --images, writes the image that each
// NVS instance holds to FOLDER/<route>.<instance>.bin (route bytes joined by "-", "adapter"
// for the adapter's own device), so that a script can compare what arrived.
#include "simulators/cipsim/Adapter.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::vector<std::uint8_t> parseRoute(const std::string& text)
{
    std::vector<std::uint8_t> route;
    std::istringstream in(text);
    // Read as unsigned because extraction into an 8-bit type would take a character: "1" would
    // give 49. An empty text gives the empty route, which is the adapter's own device.
    unsigned value = 0;
    while (in >> value && value <= 255)
        route.push_back(static_cast<std::uint8_t>(value));
    return route;
}

std::optional<kv::cipsim::Revision> parseRevision(const std::string& text)
{
    unsigned major = 0, minor = 0;
    char dot = 0, rest = 0;
    // The fourth conversion catches trailing text. "3.2" converts three items and passes, "2.1.3"
    // converts four and "2.x" two, so both are refused. The range check comes before the casts,
    // which would turn 256 into 0.
    if (std::sscanf(text.c_str(), "%u%c%u%c", &major, &dot, &minor, &rest) != 3 || dot != '.' || major > 255 ||
        minor > 255)
        return std::nullopt;
    return kv::cipsim::Revision{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
}

std::string routeName(const std::vector<std::uint8_t>& route)
{
    if (route.empty())
        return "adapter";
    std::string name;
    // The separator goes before each byte but the first: {1, 4} becomes "1-4".
    for (std::uint8_t b : route)
        name += (name.empty() ? "" : "-") + std::to_string(b);
    return name;
}

bool saveImages(kv::cipsim::Adapter& adapter, const std::vector<std::vector<std::uint8_t>>& routes,
                const std::filesystem::path& folder)
{
    // The default configuration gives the right count because main adds its devices without a
    // flash configuration of their own.
    const std::uint32_t instances = kv::cipsim::FlashConfig{}.instanceCount;
    for (const auto& route : routes)
        for (std::uint32_t instance = 1; instance <= instances; ++instance) {
            // An instance without an image leaves no file, so a script can tell "nothing arrived"
            // from a stored image.
            const auto image = adapter.device(route)->flash().image(instance);
            if (image.empty())
                continue;
            const auto file = folder / (routeName(route) + "." + std::to_string(instance) + ".bin");
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            // The flush forces buffered bytes out, so a full disk shows here. A file that could
            // not be opened also ends here, since its stream is already in a failed state.
            if (!out.flush()) {
                std::cerr << "cipsim: cannot write " << file << "\n";
                return false;
            }
        }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    kv::cipsim::Adapter::Options options;
    std::vector<std::vector<std::uint8_t>> routes;
    std::string pcap;
    std::filesystem::path images;
    std::optional<kv::cipsim::Revision> updatesTo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that stands last without its value matches no branch below and ends in the
        // usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            // Checked while still a long: the cast to 16 bits would turn 70000 into 4464.
            if (port < 0 || port > 65535) {
                std::cerr << "cipsim: bad port\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--device" && hasValue) {
            routes.push_back(parseRoute(argv[++i]));
        } else if (arg == "--pcap" && hasValue) {
            pcap = argv[++i];
        } else if (arg == "--images" && hasValue) {
            images = argv[++i];
        } else if (arg == "--updates-to" && hasValue) {
            updatesTo = parseRevision(argv[++i]);
            if (!updatesTo) {
                std::cerr << "cipsim: bad revision\n";
                return 2;
            }
        } else {
            std::cerr << "usage: cipsim [--address A] [--port P] [--device \"ROUTE BYTES\"]... [--pcap FILE]\n"
                         "              [--updates-to MAJOR.MINOR] [--images FOLDER]\n";
            return 2;
        }
    }
    if (routes.empty())
        routes = {{}, {1, 0}};

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the adapter exists, because threads inherit the mask of the thread that
    // creates them. With a thread left unblocked, SIGTERM would end the process there instead of
    // waiting for sigwait, and no image would be written.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        kv::cipsim::Adapter adapter(options);
        for (const auto& route : routes)
            adapter.addDevice({.route = route, .revisionAfterUpdate = updatesTo});
        // Recording is set up before start, ahead of the first connection.
        if (!pcap.empty())
            adapter.recordTo(pcap);
        adapter.start();
        // The port is asked from the adapter, since port 0 in the options is not the one it
        // listens on. std::endl flushes, which matters when standard output is a pipe and a parent
        // waits for this line.
        std::cout << "cipsim: listening on " << options.address << ":" << adapter.port() << std::endl;
        int signal = 0;
        sigwait(&signals, &signal);
        // Images are saved after the stop, when serving is over.
        adapter.stop();
        if (!images.empty() && !saveImages(adapter, routes, images))
            return 1;
    } catch (const std::exception& e) {
        // Run-time failures exit with 1, bad arguments with 2.
        std::cerr << "cipsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
