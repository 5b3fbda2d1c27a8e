/*
 * Gives tests a machine root of their own through KELVANE_ROOT, and helpers that run work or
 * programs in child processes. Children inherit the environment, so they see the same temporary
 * root. The helpers report a child's fate through its exit status.
 */
#include "platform/testing/TempMachineRoot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kv::testing {

TempMachineRoot::TempMachineRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kvroot-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a string it may change. A
    // failure throws before the environment is touched.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary machine root");
    path_ = pattern;
    // previous_ stays empty when the variable was not set, so the destructor can tell unset from
    // set to an empty text.
    if (const char* old = std::getenv("KELVANE_ROOT"))
        previous_ = old;
    setenv("KELVANE_ROOT", path_.c_str(), 1);
}

TempMachineRoot::~TempMachineRoot()
{
    if (previous_)
        setenv("KELVANE_ROOT", previous_->c_str(), 1);
    else
        unsetenv("KELVANE_ROOT");
    std::error_code ec;
    // The error code version does not throw on a failed removal, which would be fatal in a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path buildBinFolder()
{
    // An empty value counts as not set.
    if (const char* bin = std::getenv("KV_BUILD_BIN"); bin && *bin)
        return bin;
    return std::filesystem::current_path();
}

// The program path also serves as argv[0]. execv returns only on failure, and the child then ends
// with 127.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

bool inAnotherProcess(const std::function<bool()>& work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // _exit skips the exit handlers and the flushing of output buffers copied from the parent,
    // which would otherwise happen twice.
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Appends to output without clearing it, and hands onOutput the whole text so far after each
// piece. The alarm survives the exec: a program still running after `safety` seconds is ended by a
// signal, and the result is -1.
int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
               unsigned safety, const std::function<void(const std::string&)>& onOutput)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::alarm(safety);
        execProgram(program, arguments);
    }
    ::close(out[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
        if (onOutput)
            onOutput(output);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kv::testing
