// A third-party peer program (an SNMP agent, a TFTP server) that a test runs in the
// background and ends when it is done.
#pragma once

#include "platform/testing/TempMachineRoot.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::snmp::testing {

class PeerProcess {
public:
    // Runs `program` with its output to `log`; a program that never stops is ended by the
    // alarm instead of blocking the test.
    PeerProcess(const std::string& program, const std::vector<std::string>& arguments, const std::filesystem::path& log)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::alarm(300);
            kv::testing::execProgram(program, arguments);
        }
    }
    ~PeerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace kv::snmp::testing
