// The cipsim program as the demo runs it: the port it prints, the revision after an update,
// the images it writes when stopped, and the arguments it refuses.
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/RawClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::cipsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the program as a child process with its standard output on a pipe. The child is reaped
// once, by stop or, when a test leaves early, by the destructor.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::alarm(60);  // safety net: a program that never stops ends the test instead of blocking it
            const std::string program = (kv::testing::buildBinFolder() / "cipsim").string();
            kv::testing::execProgram(program, arguments);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now; with that still open, reading would
        // never see the end of output after the child exits.
        output_ = out[0];
    }
    ~Program()
    {
        // pid_ is still set when a failed assertion or an exception skipped stop. The child is
        // then killed so that it does not outlive the test.
        if (pid_ > 0)
            stop(SIGKILL);
        ::close(output_);
    }

    // The first line the program prints; empty when it ends without one.
    std::string firstLine()
    {
        std::string line;
        char c;
        // One byte at a time, so that nothing after the newline is taken from the pipe. A read of
        // 0 means that the child ended.
        while (::read(output_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Sends `signal` and returns the exit code (-1 when killed).
    int stop(int signal = SIGTERM)
    {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as reaped, so that the destructor does not signal a number that may by
        // then belong to another process.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

std::uint16_t portOf(const std::string& line)
{
    const std::string prefix = "cipsim: listening on 127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // rfind from position 0 tests for a prefix. Any other line gives 0, which the caller asserts
    // against, and never reaches stoi.
    return line.rfind(prefix, 0) == 0 ? static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size()))) : 0;
}

TEST(CipsimProgram, UpdatedDeviceReportsTheNewRevisionAndItsImageIsWrittenOnStop)
{
    // Declared before the program, so that the folder is removed after the child has gone.
    kv::testing::TempMachineRoot root;
    // Port 0 lets the system pick a free port, which avoids clashes between test runs; the printed
    // line tells which.
    Program program({"--port", "0", "--device", "1 0", "--device", "1 4", "--updates-to", "3.2", "--images",
                     root.path().string()});
    const std::uint16_t port = portOf(program.firstLine());
    ASSERT_NE(port, 0);
    {
        // The inner scope closes the connection before the program is told to stop.
        RawClient client(port);
        const Bytes route{1, 4};
        auto ask = [&](const Bytes& request) {
            auto reply = client.send(route, request);
            EXPECT_TRUE(reply && reply->size() >= 4 && (*reply)[2] == 0);
            // A status of 0 comes without extended words here, so the data starts at byte 4.
            return reply ? Bytes(reply->begin() + 4, reply->end()) : Bytes{};
        };
        // Announces 5 bytes for instance 2; the blocks bring 3 and 2, which completes the image.
        ask(makeRequest(0x4B, 0xA1, 2, std::nullopt, Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
        ask(makeRequest(0x4D, 0xA1, 2, std::nullopt, Bytes{1, 0, 0, 0, 'a', 'b', 'c'}));
        ask(makeRequest(0x4D, 0xA1, 2, std::nullopt, Bytes{2, 0, 0, 0, 'd', 'e'}));
        // The image is complete but the old revision still answers; the change needs the reset
        // below.
        EXPECT_EQ(ask(makeRequest(0x0E, 1, 1, 4)), (Bytes{1, 1}));
        ask(makeRequest(0x05, 1, 1, std::nullopt, Bytes{0}));
        EXPECT_EQ(ask(makeRequest(0x0E, 1, 1, 4)), (Bytes{3, 2}));
    }
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(kv::testing::readFile(root.path() / "1-4.2.bin"), "abcde");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        if (entry.path().extension() == ".bin")
            files.push_back(entry.path().filename().string());
    // The device at 1 0 and the other instances of 1 4 received nothing, so one file is expected.
    EXPECT_EQ(files, std::vector<std::string>{"1-4.2.bin"}) << "only instances that hold an image";
}

TEST(CipsimProgram, RefusesBadArguments)
{
    // The last row gives an option without its value, the others a value out of range or of the
    // wrong form.
    const std::vector<std::string> rows[] = {
        {"--updates-to", "2"}, {"--updates-to", "2.1.3"}, {"--updates-to", "256.0"},
        {"--updates-to", "2.x"}, {"--port", "70000"},      {"--images"},
    };
    for (const auto& arguments : rows) {
        SCOPED_TRACE(arguments.back());
        Program program(arguments);
        // The messages go to standard error, so standard output ends without a line.
        EXPECT_EQ(program.firstLine(), "");
        // Signal 0 delivers nothing: stop just waits here for the program to end by itself with
        // code 2.
        EXPECT_EQ(program.stop(0), 2);
    }
}

}  // namespace
}  // namespace kv::cipsim
