// Test helper: writes values into HKLM\<key> one transaction each and prints the index
// of every value once its write returned, so that a test knows what was completed.
//   registry_writer KEY PREFIX COUNT SIZE   (COUNT 0: until killed)
// Value <PREFIX><i> is REG_BINARY of SIZE bytes, each (i % 251).
#include "platform/registry/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kv::registry;

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string prefix = argv[2];
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    const std::size_t size = std::strtoul(argv[4], nullptr, 10);
    Key key;
    if (const long rc = Key::create(Hive::LocalMachine, argv[1], key)) {
        std::fprintf(stderr, "registry_writer: cannot create the key (error %ld)\n", rc);
        return 1;
    }
    for (unsigned long i = 0; count == 0 || i < count; ++i) {
        const Value value{REG_BINARY, std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(i % 251))};
        if (const long rc = key.setValue(prefix + std::to_string(i), value)) {
            std::fprintf(stderr, "registry_writer: value %lu failed (error %ld)\n", i, rc);
            return 1;
        }
        std::printf("%lu\n", i);
        std::fflush(stdout);
    }
    return 0;
}
