/*
 * Appends time-stamped lines to a log file and trims it when it grows too long. Open creates and
 * locks the file; WriteEvent and WriteConsoleEvent build a line for Write, which appends it and
 * calls purge once the maximum is passed. All instances share logLock and logOpened, so one at a
 * time holds the file, and that one clears the flag when destroyed. A failed append closes the log
 * unless the disk is full.
 */
#include "app/EventLog.h"

#include "app/Product.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/TimeFormat.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::app {

namespace {

std::mutex logLock;
bool logOpened = false;  // guarded by logLock

constexpr std::string_view kFileErrorText =
    "Log File Error: An error occurred while trying to access the event log file. Event logging will be "
    "disabled.\n\nFile Error: %1\n\nPress F1 for more information.";

// Makes a rename in `folder` durable.
void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A write may take part of the data, so the loop goes on with the rest: if 4 of 10 bytes are
// taken, 6 remain from offset 4. On false, errno holds the cause and some of the data may already
// be in the file.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string_view eventName(std::uint32_t eventCode)
{
    // Codes are matched whole, not bit by bit: 3 gives the unknown name although 1 and 2 have
    // their own.
    switch (eventCode) {
    case 0: return "";
    case 1: return "Load Driver: ";
    case 2: return "Initialize Driver: ";
    case 4: return "Device Path: ";
    case 8: return "Load Script: ";
    case 16: return "Validate: ";
    case 32: return "Program: ";
    case 64: return "Update: ";
    case 128: return "Transfer: ";
    case 256: return "Reset: ";
    case 512: return "Uninitialize Driver: ";
    case 1024: return "Free Driver: ";
    case 2048: return "Device Identity: ";
    default: return "Unknown Event: ";
    }
}

std::string_view statusTag(int status)
{
    switch (status) {
    case 1: return "[SUCCESS]";
    case 2: return "[FAILURE]";
    default: return "[-------]";
    }
}

CEventLog::CEventLog(ErrorReporter reporter, Clock clock) : reporter_(std::move(reporter)), clock_(std::move(clock)) {}

CEventLog::~CEventLog()
{
    std::lock_guard lock(logLock);
    close();
    if (ownsOpenedFlag_)
        logOpened = false;
}

std::string CEventLog::timeText(std::chrono::system_clock::time_point time) const
{
    return kv::text::formatLocalTimeC("%c", time, 128);
}

void CEventLog::report(int error)
{
    // Callers hold logLock, so the reporter must not open or write a log itself: the mutex is not
    // recursive.
    std::string system = std::strerror(error);
    if (system.size() > 255)
        system.resize(255);
    if (reporter_)
        reporter_(kv::text::formatMessage(kFileErrorText, {system}));
}

void CEventLog::close()
{
    if (fd_ >= 0)
        ::close(fd_);  // drops the flock too
    fd_ = -1;
}

bool CEventLog::Open(std::string_view fileName, int maximumSize, int keptSize)
{
    std::lock_guard lock(logLock);
    maximumSize_ = maximumSize;
    keptSize_ = keptSize;
    diskFull_ = false;
    // The new limits apply even when the log is already open. The flag also stays set after an
    // error has closed the log, so logging remains off until the owner is destroyed.
    if (logOpened)
        return true;

    const auto path = programDirectory() / fileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int error = fd < 0 ? errno : 0;
    // The lock attempt fails at once instead of waiting for another holder, and is then reported
    // as a busy file.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
    }
    if (error != 0) {
        report(error);
        return false;
    }
    fd_ = fd;
    path_ = path;
    logOpened = true;
    ownsOpenedFlag_ = true;
    return true;
}

bool CEventLog::Write(std::string text)
{
    if (!isOpen())
        return true;
    const auto now = clock_();
    // Entries are set apart by a blank line: "abc" gets two line ends, while a text already ending
    // in a line feed gets one.
    if (text.empty() || text.back() != '\n')
        text += "\r\n";
    text += "\r\n";

    std::lock_guard lock(logLock);
    if (!isOpen())
        return true;
    // The file is not opened in append mode, so each write seeks to the end first; the offset is
    // also the length before this entry.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || !writeAll(fd_, text.data(), text.size()) || ::fsync(fd_) != 0) {
        const int error = errno;
        if (error == ENOSPC) {
            // Reported once; later entries are tried again.
            if (!diskFull_) {
                diskFull_ = true;
                report(error);
            }
        } else {
            close();
            report(error);
        }
        return false;
    }
    const std::int64_t length = static_cast<std::int64_t>(end) + static_cast<std::int64_t>(text.size());
    if (length > maximumSize_ && !purge(now, length))
        return false;
    return true;
}

bool CEventLog::purge(std::chrono::system_clock::time_point time, std::int64_t length)
{
    // keptSize_ must not exceed maximumSize_, since the difference becomes an unsigned size. With
    // a maximum of 1000, 400 kept and a length of 1050, the buffer has 600 bytes and the read
    // starts at 650, giving the last 400.
    const size_t bufferSize = static_cast<size_t>(maximumSize_ - keptSize_);
    std::vector<char> buffer;
    try {
        buffer.resize(bufferSize);
    } catch (const std::bad_alloc&) {
        // Without memory the log stays too long, and the next successful append tries the purge
        // again.
        return true;
    }
    const ssize_t got = ::pread(fd_, buffer.data(), bufferSize, static_cast<off_t>(length - keptSize_));
    if (got < 0) {
        const int error = errno;
        close();
        report(error);
        return false;
    }
    if (got == 0)
        return true;
    const char* begin = buffer.data();
    const char* end = begin + got;
    // The read can start in the middle of a line, so everything up to the first line feed is
    // dropped; without a line feed only the header remains.
    const char* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(got)));
    const char* kept = lineFeed ? lineFeed + 1 : end;
    const std::string header = timeText(time) + " Auto Purge...\n";

    // The purged log is written beside the log and then takes its place, so that a crash at
    // any point leaves either the whole old log or the whole purged one. It is locked
    // before it is renamed: no other writer can open it in between.
    struct stat old {};
    const std::string temporary = path_.string() + ".purge";
    const int fd = ::fstat(fd_, &old) == 0
                       ? ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, old.st_mode & 07777)
                       : -1;
    // The chain stops at the first failing step, so errno belongs to that step. fchmod restores
    // mode bits that the umask removed at open, and fsync precedes the rename so that the log's
    // name never leads to data not yet on disk.
    const bool written = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0 &&
                         writeAll(fd, header.data(), header.size()) &&
                         writeAll(fd, kept, static_cast<size_t>(end - kept)) && ::fsync(fd) == 0 &&
                         ::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!written) {
        const int error = errno;
        if (fd >= 0) {
            ::unlink(temporary.c_str());
            ::close(fd);
        }
        close();
        report(error);
        return false;
    }
    syncFolder(path_.parent_path());
    // The old file's lock is dropped only now, when the file that took its name is already locked
    // through fd.
    close();
    fd_ = fd;
    return true;
}

bool CEventLog::WriteEvent(std::uint32_t eventCode, int status, const char* text)
{
    std::string line = timeText(clock_()) + " " + std::string(statusTag(status)) + " " + std::string(eventName(eventCode));
    if (text)
        line += text;
    return Write(std::move(line));
}

bool CEventLog::WriteConsoleEvent(std::uint32_t eventCode, int status, const char* text, std::string_view catalog,
                                  int deviceNumber)
{
    if (catalog.empty())
        return WriteEvent(eventCode, status, text);
    // Catalog X with number 3 puts [X - FLASH3 ] before the status tag, and with number 0 just
    // [X].
    std::string line = timeText(clock_()) + " [" + std::string(catalog);
    if (deviceNumber != 0)
        line += " - FLASH" + std::to_string(deviceNumber) + " ]";
    else
        line += "] ";
    line += std::string(statusTag(status)) + " " + std::string(eventName(eventCode));
    if (text)
        line += text;
    return Write(std::move(line));
}

}  // namespace kv::app
