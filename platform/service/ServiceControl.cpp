/*
 * Keeps services as registry keys and controls their processes through recorded state and pid. The
 * functions that take an existing service go through openService(), and those that need its state
 * ask stateOf(), which checks the record against the living process. A start records StartPending,
 * spawns the program detached and stores its pid; the program then calls reportStatus(), which
 * waitWhileStartPending() observes. The order in which ProcessId and Status are written matters,
 * because other processes may read the key between the two writes.
 */
#include "platform/service/ServiceControl.h"

#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kv::service {

namespace {

using kv::registry::Hive;
using kv::registry::Key;

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

long openService(std::string_view name, Key& key)
{
    // A backslash would reach a key below or beside the intended one, so such a name counts as
    // unknown.
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    std::string path(kServicesKey);
    path += name;
    if (Key::open(Hive::LocalMachine, path, key) != kv::registry::ERROR_SUCCESS)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    std::string image;
    // A key without ImagePath is not a service, even if other values exist there.
    return key.getString("ImagePath", image) == kv::registry::ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST;
}

bool processLives(pid_t pid)
{
    // Signal 0 delivers nothing and just tests for existence; EPERM means that the process exists
    // but belongs to another user. The check for pid > 0 matters because kill() takes 0 and
    // negative numbers as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The recorded state, corrected to Stopped when the recorded process is gone.
State stateOf(const Key& key, pid_t& pid)
{
    std::uint32_t status = static_cast<std::uint32_t>(State::Stopped), id = 0;
    key.getDword("Status", status);
    key.getDword("ProcessId", id);
    pid = static_cast<pid_t>(id);
    const auto state = static_cast<State>(status);
    if (state == State::Stopped || (state != State::StartPending && !processLives(pid)))
        return State::Stopped;
    // A pending start with id 0 is still being spawned, so there is no process to check yet and it
    // stays StartPending.
    if (state == State::StartPending && id != 0 && !processLives(pid))
        return State::Stopped;
    return state;
}

// Starts `argv` in a new session, detached (the grandchild of this process, so that no
// zombie is left behind); returns its pid, or -1 with `execError` set when the program
// could not be started at all.
pid_t spawnDetached(std::vector<char*>& argv, int& execError)
{
    execError = 0;
    int fds[2];
    // This pipe carries the grandchild's pid back, which the caller cannot learn from its own
    // fork().
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // Closed by a successful exec; a failed one writes its errno here.
    int execFds[2];
    if (::pipe2(execFds, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0)
                ::dup2(null, 0);
            ::execv(argv[0], argv.data());
            // Saved at once, since the write() that follows may change errno.
            const int error = errno;
            (void)!::write(execFds[1], &error, sizeof error);
            ::_exit(127);
        }
        (void)!::write(fds[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    ::close(fds[1]);
    ::close(execFds[1]);
    pid_t pid = -1;
    // The intermediate child exits right after its write, so this wait is short and leaves no
    // zombie; the orphaned grandchild is reaped by the process that adopts it.
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (::read(fds[0], &pid, sizeof pid) != sizeof pid)
            pid = -1;
        // A successful exec closes the last write end, so read() returns 0 and execError stays 0.
        // This works because the parent has closed its own copy above. For a missing program the
        // read yields ENOENT instead, pid becomes -1 and startService() returns
        // ERROR_FILE_NOT_FOUND.
        ssize_t n;
        do
            n = ::read(execFds[0], &execError, sizeof execError);
        while (n < 0 && errno == EINTR);
        if (n == sizeof execError)
            pid = -1;
        else
            execError = 0;
    }
    ::close(fds[0]);
    ::close(execFds[0]);
    return pid;
}

}  // namespace

long createService(std::string_view name, const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return kv::registry::ERROR_INVALID_PARAMETER;
    Key key;
    std::string path(kServicesKey);
    path += name;
    long rc = Key::create(Hive::LocalMachine, path, key);
    std::uint32_t start = 0;
    // Written when no Start value can be read, so a second call leaves a chosen start type alone.
    if (rc == kv::registry::ERROR_SUCCESS && key.getDword("Start", start) != kv::registry::ERROR_SUCCESS)
        rc = key.setDword("Start", static_cast<std::uint32_t>(StartType::OnDemand));
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = key.setString("ImagePath", program.string());
    // With no arguments an older list is removed, or it would be passed to the new program; the
    // result of the removal is ignored because the value may not exist.
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = arguments.empty() ? (key.deleteValue("Arguments"), kv::registry::ERROR_SUCCESS)
                               : key.setMultiString("Arguments", arguments);
    return rc;
}

long deleteService(std::string_view name)
{
    Key key;
    // Opened first so that an unknown name gets the service error code. A running process is not
    // signalled; the key alone is deleted.
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    std::string path(kServicesKey);
    path += name;
    return Key::deleteKey(Hive::LocalMachine, path);
}

long startService(std::string_view name)
{
    Key key;
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    pid_t pid = 0;
    if (stateOf(key, pid) != State::Stopped)
        return ERROR_SERVICE_ALREADY_RUNNING;
    std::string program;
    std::vector<std::string> arguments;
    key.getString("ImagePath", program);
    key.getMultiString("Arguments", arguments);
    // The program becomes argv[0]. It is inserted before the pointers are collected, since a later
    // insertion would move the strings and leave argv dangling.
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The old pid is cleared before the state changes: StartPending beside a dead pid would be
    // read as Stopped.
    key.setDword("ProcessId", 0);
    key.setDword("Status", static_cast<std::uint32_t>(State::StartPending));
    int execError = 0;
    pid = spawnDetached(argv, execError);
    if (pid <= 0) {
        // Without this the service would stay StartPending, as stateOf() has no process to check
        // while the id is 0.
        key.setDword("Status", static_cast<std::uint32_t>(State::Stopped));
        return execError == ENOENT   ? kv::registry::ERROR_FILE_NOT_FOUND
               : execError == EACCES ? kv::registry::ERROR_ACCESS_DENIED
                                     : ERROR_PROCESS_ABORTED;
    }
    // The program may already have reported itself; its own pid is the same.
    key.setDword("ProcessId", static_cast<std::uint32_t>(pid));
    return ERROR_SUCCESS;
}

long stopService(std::string_view name, std::chrono::milliseconds timeout)
{
    Key key;
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    pid_t pid = 0;
    if (stateOf(key, pid) == State::Stopped || pid <= 0)
        return ERROR_SERVICE_NOT_ACTIVE;
    // Taken before the signal, so that the wait refers to this process even if its number is
    // reused after it ends.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // If the process ended in the meantime there is nothing left to stop, which counts as success.
    if (pidfd < 0)
        return processLives(pid) ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SUCCESS;
    long rc = ERROR_SUCCESS;
    if (::kill(pid, SIGTERM) == 0) {
        pollfd p{pidfd, POLLIN, 0};
        int n;
        // The pidfd becomes readable when the process ends. The cap of 1 << 30 ms keeps a long
        // timeout within poll()'s int.
        do
            n = ::poll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), 1 << 30)));
        while (n < 0 && errno == EINTR);
        if (n != 1)
            rc = ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    ::close(pidfd);
    if (rc == ERROR_SUCCESS)
        key.setDword("Status", static_cast<std::uint32_t>(State::Stopped));
    return rc;
}

long queryService(std::string_view name, State& state)
{
    Key key;
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    pid_t pid = 0;
    state = stateOf(key, pid);
    return ERROR_SUCCESS;
}

State waitWhileStartPending(std::string_view name, std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
{
    Key key;
    if (openService(name, key) != ERROR_SUCCESS)
        return State::Stopped;
    kv::registry::Watcher watcher(key, false);
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t pid = 0;
        const State state = stateOf(key, pid);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (state != State::StartPending || left <= std::chrono::milliseconds(0))
            return state;
        // A process that dies changes nothing in the registry, so the regular look every `poll` is
        // what finds it. With a timeout of 2500 ms and the default of 1000 the waits are at most
        // about 1000, 1000 and 500 ms.
        watcher.wait(std::min(left, poll));
    }
}

long setStartType(std::string_view name, StartType type)
{
    Key key;
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    if (type != StartType::Automatic && type != StartType::OnDemand)
        return kv::registry::ERROR_INVALID_PARAMETER;
    return key.setDword("Start", static_cast<std::uint32_t>(type));
}

long queryStartType(std::string_view name, StartType& type)
{
    Key key;
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    // Stays 0 when the value is missing, which like any number other than 2 gives OnDemand.
    std::uint32_t start = 0;
    key.getDword("Start", start);
    type = start == static_cast<std::uint32_t>(StartType::Automatic) ? StartType::Automatic : StartType::OnDemand;
    return ERROR_SUCCESS;
}

long reportStatus(std::string_view name, State state)
{
    Key key;
    if (const long rc = openService(name, key); rc != ERROR_SUCCESS)
        return rc;
    // The pid goes in before the state: Running beside a pid of 0 or a dead process would be read
    // as Stopped.
    long rc = key.setDword("ProcessId", static_cast<std::uint32_t>(::getpid()));
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = key.setDword("Status", static_cast<std::uint32_t>(state));
    return rc;
}

}  // namespace kv::service
