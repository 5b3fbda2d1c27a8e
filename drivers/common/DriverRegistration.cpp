/*
 * Installs and removes a driver's registry settings. Registration starts the import tool as a
 * separate process and reports only a failed start, while unregistration deletes the driver's key
 * directly, hive by hive. The deletion reaches the registry through RegistryTree, whose live form
 * opens a key afresh for each call and so holds no state between steps.
 */
#include "drivers/common/DriverRegistration.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::drivers {

namespace {

class LiveRegistry final : public RegistryTree {
public:
    bool exists(registry::Hive root, const std::string& path) override
    {
        registry::Key key;
        return registry::Key::open(root, path, key) == 0;
    }
    std::optional<std::string> firstSubKey(registry::Hive root, const std::string& path) override
    {
        registry::Key key;
        // A key that cannot be opened looks like one without subkeys, which leaves the outcome to
        // the remove call that follows in the deletion.
        if (registry::Key::open(root, path, key) != 0)
            return std::nullopt;
        auto names = key.subKeyNames();
        if (names.empty())
            return std::nullopt;
        return names.front();
    }
    bool remove(registry::Hive root, const std::string& path) override
    {
        return registry::Key::deleteKey(root, path) == 0;
    }
};

// Starts `program` with its arguments, environment and working directory inherited; 0 or
// the errno of the failed start. Without `wait` the program runs on as the child of an
// intermediate process that ends at once, so nothing is left to reap.
int startProcess(const std::string& program, const std::vector<std::string>& arguments, bool wait)
{
    // The entries point into program and arguments, which stay alive through the fork; execve
    // needs the closing null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The started program's exec failure comes back through the pipe; a successful exec
    // closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        return e;
    }
    if (child == 0) {
        // Without wait the child forks again and exits at once; only the grandchild falls through
        // to execve. Exit code 127 tells the parent that this second fork failed.
        if (!wait) {
            const pid_t grandchild = fork();
            if (grandchild != 0)
                _exit(grandchild < 0 ? 127 : 0);
        }
        execve(program.c_str(), argv.data(), environ);
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    // The parent must close its own write end, or the read below would never see end of file after
    // a successful exec.
    close(report[1]);
    int startError = 0;
    ssize_t n;
    do
        n = read(report[0], &startError, sizeof startError);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    // A successful exec closes the pipe with nothing written, so read returns 0 and there is no
    // start error. Only a complete int counts as an errno.
    if (n != sizeof startError)
        startError = 0;
    int status = 0;
    // With wait this lasts until the program ends; without it, only until the intermediate process
    // has exited.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!wait && WIFEXITED(status) && WEXITSTATUS(status) == 127 && startError == 0)
        startError = EAGAIN;  // the intermediate process could not fork
    return startError;
}

}  // namespace

RegistryTree& liveRegistry()
{
    static LiveRegistry live;
    return live;
}

bool DeleteRegKeyRecursive(registry::Hive root, const std::string& path, RegistryTree& tree)
{
    // A missing key counts as deleted, so profiles that never had the driver's settings cause no
    // failure.
    if (!tree.exists(root, path))
        return true;
    // Each pass removes the subkey it was given, so the next query yields another one. For key A
    // with subkeys B and C, the order is A\B, A\C, then A itself.
    while (auto sub = tree.firstSubKey(root, path)) {
        if (!DeleteRegKeyRecursive(root, path + "\\" + *sub, tree))
            return false;
    }
    return tree.remove(root, path);
}

void registerDriver(const DriverRegistration& driver, const std::filesystem::path& driverFolder,
                    const StartFailure& failed)
{
    const std::filesystem::path file = driverFolder / driver.registrationFile;
    std::error_code ec;
    // The error_code overload does not throw; a failed check reads as an absent file and skips the
    // import.
    if (driver.onlyWhenFilePresent && !std::filesystem::exists(file, ec))
        return;
    const std::string kvreg = (driverFolder / "kvreg").string();
    if (const int e = startProcess(kvreg, {"import", file.string()}, driver.waitForImport); e != 0 && failed)
        failed(std::strerror(e));
}

void unregisterDriver(const DriverRegistration& driver, const UsersFailure& failed)
{
    registry::Key users;
    if (const long rc = registry::Key::open(registry::Hive::Users, "", users); rc != 0) {
        if (failed)
            failed("error " + std::to_string(rc));
    } else {
        for (const std::string& profile : users.subKeyNames())
            DeleteRegKeyRecursive(registry::Hive::Users, profile + "\\" + driver.keyPath);
    }
    // Runs even when the user hives could not be opened.
    DeleteRegKeyRecursive(registry::Hive::LocalMachine, driver.keyPath);
}

}  // namespace kv::drivers
