#include "platform/registry/ChangeStamp.h"

#include "platform/registry/Store.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::registry::detail {

namespace {

// The file: the count of commits, then the number of pending marks.
struct Counters {
    std::uint64_t commits;
    std::uint64_t pending;
};
constexpr off_t kFileSize = 4096;
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free, "counters shared between processes");

std::atomic_ref<std::uint64_t> commits(void* map)
{
    return std::atomic_ref<std::uint64_t>(static_cast<Counters*>(map)->commits);
}

std::atomic_ref<std::uint64_t> pending(void* map)
{
    return std::atomic_ref<std::uint64_t>(static_cast<Counters*>(map)->pending);
}

void lock(int fd, int operation)
{
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

}  // namespace

ChangeStamp::ChangeStamp(const std::filesystem::path& file)
{
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    // Growing a file that another process grew already changes nothing.
    const bool sized = fd_ >= 0 && ::fstat(fd_, &st) == 0 && (st.st_size >= kFileSize || ::ftruncate(fd_, kFileSize) == 0);
    if (sized)
        map_ = ::mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (!sized || map_ == MAP_FAILED) {
        map_ = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
        throw SqlError("cannot map " + file.string());
    }
}

ChangeStamp::~ChangeStamp()
{
    ::munmap(map_, sizeof(Counters));
    ::close(fd_);
}

std::optional<std::uint64_t> ChangeStamp::current()
{
    // Marks first: a commit that is visible already has its mark standing until its count.
    if (pending(map_).load() != 0 && !clearDeadMarks())
        return std::nullopt;
    return commits(map_).load();
}

bool ChangeStamp::clearDeadMarks()
{
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return false;  // a writer is between mark and count
    if (pending(map_).exchange(0) != 0)
        commits(map_).fetch_add(1);
    lock(fd_, LOCK_UN);
    return true;
}

void ChangeStamp::beginCommit()
{
    lock(fd_, LOCK_SH);
    pending(map_).fetch_add(1);
}

void ChangeStamp::endCommit()
{
    commits(map_).fetch_add(1);
    pending(map_).fetch_sub(1);
    lock(fd_, LOCK_UN);
}

}  // namespace kv::registry::detail
