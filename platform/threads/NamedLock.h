// A lock shared by name between processes, standing in for named mutexes and for named
// semaphores of count 1 (the only count in use). It is an flock on the file
// <machine root>/locks/<name>.lock, so the kernel drops it when the holder dies and a
// crashed holder never blocks anyone.
//
// Each object is one holder: two objects with the same name exclude each other, also
// within one process. One object is not for sharing between threads.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::threads {

class NamedLock {
public:
    // Opens (creating when missing) the lock file of `name`. Any text is a valid name;
    // bytes that are not letters, digits, '-', '_' or '.' are written as %XX in the file
    // name. Throws std::invalid_argument for an empty name or one whose file name would
    // not fit (255 bytes), std::system_error when the file cannot be opened.
    explicit NamedLock(std::string_view name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // False when another holder has it (the single-instance check).
    bool tryLock();
    // Blocks until this object holds the lock. Throws std::system_error on failure.
    void lock();
    void unlock();
    bool isHeld() const { return held_; }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace kv::threads
