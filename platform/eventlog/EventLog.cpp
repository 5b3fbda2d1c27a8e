/*
 * Implements event logs whose settings live in the registry and whose records live in a LogFile
 * under the machine root. An EventSource finds its log through the registry, builds records and
 * passes them to EventLog, which stamps, encodes and appends them. Reading works out record
 * numbers first, then fetches the extents, then copies whole records into the caller's buffer. The
 * methods that touch the records take mutex_ first and the file lock second, and check the lock's
 * status before using the file; that order has to stay the same throughout. The sequential read
 * position belongs to the EventLog object, not to the file.
 */
#include "platform/eventlog/EventLog.h"

#include "platform/eventlog/LogFile.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kv::eventlog {

namespace {

using kv::registry::Hive;
using kv::registry::Key;

std::string logKeyPath(std::string_view logName)
{
    return std::string(kEventlogKey) + "\\" + std::string(logName);
}

// Log names compare without case; the folder is the upper-cased name with anything but
// ASCII letters and digits written as %XX.
std::filesystem::path logFolder(std::string_view logName)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string folder;
    // Taking the bytes as unsigned keeps c >> 4 within 0 to 15 for non-ASCII bytes as well. "My
    // Log" becomes "MY%20LOG", as the space is 0x20.
    for (unsigned char c : kv::text::upperNoCase(logName)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            folder += char(c);
        } else {
            folder += '%';
            folder += hex[c >> 4];
            folder += hex[c & 0xF];
        }
    }
    return kv::fs::machineRoot() / "eventlog" / folder;
}

Limits readLimits(const std::string& logName)
{
    // Starting from the defaults gives usable limits even when the log's key cannot be opened.
    Limits limits{kDefaultMaxSize, kDefaultRetention};
    Key key;
    if (Key::open(Hive::LocalMachine, logKeyPath(logName), key) == kv::registry::ERROR_SUCCESS) {
        key.getDword("MaxSize", limits.maxSize);
        key.getDword("Retention", limits.retention);
    }
    return limits;
}

std::uint32_t systemNow()
{
    return std::uint32_t(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count());
}

std::u16string computerName()
{
    // The zeroed array and the length one short of its size keep the last byte NUL, so a host name
    // that gets cut off still ends.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return kv::text::utf8ToUtf16(host);
}

// A backslash separates registry keys, so a name containing one would point at a nested key
// instead of a log.
bool validLogName(std::string_view name)
{
    return !name.empty() && name.size() <= kv::registry::kMaxKeyNameLength
        && name.find('\\') == std::string_view::npos;
}

}  // namespace

// Can be called again for an existing log: size and retention are written just when they are
// missing, so values set earlier survive.
long installLog(std::string_view logName)
{
    if (!validLogName(logName))
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (long rc = Key::create(Hive::LocalMachine, logKeyPath(logName), key))
        return rc;
    kv::registry::Value value;
    std::string file;
    // The File value is replaced when it is missing or still holds this Windows default for the
    // log; any other path is left as found.
    const std::string windowsFile = "%SystemRoot%\\system32\\config\\" + std::string(logName) + ".evt";
    if (key.getValue("File", value) == kv::registry::ERROR_FILE_NOT_FOUND
        || (key.getString("File", file) == kv::registry::ERROR_SUCCESS && kv::text::equalsNoCase(file, windowsFile)))
        key.setString("File", logRecordsFile(logName).string(), kv::registry::REG_EXPAND_SZ);
    if (key.getValue("MaxSize", value) == kv::registry::ERROR_FILE_NOT_FOUND)
        key.setDword("MaxSize", kDefaultMaxSize);
    if (key.getValue("Retention", value) == kv::registry::ERROR_FILE_NOT_FOUND)
        key.setDword("Retention", kDefaultRetention);
    return ERROR_SUCCESS;
}

std::filesystem::path logRecordsFile(std::string_view logName)
{
    return logFolder(logName) / "records";
}

std::string logOfSource(std::string_view source)
{
    Key logs;
    if (!source.empty() && Key::open(Hive::LocalMachine, kEventlogKey, logs) == kv::registry::ERROR_SUCCESS) {
        // The first log that has a subkey named after the source wins. An empty or unregistered
        // source falls through to "Application".
        for (const auto& log : logs.subKeyNames()) {
            Key key;
            if (Key::open(Hive::LocalMachine, logKeyPath(log) + "\\" + std::string(source), key)
                == kv::registry::ERROR_SUCCESS)
                return log;
        }
    }
    return "Application";
}

EventLog::EventLog(std::string name, std::unique_ptr<LogFile> file)
    : name_(std::move(name)), file_(std::move(file)), clock_(systemNow)
{
}

EventLog::~EventLog() = default;

long EventLog::open(std::string_view logName, std::unique_ptr<EventLog>& out)
{
    if (!validLogName(logName))
        return ERROR_INVALID_PARAMETER;
    std::string name(logName);
    Key key;
    if (Key::open(Hive::LocalMachine, logKeyPath(name), key) != kv::registry::ERROR_SUCCESS) {
        // A log without a key is not an error: the caller gets the Application log, which is
        // installed on the way if needed.
        name = "Application";
        installLog(name);
    }
    try {
        auto file = std::make_unique<LogFile>(logFolder(name));
        // Taking the lock once shows at open time whether the file can be used. Moving the
        // unique_ptr below leaves the LogFile at the same address, so the lock stays valid until
        // the end of the try block.
        LogFile::Lock lock(*file);
        if (lock.status())
            return lock.status();
        out.reset(new EventLog(std::move(name), std::move(file)));
    } catch (const std::exception&) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

void EventLog::setClock(std::function<std::uint32_t()> clock)
{
    // report calls the clock under this mutex, so it cannot be swapped in the middle of a report.
    std::lock_guard guard(mutex_);
    clock_ = std::move(clock);
}

long EventLog::report(EventRecord record)
{
    std::lock_guard guard(mutex_);
    // Both times come from one clock call, and the same value is passed to append. Any times set
    // by the caller are overwritten.
    record.timeGenerated = record.timeWritten = clock_();
    if (record.computerName.empty())
        record.computerName = computerName();
    // The settings as they are now: the registry answers from memory while they stay.
    const Limits limits = readLimits(name_);
    LogFile::Lock lock(*file_);
    if (lock.status())
        return lock.status();
    return file_->append(encodeRecord(record), limits, record.timeWritten);
}

long EventLog::read(std::uint32_t flags, std::uint32_t recordNumber, std::uint8_t* buffer,
                    std::uint32_t size, std::uint32_t& bytesRead, std::uint32_t& needed)
{
    bytesRead = needed = 0;
    const bool sequential = flags & EVENTLOG_SEQUENTIAL_READ, seek = flags & EVENTLOG_SEEK_READ;
    const bool forwards = flags & EVENTLOG_FORWARDS_READ, backwards = flags & EVENTLOG_BACKWARDS_READ;
    // Exactly one flag of each pair must be set. A null buffer is accepted with size 0, which lets
    // a caller ask for the size of the next record through needed.
    if (sequential == seek || forwards == backwards || (buffer == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(mutex_);
    LogFile::Lock lock(*file_);
    if (lock.status())
        return lock.status();
    const std::uint32_t oldest = file_->oldest(), next = file_->next();
    std::uint32_t number = recordNumber;
    if (sequential) {
        // Without a saved position a forward read starts at the oldest record and a backward read
        // at the newest, which is next - 1.
        number = position_ ? *position_ : forwards ? oldest : next - 1;
        // A forward read that records dropped meanwhile overtook goes on at the oldest.
        if (forwards && number < oldest)
            number = oldest;
    }
    // This also covers an empty log, where oldest equals next, and a backward read that has
    // already passed the first record.
    if (number < oldest || number >= next || number == 0)
        return ERROR_HANDLE_EOF;
    // As many records as could fit, found with one read of the index: forwards they come
    // in file order, backwards in reverse.
    constexpr std::uint32_t kMostPerRead = 8192;
    // Dividing by the smallest record size gives an upper bound on what fits. The lower limit of 1
    // makes sure one extent is fetched even for a tiny buffer, so its length can be reported.
    const std::uint32_t fit = std::clamp<std::uint32_t>(size / std::uint32_t(kRecordMinSize), 1, kMostPerRead);
    // With oldest 5, next 10 and number 7, forwards leaves 3 records (7, 8, 9) and backwards also
    // 3 (7, 6, 5). The backward range then starts at 7 - 3 + 1 = 5, because extents are asked for
    // in ascending order.
    const std::uint32_t count = std::min(fit, forwards ? next - number : number - oldest + 1);
    std::vector<LogFile::Extent> extents;
    if (!file_->extents(forwards ? number : number - count + 1, count, extents))
        return ERROR_EVENTLOG_FILE_CORRUPT;
    if (backwards)
        std::reverse(extents.begin(), extents.end());
    std::size_t taken = 0;
    std::uint64_t bytes = 0;
    // Records are never split. Lengths of 100, 120 and 90 with a size of 250 take two records and
    // 220 bytes.
    while (taken < extents.size() && bytes + extents[taken].length <= size)
        bytes += extents[taken++].length;
    if (taken == 0) {
        // After the reversal above, the front extent is the next record in either direction.
        needed = extents.front().length;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // The records taken lie back to back: one read brings them all.
    const std::uint64_t start = forwards ? extents.front().offset : extents[taken - 1].offset;
    // Backward records arrive in file order, so they go to a scratch buffer and are copied out one
    // by one in reverse. Forward records can be read straight into the caller's buffer.
    std::vector<std::uint8_t> reversed;
    std::uint8_t* target = buffer;
    if (backwards) {
        reversed.resize(std::size_t(bytes));
        target = reversed.data();
    }
    if (!file_->readRecords(start, std::size_t(bytes), target))
        return ERROR_EVENTLOG_FILE_CORRUPT;
    for (std::size_t i = 0; i < taken; ++i) {
        const LogFile::Extent& e = extents[i];
        const std::uint8_t* record = target + (e.offset - start);
        // The length stored in the record must agree with the index. A bad first record fails the
        // call; a later one ends it with the good records before it, and the next sequential read
        // then starts at the bad one.
        if (validRecordLength(record, e.length) != e.length) {
            if (bytesRead == 0)
                return ERROR_EVENTLOG_FILE_CORRUPT;
            break;
        }
        if (backwards)
            std::memcpy(buffer + bytesRead, record, e.length);
        bytesRead += e.length;
        // The position moves past each accepted record, so a failed read leaves it alone. Seek
        // reads move it too: after reading 7 and 6 backwards it is 5, where a sequential read
        // would go on.
        position_ = forwards ? number + std::uint32_t(i) + 1 : number - std::uint32_t(i) - 1;
    }
    return ERROR_SUCCESS;
}

long EventLog::numberOfRecords(std::uint32_t& count)
{
    std::lock_guard guard(mutex_);
    LogFile::Lock lock(*file_);
    if (lock.status())
        return lock.status();
    // next is one past the newest record, so the difference is the count and is 0 for an empty
    // log.
    count = file_->next() - file_->oldest();
    return ERROR_SUCCESS;
}

long EventLog::oldestRecord(std::uint32_t& number)
{
    std::lock_guard guard(mutex_);
    LogFile::Lock lock(*file_);
    if (lock.status())
        return lock.status();
    // An empty log has no oldest record and reports 0, a number that read treats as end of file.
    number = file_->oldest() == file_->next() ? 0 : file_->oldest();
    return ERROR_SUCCESS;
}

long EventLog::backup(const std::filesystem::path& file)
{
    std::lock_guard guard(mutex_);
    LogFile::Lock lock(*file_);
    if (lock.status())
        return lock.status();
    return file_->backup(file, readLimits(name_));
}

long EventLog::clear(const std::filesystem::path* backupFile)
{
    std::lock_guard guard(mutex_);
    LogFile::Lock lock(*file_);
    if (lock.status())
        return lock.status();
    // A failed backup returns before anything is cleared, so the records are not lost.
    if (backupFile)
        if (long rc = file_->backup(*backupFile, readLimits(name_)))
            return rc;
    // The old position refers to records about to go; without it the next sequential read starts
    // at the end that fits its direction.
    position_.reset();
    return file_->clear();
}

long EventSource::open(std::string_view source, std::unique_ptr<EventSource>& out)
{
    std::unique_ptr<EventLog> log;
    // On failure out is left untouched, since it is assigned after the log has opened.
    if (long rc = EventLog::open(logOfSource(source), log))
        return rc;
    out.reset(new EventSource);
    out->source_ = kv::text::utf8ToUtf16(source);
    out->log_ = std::move(log);
    return ERROR_SUCCESS;
}

long EventSource::report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                         const std::vector<std::u16string>& strings, const std::vector<std::uint8_t>& data)
{
    // Times and computer name are left unset here because EventLog::report fills them in.
    EventRecord record;
    record.sourceName = source_;
    record.eventType = type;
    record.eventCategory = category;
    record.eventId = eventId;
    record.strings = strings;
    record.data = data;
    return log_->report(std::move(record));
}

}  // namespace kv::eventlog
