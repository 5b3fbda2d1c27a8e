// The files of one log: "records" (a header, then EVENTLOGRECORDs in number order) and
// "index" (the offset of every record), guarded by an flock on "lock" (taken anew on the
// folder's new lock file when the folder was removed meanwhile). The index is
// derived data: each process checks it against the records file whenever it takes the
// lock, completes it, and cuts off a torn record that a crashed writer left. Dropping the
// oldest records moves the live start in the header; when the dead part outgrows the live
// part both files are written anew and renamed into place (a new generation).
#pragma once

#include "platform/eventlog/EventLog.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kv::eventlog {

class LogFile {
public:
    // Creates the folder and the lock file; throws std::system_error when it cannot.
    explicit LogFile(std::filesystem::path folder);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Holds the lock for one operation and brings the state up to date.
    class Lock {
    public:
        explicit Lock(LogFile& file);
        ~Lock();
        long status() const { return status_; }
    private:
        LogFile& file_;
        long status_;
    };

    // All below need a Lock with status 0.
    std::uint32_t oldest() const { return oldest_; }
    std::uint32_t next() const { return firstNumber_ + std::uint32_t(offsets_); }  // newest + 1
    // The log's size as Windows counts it: file header, records, end-of-file record.
    std::uint64_t logSize() const;

    // Appends a record, numbering it next(); drops old records first when the limits ask
    // for it. `now` is for retention.
    long append(std::vector<std::uint8_t> record, const Limits& limits, std::uint32_t now);
    // Where records lie in the records file.
    struct Extent {
        std::uint64_t offset;
        std::uint32_t length;
    };
    // The extents of up to `count` records from number `first` on, as far as the log
    // goes, from one read of the index; false when `first` is not in the log or the index
    // is damaged.
    bool extents(std::uint32_t first, std::uint32_t count, std::vector<Extent>& out);
    // Reads `size` bytes at `offset` of the records file: consecutive records in one read.
    bool readRecords(std::uint64_t offset, std::size_t size, std::uint8_t* out);
    long backup(const std::filesystem::path& file, const Limits& limits);
    long clear();

private:
    bool openLock();
    long lock();  // takes the lock and syncs
    long sync();
    long reopen(std::uint64_t& recordsSize, std::uint64_t& indexSize);
    long create(std::uint32_t generation);
    long rewrite(std::uint32_t generation, std::uint32_t oldest, std::uint64_t liveOffset);
    long rebuildIndex();
    long completeIndex();
    long writeHeader();
    bool offsetOf(std::uint32_t number, std::uint64_t& offset);
    bool lengthAt(std::uint64_t offset, std::uint32_t& length);
    void markChecked();

    const std::filesystem::path folder_;
    // Made once: every operation checks both files.
    const std::filesystem::path recordsPath_, indexPath_;
    int lockFd_ = -1;
    int recordsFd_ = -1;
    int indexFd_ = -1;
    // State as of the last sync.
    std::uint32_t generation_ = 0;
    std::uint32_t oldest_ = 1;
    std::uint64_t liveOffset_ = 0;
    std::uint64_t recordsSize_ = 0;
    std::uint32_t firstNumber_ = 1;  // number of the record at index entry 0
    std::uint64_t offsets_ = 0;      // index entries
    // The files as of the last full check of the index against the records; while they
    // are unchanged, taking the lock needs no more than reading the header.
    struct Checked {
        std::uint32_t generation;
        std::uint64_t recordsSize;
        std::uint64_t indexSize;
    };
    std::optional<Checked> checked_;
};

}  // namespace kv::eventlog
