/*
 * Turns a lock name into a file under the machine root and takes an exclusive flock on it. The
 * constructor opens the descriptor, which stays open for the object's life; tryLock() and lock()
 * differ only in LOCK_NB. Holding is not counted: locking again while held does nothing, and one
 * unlock() releases.
 */
#include "platform/threads/NamedLock.h"

#include "platform/fs/Fs.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace kv::threads {

namespace {

constexpr std::string_view kSuffix = ".lock";
constexpr std::size_t kMaxFileName = 255;  // NAME_MAX

// Keeps names readable and distinct: "a/b" and "a_b" must not share a file.
std::string lockFileName(std::string_view name)
{
    if (name.empty())
        throw std::invalid_argument("a named lock needs a name");
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string file;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F.
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_' || c == '.';
        if (plain) {
            file += char(c);
        } else {
            // '%' is itself escaped, as %25, so no two names collide: "a/b" becomes "a%2Fb.lock".
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 0xF];
        }
        // The suffix takes 5 of the 255 bytes, leaving 250 for the escaped name.
        if (file.size() + kSuffix.size() > kMaxFileName)
            throw std::invalid_argument("lock name too long");
    }
    return file + std::string(kSuffix);
}

bool flockRetrying(int fd, int operation)
{
    // A signal can interrupt a blocking flock, so EINTR tries again; EWOULDBLOCK arises only with
    // LOCK_NB and means another holder.
    while (flock(fd, operation) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "flock");
    }
    return true;
}

}  // namespace

NamedLock::NamedLock(std::string_view name)
{
    const std::string file = lockFileName(name);
    const auto folder = kv::fs::machineRoot() / "locks";
    std::filesystem::create_directories(folder);
    path_ = folder / file;
    // Close-on-exec: a started program must not inherit (and so keep) the lock.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
}

NamedLock::~NamedLock()
{
    ::close(fd_);
}

bool NamedLock::tryLock()
{
    if (!held_)
        held_ = flockRetrying(fd_, LOCK_EX | LOCK_NB);
    return held_;
}

void NamedLock::lock()
{
    if (!held_)
        held_ = flockRetrying(fd_, LOCK_EX);
}

void NamedLock::unlock()
{
    if (held_)
        flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace kv::threads
