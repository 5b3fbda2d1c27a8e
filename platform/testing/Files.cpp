/*
 * Collects a file's bytes or a command's standard output into one string, with no error report
 * beyond what the text shows.
 */
#include "platform/testing/Files.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kv::testing {

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    // Only standard output is piped; the command's error output goes wherever the test's own goes.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> chunk;
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

}  // namespace kv::testing
