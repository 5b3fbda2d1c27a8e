#include "platform/registry/Registry.h"

#include "platform/registry/Store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace kv::registry {

using detail::Store;

// Every committed write of any process lands in the store's folder (the WAL file), so
// a change to that folder is the cue to compare the key's change stamp again.
Watcher::Watcher(const Key& key, bool subtree) : key_(key.id_), subtree_(subtree)
{
    const std::filesystem::path folder = Store::folder();
    std::filesystem::create_directories(folder);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    if (inotify_add_watch(inotify_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        const int error = errno;
        close(inotify_);
        throw std::system_error(error, std::generic_category(), "inotify_add_watch");
    }
    seen_ = stamp();
}

Watcher::~Watcher()
{
    close(inotify_);
}

std::int64_t Watcher::stamp() const
{
    std::int64_t now = seen_;
    Store::run(false, [&](Store& store) -> long {
        now = store.stamp(key_, subtree_);
        return ERROR_SUCCESS;
    });
    return now;
}

bool Watcher::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        char events[4096];
        while (read(inotify_, events, sizeof events) > 0) {
        }
        if (const std::int64_t now = stamp(); now != seen_) {
            seen_ = now;
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Every commit touches the folder, so a quiet folder until the deadline means
        // no change.
        pollfd fd{inotify_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX))) == 0)
            return false;
    }
}

}  // namespace kv::registry
