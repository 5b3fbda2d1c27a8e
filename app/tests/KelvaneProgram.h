// The Kelvane program run as a user runs it, with standard input and output on pipes, and
// the fixture of the end-to-end tests that start it: kvsetup's installation plus the test
// driver's trace. The test target defines KV_SOURCE_DIR.
#pragma once

#include "app/tests/InstalledProgram.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::app::e2e {

using namespace std::chrono_literals;
using kv::app::testing::readFile;

// One run of the program with its standard input and output on pipes.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            const std::string program = (kv::testing::buildBinFolder() / "Kelvane").string();
            kv::testing::execProgram(program, arguments);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            char buffer[512];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard guard(lock_);
                output_.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
            ::close(fd);
            std::lock_guard guard(lock_);
            closed_ = true;
            changed_.notify_all();
        });
    }
    ~Program()
    {
        if (!exited_)
            ::kill(pid_, SIGKILL), wait();
        if (input_ >= 0)
            ::close(input_);
        reader_.join();
    }

    void press() { ASSERT_EQ(::write(input_, "x", 1), 1); }
    void signal(int number) { ::kill(pid_, number); }

    // True once the output holds `text` (or the program has closed it).
    bool waitForOutput(const std::string& text)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 60s, [&] { return output_.find(text) != std::string::npos || closed_; }) &&
               output_.find(text) != std::string::npos;
    }
    // The exit code; -1 when the program did not end in time (it is then killed).
    int wait()
    {
        {
            std::unique_lock guard(lock_);
            if (!changed_.wait_for(guard, 90s, [&] { return closed_; }))
                ::kill(pid_, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output()
    {
        std::lock_guard guard(lock_);
        return output_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
};

class KelvaneProgram : public kv::app::testing::InstalledProgram {
protected:
    void SetUp() override
    {
        InstalledProgram::SetUp();
        setenv("KV_TESTDRIVER_TRACE", trace().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KV_TESTDRIVER_TRACE");
        InstalledProgram::TearDown();
    }
    // What the device received: every transfer's bytes in order.
    std::filesystem::path record() const { return root.path() / "record.bin"; }
    // The test driver's trace: every call with its route, in the order made.
    std::filesystem::path trace() const { return root.path() / "trace.txt"; }
    std::string log() const { return readFile(kv::app::programDirectory() / "Kelvane.log"); }

    const std::string image = "KELVANE-TEST-IMAGE";
};

}  // namespace kv::app::e2e
