/*
 * Starts a program from the build's bin folder and lets a test read its stdout and stderr through
 * two pipes. The constructor spawns the child, the read functions block until data or end of file,
 * and wait() reaps it and clears pid_. Read large output before calling wait(), since a child
 * blocks once a pipe is full.
 */
#include "platform/registry/tests/ChildProcess.h"

#include "platform/testing/TempMachineRoot.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::registry::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
{
    const std::string path = (kv::testing::buildBinFolder() / program).string();
    // argv borrows the strings of path and args, which outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, its own reads would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
    if (rc != 0)
        throw std::runtime_error("cannot start " + path);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    std::fclose(out_);
    std::fclose(err_);
}

bool ChildProcess::readLine(std::string& line)
{
    line.clear();
    for (int c; (c = std::fgetc(out_)) != EOF;) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts; an empty line returned true above.
    return !line.empty();
}

namespace {

std::string readRest(std::FILE* f)
{
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

}  // namespace

std::string ChildProcess::readOutput()
{
    return readRest(out_);
}

std::string ChildProcess::readErrors()
{
    return readRest(err_);
}

// Call this before wait(): afterwards pid_ is -1, which ::kill takes as every process it may
// signal.
void ChildProcess::kill(int signal)
{
    ::kill(pid_, signal);
}

int ChildProcess::wait()
{
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Tells the destructor that nothing is left to kill.
    pid_ = -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace kv::registry::testing
