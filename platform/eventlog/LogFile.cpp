/*
 * Stores one log as an append-only records file plus an index of 8-byte offsets, shared between
 * processes through flock on a separate lock file. Taking a Lock runs sync, which reopens replaced
 * files, loads the header and repairs the index; the other operations rely on the state it leaves
 * in the members, so they need a held Lock whose status is success. append drops old records by
 * moving the live offset forward, and rewrite later copies the live part into new files to win the
 * space back. The generation number in both headers ties an index to its records file.
 */
#include "platform/eventlog/LogFile.h"

#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/EventRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kv::eventlog {

namespace {

constexpr std::uint32_t kRecordsMagic = 0x4C45564B;  // "KVEL"
constexpr std::uint32_t kIndexMagic = 0x5845564B;    // "KVEX"
// Records header: magic, generation and oldest number at 0, 4 and 8, live offset at 16. Index
// header: magic, generation and the number of the first entry at 0, 4 and 8.
constexpr std::uint64_t kRecordsHeader = 32;
constexpr std::uint64_t kIndexHeader = 16;
constexpr std::uint64_t kMinDeadForRewrite = 1u << 20;
// The lock file was removed (with the log's folder): sync() asks for the lock to be taken
// again on the file that others use now.
constexpr long kLockGone = -1;

// memcpy puts no alignment demand on `p` and keeps the host's byte order.
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint32_t get32(const std::uint8_t* p) { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
std::uint64_t get64(const std::uint8_t* p) { std::uint64_t v; std::memcpy(&v, p, 8); return v; }

// Reaching the end of the file before `size` bytes counts as failure; sync uses this to recognise
// a records file that has no header yet.
bool preadAll(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n, size -= std::size_t(n), offset += std::uint64_t(n);
    }
    return true;
}

bool pwriteAll(int fd, const void* buffer, std::size_t size, std::uint64_t offset)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n, size -= std::size_t(n), offset += std::uint64_t(n);
    }
    return true;
}

std::uint64_t fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

// Whether `fd` is open on a file that still has a link, and its size. A rewrite renames
// new files over the old ones, which leaves a descriptor of an old one on a file without
// links; so one fstat tells both that and the size.
bool linkedSize(int fd, std::uint64_t& size)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0)
        return false;
    size = std::uint64_t(st.st_size);
    return true;
}

// O_CREAT makes a missing file as an empty one, which sync then takes as a log to create or an
// index to rebuild.
bool openCurrent(int& fd, const std::filesystem::path& path, std::uint64_t& size)
{
    if (fd >= 0)
        ::close(fd);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return linkedSize(fd, size);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

LogFile::LogFile(std::filesystem::path folder)
    : folder_(std::move(folder)), recordsPath_(folder_ / "records"), indexPath_(folder_ / "index")
{
    // Only the lock file is opened here; the records and index files are opened by the first sync.
    if (!openLock())
        throw std::system_error(errno, std::generic_category(), "cannot open event log lock");
}

bool LogFile::openLock()
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    // The new descriptor is opened before the old one is closed, so a failure leaves lockFd_ as it
    // was. The new one is not locked yet; lock() does that on its next round.
    const int fd = ::open((folder_ / "lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    closeFd(lockFd_);
    lockFd_ = fd;
    return true;
}

long LogFile::lock()
{
    for (;;) {
        while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        // A lock on an unlinked file does not keep out processes that use a newly made one. So the
        // lock file is opened and locked again, as often as it disappears in between.
        if (const long rc = sync(); rc != kLockGone)
            return rc;
        if (!openLock())
            return ERROR_FILE_NOT_FOUND;
    }
}

LogFile::~LogFile()
{
    closeFd(recordsFd_);
    closeFd(indexFd_);
    closeFd(lockFd_);
}

LogFile::Lock::Lock(LogFile& file) : file_(file)
{
    status_ = file_.lock();
}

// Unlocks whatever the status was, since a failed sync does not release the lock by itself.
LogFile::Lock::~Lock()
{
    ::flock(file_.lockFd_, LOCK_UN);
}

// The size the live records would have as a legacy file, which is what MaxSize is compared with.
// With recordsSize_ 1032 and liveOffset_ 532 it is 48 + 500 + 40 = 588; dropped bytes still in the
// file do not count.
std::uint64_t LogFile::logSize() const
{
    return kFileHeaderSize + (recordsSize_ - liveOffset_) + kEofRecordSize;
}

long LogFile::reopen(std::uint64_t& recordsSize, std::uint64_t& indexSize)
{
    const bool records = linkedSize(recordsFd_, recordsSize), index = linkedSize(indexFd_, indexSize);
    if (records && index)
        return ERROR_SUCCESS;
    // Files replaced or removed. A removed folder took the lock file with it, and that
    // lock guards nothing that another process sees.
    std::uint64_t lockSize = 0;
    if (!linkedSize(lockFd_, lockSize))
        return kLockGone;
    // Each file is reopened only if its own descriptor went stale. A crash between the two renames
    // of a rewrite can replace the records file alone.
    const bool opened = (records || openCurrent(recordsFd_, recordsPath_, recordsSize))
        && (index || openCurrent(indexFd_, indexPath_, indexSize));
    return opened ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

long LogFile::sync()
{
    std::uint64_t recordsSize = 0, indexSize = 0;
    if (long rc = reopen(recordsSize, indexSize))
        return rc;
    std::uint8_t header[kRecordsHeader];
    // Too short for a header, as after O_CREAT: start an empty log. create ends in another sync,
    // which then finds the header just written.
    if (!preadAll(recordsFd_, header, sizeof header, 0))
        return create(1);
    if (get32(header) != kRecordsMagic)
        return ERROR_EVENTLOG_FILE_CORRUPT;
    generation_ = get32(header + 4);
    oldest_ = get32(header + 8);
    liveOffset_ = get64(header + 16);
    recordsSize_ = recordsSize;
    // A live offset equal to the file size is valid and means that the log holds no records.
    if (liveOffset_ < kRecordsHeader || liveOffset_ > recordsSize_)
        return ERROR_EVENTLOG_FILE_CORRUPT;
    // Nobody wrote since the last check: the index stands as checked then.
    if (checked_ && checked_->generation == generation_ && checked_->recordsSize == recordsSize_
        && checked_->indexSize == indexSize)
        return oldest_ < firstNumber_ || oldest_ > next() ? ERROR_EVENTLOG_FILE_CORRUPT : ERROR_SUCCESS;
    // Forgotten until the work below succeeds, so that a failed repair is tried again at the next
    // sync.
    checked_.reset();

    std::uint8_t indexHeader[kIndexHeader];
    long rc;
    // An index of another generation holds offsets into a different records file, so none of its
    // entries can be kept.
    if (!preadAll(indexFd_, indexHeader, sizeof indexHeader, 0) || get32(indexHeader) != kIndexMagic
        || get32(indexHeader + 4) != generation_) {
        rc = rebuildIndex();
    } else {
        firstNumber_ = get32(indexHeader + 8);
        // The header was read, so the subtraction cannot wrap. A partial last entry is rounded
        // away: 36 bytes give (36 - 16) / 8 = 2 entries, and completeIndex cuts the 4 bytes left
        // over.
        offsets_ = (indexSize - kIndexHeader) / 8;
        rc = completeIndex();
    }
    if (rc == ERROR_SUCCESS)
        markChecked();
    return rc;
}

// Derives the index size from offsets_ instead of asking the file, so call it only after the
// writes and cuts have succeeded.
void LogFile::markChecked()
{
    checked_ = Checked{generation_, recordsSize_, kIndexHeader + offsets_ * 8};
}

long LogFile::create(std::uint32_t generation)
{
    // Live offset 0 asks rewrite for empty files; it cannot be a real one, since those start at
    // kRecordsHeader.
    return rewrite(generation, 1, 0);
}

// Writes both files anew with the records from `liveOffset` on (none when 0) and renames
// them into place: records first, so that a crash in between leaves an index of the old
// generation, which the next sync rebuilds.
long LogFile::rewrite(std::uint32_t generation, std::uint32_t oldest, std::uint64_t liveOffset)
{
    const auto recordsNew = folder_ / "records.new", indexNew = folder_ / "index.new";
    // O_TRUNC discards what an interrupted rewrite may have left under these names.
    int r = ::open(recordsNew.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int x = ::open(indexNew.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = r >= 0 && x >= 0;
    std::uint8_t header[kRecordsHeader] = {};
    put32(header, kRecordsMagic);
    put32(header + 4, generation);
    put32(header + 8, oldest);
    // The copied records start right behind the header, so the new file begins with no dropped
    // bytes.
    put64(header + 16, kRecordsHeader);
    std::uint8_t indexHeader[kIndexHeader] = {};
    put32(indexHeader, kIndexMagic);
    put32(indexHeader + 4, generation);
    put32(indexHeader + 8, oldest);
    ok = ok && pwriteAll(r, header, sizeof header, 0) && pwriteAll(x, indexHeader, sizeof indexHeader, 0);
    if (ok && liveOffset != 0) {
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::uint64_t at = liveOffset; ok && at < recordsSize_;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), recordsSize_ - at));
            ok = preadAll(recordsFd_, chunk.data(), n, at)
                && pwriteAll(r, chunk.data(), n, kRecordsHeader + (at - liveOffset));
            at += n;
        }
        std::vector<std::uint8_t> entries;
        for (std::uint32_t number = oldest; ok && number != next(); ++number) {
            std::uint64_t offset = 0;
            ok = offsetOf(number, offset);
            entries.resize(entries.size() + 8);
            // Offsets move with the records: with live offset 5000, a record at 5400 goes to 5400
            // - 5000 + 32 = 432.
            put64(entries.data() + entries.size() - 8, offset - liveOffset + kRecordsHeader);
        }
        ok = ok && pwriteAll(x, entries.data(), entries.size(), kIndexHeader);
    }
    // Contents are flushed before the renames, so the final names do not come to point at files
    // whose data is still unwritten.
    ok = ok && ::fsync(r) == 0 && ::fsync(x) == 0;
    closeFd(r);
    closeFd(x);
    ok = ok && ::rename(recordsNew.c_str(), recordsPath_.c_str()) == 0
        && ::rename(indexNew.c_str(), indexPath_.c_str()) == 0;
    if (!ok)
        return ERROR_WRITE_FAULT;
    // This object's descriptors still refer to the replaced files; sync notices the lost links,
    // opens the new files and reloads the members. kLockGone is translated because it is a signal
    // for lock() alone.
    const long rc = sync();
    return rc == kLockGone ? ERROR_FILE_NOT_FOUND : rc;
}

long LogFile::rebuildIndex()
{
    // Numbering starts at the oldest live record, because the scan in completeIndex begins at
    // liveOffset_ when there are no entries.
    firstNumber_ = oldest_;
    offsets_ = 0;
    std::uint8_t indexHeader[kIndexHeader] = {};
    put32(indexHeader, kIndexMagic);
    put32(indexHeader + 4, generation_);
    put32(indexHeader + 8, firstNumber_);
    if (::ftruncate(indexFd_, 0) != 0 || !pwriteAll(indexFd_, indexHeader, sizeof indexHeader, 0))
        return ERROR_WRITE_FAULT;
    return completeIndex();
}

// Indexes the records written after the last index entry and cuts off a torn one.
long LogFile::completeIndex()
{
    std::uint64_t end = liveOffset_;
    // Walks back from the newest entry to one whose record lies wholly inside the file; records
    // without an entry can only start after that one.
    while (offsets_ > 0) {
        std::uint64_t last = 0;
        std::uint32_t length = 0;
        if (offsetOf(next() - 1, last) && lengthAt(last, length) && last + length <= recordsSize_) {
            end = last + length;
            break;
        }
        --offsets_;  // an entry whose record did not reach the file
    }
    // Only a damaged index is cut, so that reading never writes.
    if (fileSize(indexFd_) != kIndexHeader + offsets_ * 8
        && ::ftruncate(indexFd_, off_t(kIndexHeader + offsets_ * 8)) != 0)
        return ERROR_WRITE_FAULT;
    std::vector<std::uint8_t> record;
    while (end < recordsSize_) {
        // The length is not known yet, so as much as the largest record could take is read, or
        // what is left of the file.
        record.resize(std::size_t(std::min<std::uint64_t>(kRecordMaxSize, recordsSize_ - end)));
        std::size_t length = 0;
        if (preadAll(recordsFd_, record.data(), record.size(), end))
            length = validRecordLength(record.data(), record.size());
        // A well-formed record must also carry the number that is due; otherwise the scan ends
        // here and the rest is treated as a torn tail.
        if (length == 0 || get32(record.data() + 8) != next())
            break;
        std::uint8_t entry[8];
        put64(entry, end);
        if (!pwriteAll(indexFd_, entry, 8, kIndexHeader + offsets_ * 8))
            return ERROR_WRITE_FAULT;
        ++offsets_;
        end += length;
    }
    // Cutting the tail lets the next append start right after the last good record, which keeps
    // records back to back as extents requires.
    if (end < recordsSize_) {
        if (::ftruncate(recordsFd_, off_t(end)) != 0)
            return ERROR_WRITE_FAULT;
        recordsSize_ = end;
    }
    // oldest_ equal to next() is allowed: every record has been dropped or none was written.
    if (oldest_ < firstNumber_ || oldest_ > next())
        return ERROR_EVENTLOG_FILE_CORRUPT;
    return ERROR_SUCCESS;
}

// Changes the header in place and keeps the generation, so the existing index stays valid after
// records are dropped.
long LogFile::writeHeader()
{
    std::uint8_t header[kRecordsHeader] = {};
    put32(header, kRecordsMagic);
    put32(header + 4, generation_);
    put32(header + 8, oldest_);
    put64(header + 16, liveOffset_);
    return pwriteAll(recordsFd_, header, sizeof header, 0) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Also finds dropped records that still have an entry, as it tests against firstNumber_ and not
// oldest_. With firstNumber_ 5, the entry of record 7 is at 16 + 2 * 8 = 32.
bool LogFile::offsetOf(std::uint32_t number, std::uint64_t& offset)
{
    if (number < firstNumber_ || number >= next())
        return false;
    std::uint8_t entry[8];
    if (!preadAll(indexFd_, entry, 8, kIndexHeader + std::uint64_t(number - firstNumber_) * 8))
        return false;
    offset = get64(entry);
    return offset >= kRecordsHeader;
}

// Checks only the range of the leading length; whether the record fits in the file is left to the
// caller.
bool LogFile::lengthAt(std::uint64_t offset, std::uint32_t& length)
{
    std::uint8_t bytes[4];
    if (!preadAll(recordsFd_, bytes, 4, offset))
        return false;
    length = get32(bytes);
    return length >= kRecordMinSize && length <= kRecordMaxSize;
}

long LogFile::append(std::vector<std::uint8_t> record, const Limits& limits, std::uint32_t now)
{
    if (record.size() < kRecordMinSize || record.size() > kRecordMaxSize)
        return ERROR_INVALID_PARAMETER;
    // Drops are worked out on copies, so a report refused with ERROR_LOG_FILE_FULL leaves every
    // old record in place.
    std::uint32_t oldest = oldest_;
    std::uint64_t liveOffset = liveOffset_;
    const auto sizeWith = [&] { return kFileHeaderSize + (recordsSize_ - liveOffset) + record.size() + kEofRecordSize; };
    // A smaller maximum takes effect when the log is cleared; until then the log keeps
    // the size it has reached.
    const std::uint64_t limit = std::max<std::uint64_t>(limits.maxSize, logSize());
    // Drops one oldest record per round. With a limit of 1000, 500 live bytes and a new record of
    // 500, the size would be 1088; dropping a record of 100 bytes gives 988, which fits.
    while (sizeWith() > limit) {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint8_t written[4];
        // Offset 16 of a record is its written time. When oldest reaches next() there is nothing
        // left to drop and the new record alone is too large.
        if (limits.retention == kRetentionNever || oldest == next() || !offsetOf(oldest, offset)
            || !lengthAt(offset, length) || !preadAll(recordsFd_, written, 4, offset + 16))
            return ERROR_LOG_FILE_FULL;
        // The sum is taken in 64 bits so that it cannot wrap. A record written at 1000 with
        // retention 600 is kept at 1599 and may go at 1600.
        if (limits.retention != 0 && std::uint64_t(get32(written)) + limits.retention > now)
            return ERROR_LOG_FILE_FULL;
        ++oldest;
        liveOffset = offset + length;
    }
    // The drop is stored before the new record is written, so a crash in between leaves a smaller
    // log and not one above its limit.
    if (liveOffset != liveOffset_) {
        oldest_ = oldest;
        liveOffset_ = liveOffset;
        if (long rc = writeHeader())
            return rc;
    }
    // The number is given here, under the lock, so two writers cannot use the same one.
    put32(record.data() + 8, next());
    std::uint8_t entry[8];
    put64(entry, recordsSize_);
    // If a write below fails, the next sync must examine the files again instead of relying on the
    // last check.
    checked_.reset();
    // Record first, entry second: a writer that dies in between leaves a whole record without an
    // entry, which completeIndex adds. The other order would leave an entry pointing at nothing.
    if (!pwriteAll(recordsFd_, record.data(), record.size(), recordsSize_))
        return ERROR_WRITE_FAULT;
    if (!pwriteAll(indexFd_, entry, 8, kIndexHeader + offsets_ * 8))
        return ERROR_WRITE_FAULT;
    recordsSize_ += record.size();
    ++offsets_;
    markChecked();
    const std::uint64_t dead = liveOffset_ - kRecordsHeader;
    // Rewriting waits until the dropped bytes exceed both 1 MiB and the live bytes, so each copy
    // frees more than it moves. 3 MiB dropped and 2 MiB live is rewritten; 3 and 4 is not. The
    // higher generation marks older indexes as stale.
    if (dead > kMinDeadForRewrite && dead > recordsSize_ - liveOffset_)
        return rewrite(generation_ + 1, oldest_, liveOffset_);
    return ERROR_SUCCESS;
}

bool LogFile::extents(std::uint32_t first, std::uint32_t count, std::vector<Extent>& out)
{
    out.clear();
    if (first < oldest_ || first < firstNumber_ || first >= next())
        return false;
    count = std::min(count, next() - first);
    // Records lie back to back: the entry after a record's own, or the end of the file for
    // the newest, says where it ends.
    const bool newest = first + count == next();
    // One entry more is read unless the newest record is included. For first 5, count 3 and next()
    // 10, the entries of 5 to 8 are read, and the start of 8 is the end of 7.
    std::vector<std::uint8_t> entries(std::size_t(count + (newest ? 0 : 1)) * 8);
    if (!preadAll(indexFd_, entries.data(), entries.size(), kIndexHeader + std::uint64_t(first - firstNumber_) * 8))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t begin = get64(entries.data() + std::size_t(i) * 8);
        const std::uint64_t end = i + 1 < count || !newest ? get64(entries.data() + std::size_t(i + 1) * 8)
                                                           : recordsSize_;
        // Refuses entries that do not ascend or that point outside the live part, so a damaged
        // index yields failure and not a bogus extent.
        if (begin < liveOffset_ || end <= begin || end > recordsSize_ || end - begin > kRecordMaxSize)
            return false;
        out.push_back({begin, std::uint32_t(end - begin)});
    }
    return true;
}

bool LogFile::readRecords(std::uint64_t offset, std::size_t size, std::uint8_t* out)
{
    return preadAll(recordsFd_, out, size, offset);
}

long LogFile::backup(const std::filesystem::path& file, const Limits& limits)
{
    const std::uint64_t liveBytes = recordsSize_ - liveOffset_;
    // The legacy header holds 32-bit offsets, so the whole backup has to fit in that range.
    if (kFileHeaderSize + liveBytes + kEofRecordSize > UINT32_MAX)
        return ERROR_WRITE_FAULT;
    // O_EXCL makes the test for an existing file and its creation one step.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_FILE_NOT_FOUND;
    FileHeaderInfo info;
    info.endOffset = std::uint32_t(kFileHeaderSize + liveBytes);
    info.currentRecordNumber = next();
    info.oldestRecordNumber = oldest_ == next() ? 0 : oldest_;
    // Raised when needed, so the header does not state a maximum below the backup's own size.
    info.maxSize = std::max<std::uint32_t>(limits.maxSize, info.endOffset + kEofRecordSize);
    info.retention = limits.retention;
    bool ok = pwriteAll(fd, encodeFileHeader(info).data(), kFileHeaderSize, 0);
    std::vector<std::uint8_t> chunk(1 << 20);
    // Stored records already have the legacy layout, so the live bytes are copied unchanged.
    for (std::uint64_t at = liveOffset_; ok && at < recordsSize_;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), recordsSize_ - at));
        ok = preadAll(recordsFd_, chunk.data(), n, at)
            && pwriteAll(fd, chunk.data(), n, kFileHeaderSize + (at - liveOffset_));
        at += n;
    }
    ok = ok && pwriteAll(fd, encodeEofRecord(info).data(), kEofRecordSize, info.endOffset) && ::fsync(fd) == 0;
    // close stands first so that it also runs after a failure; its own error counts as a failed
    // backup.
    ok = ::close(fd) == 0 && ok;
    // A partial file is removed; left behind, it would make a retry under the same name fail with
    // ERROR_ALREADY_EXISTS.
    if (!ok) {
        ::unlink(file.c_str());
        return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

long LogFile::clear()
{
    // The raised generation tells other processes that their last check no longer holds, even if
    // the file sizes happen to match.
    return create(generation_ + 1);
}

}  // namespace kv::eventlog
