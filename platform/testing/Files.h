// Test support: what a file or a command left behind, read whole.
#pragma once

#include <filesystem>
#include <string>

namespace kv::testing {

// The bytes of `file`; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// What `command` (run by /bin/sh) wrote to its standard output.
std::string commandOutput(const std::string& command);

}  // namespace kv::testing
