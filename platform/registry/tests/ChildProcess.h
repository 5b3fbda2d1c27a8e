// Test support: a program of the build run as a child process, its stdout and stderr
// on pipes. The destructor kills and reaps a child that is still running.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::registry::testing {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of stdout, without its newline; false at the end.
    bool readLine(std::string& line);
    std::string readOutput();  // the rest of stdout
    std::string readErrors();  // the rest of stderr
    void kill(int signal);
    // The exit status, or 128 + the signal that ended it.
    int wait();

private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

}  // namespace kv::registry::testing
