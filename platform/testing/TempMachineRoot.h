// Test support: a fresh, empty machine root for the lifetime of the object. It points
// KELVANE_ROOT at a new temporary folder and removes the folder afterwards, so that no
// test sees the registry, event logs or files of another.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::testing {

class TempMachineRoot {
public:
    TempMachineRoot();
    ~TempMachineRoot();
    TempMachineRoot(const TempMachineRoot&) = delete;
    TempMachineRoot& operator=(const TempMachineRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// The folder that holds the built libraries and programs (for tests that start them).
std::filesystem::path buildBinFolder();

// In a forked child: replaces the process with `program` and `arguments`; a program that
// cannot be run ends the child with 127.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& arguments);

// Runs `program` to its end with standard input from /dev/null and standard output and
// error collected in `output`; `onOutput` sees the output so far after each read. The exit
// code, or -1 when the program did not end by itself: after `safety` seconds an alarm ends
// it, so a hung program ends the test instead of blocking it.
int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
               unsigned safety = 120, const std::function<void(const std::string&)>& onOutput = {});

// Runs `work` in a forked child, as another process of the machine would, and waits for
// it: true when it returned true. The child touches only what `work` does (no test
// framework), so `work` must not need other threads of this process.
bool inAnotherProcess(const std::function<bool()>& work);

}  // namespace kv::testing
