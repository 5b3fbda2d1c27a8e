/*
 * Runs the current test case a second time in a child made by fork and exec, with a filter that
 * selects just that case. An environment variable tells the child that it is the second run, so it
 * goes on with the body instead of starting another process. The parent collects the output, waits
 * for the end and turns a bad exit into its own failure.
 */
#include "platform/testing/FreshProcess.h"

#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kv::testing {

namespace {

constexpr const char* kCaseVariable = "KV_FRESH_PROCESS_CASE";

// Works only while a test is running; outside one gtest has no current test info.
std::string currentCase()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Everything the child writes on stdout and stderr, until it closes them.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return text;
    }
}

}  // namespace

bool inFreshProcess()
{
    const std::string name = currentCase();
    // The name is compared too, so a value set for another case does not count.
    if (const char* running = std::getenv(kCaseVariable); running && name == running)
        return true;

    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "cannot make a pipe for the new process";
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv(kCaseVariable, name.c_str(), 1);
        char self[4096];
        // readlink adds no terminating zero, hence the spare byte. On failure the path becomes
        // empty, the exec fails and the child ends with 127.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        execProgram(self, {"--gtest_filter=" + name});
    }
    ::close(out[1]);
    // Read before waiting: a child with more output than the pipe holds would block and never end.
    // The end of the data comes only because the parent has closed its own writing end.
    const std::string output = child > 0 ? readAll(out[0]) : std::string();
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot start a new process for " << name;
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " failed in its own process:\n" << output;
    return false;
}

}  // namespace kv::testing
