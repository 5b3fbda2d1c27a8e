// The store's count of committed writes, shared by every process of the machine root
// through a small file mapped beside the store, so that a process can tell with two
// memory reads whether anything changed since it read: reads kept while the count stays
// are still what the store holds. Internal to the library.
//
// A writer marks its commit as pending before it commits and counts it after; while a
// mark stands nothing read may be kept. A writer killed in between leaves its mark behind:
// every writer holds a shared flock on the file from mark to count, so a reader that gets
// the lock exclusively knows that no writer is left in between and clears the marks
// (counting a change, as the dead writer may have committed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kv::registry::detail {

class ChangeStamp {
public:
    // Opens (creating) and maps the file; throws SqlError when it cannot.
    explicit ChangeStamp(const std::filesystem::path& file);
    ~ChangeStamp();
    ChangeStamp(const ChangeStamp&) = delete;
    ChangeStamp& operator=(const ChangeStamp&) = delete;

    // The number of commits so far; nullopt while a commit is under way.
    std::optional<std::uint64_t> current();

    // Around one write transaction's commit, whether or not it succeeds.
    void beginCommit();
    void endCommit();

private:
    bool clearDeadMarks();

    int fd_ = -1;
    void* map_ = nullptr;
};

}  // namespace kv::registry::detail
