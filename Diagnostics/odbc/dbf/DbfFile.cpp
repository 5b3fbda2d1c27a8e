/*
 * Keeps a table file as a header, field descriptors and fixed-length records, gathering appended
 * records in memory until Flush writes them as one block. Create or OpenExisting must come first,
 * because they fill the header bytes from which the other methods take the record count and all
 * offsets, and they allocate the buffers. Both close the file afterwards; later operations open it
 * again as needed. Failed system calls mostly surface as DbfError, while the window reads report
 * them as false.
 */
#include "Diagnostics/odbc/dbf/DbfFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::dbf {

namespace {

// Header numbers are stored low byte first and assembled byte by byte, so host byte order and
// alignment do not matter: 0x41 0x01 gives 321.
std::uint16_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 0xFF;
}

int openFlags(unsigned mode)
{
    int flags = O_CLOEXEC;
    // The whole mask is compared, so a mode with only some of its bits falls through to the
    // narrower tests.
    if ((mode & ModeReadWrite) == ModeReadWrite)
        flags |= O_RDWR;
    else if (mode & ModeWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & ModeCreate)
        flags |= O_CREAT | O_TRUNC;
    return flags;
}

}  // namespace

ZDbfFile::ZDbfFile(std::filesystem::path path, std::unique_ptr<ZDbfSchema> schema)
    : path_(std::move(path)), schema_(std::move(schema))
{
    if (!schema_)
        throw std::invalid_argument("ZDbfFile needs a schema");
}

ZDbfFile::~ZDbfFile()
{
    // An exception leaving a destructor would end the program, so a failed last flush is swallowed
    // and its records are lost.
    try {
        Flush(ModeReadWrite);
    } catch (const DbfError&) {
    }
    CloseHandle();
}

void ZDbfFile::Fail(const char* what)
{
    // errno is saved before the message is built, since those calls may change it.
    const int cause = errno;
    throw DbfError(cause, std::string(what) + " " + path_.string() + ": " + std::strerror(cause));
}

void ZDbfFile::Open(unsigned mode)
{
    // A handle is reused only for the same mode and while the path still names the same file. Its
    // offset is wherever the last operation left it, so users seek first.
    if (fd_ >= 0 && mode_ == mode && StillAtPath())
        return;
    CloseHandle();
    const int fd = ::open(path_.c_str(), openFlags(mode), 0644);
    if (fd < 0)
        Fail("cannot open");
    fd_ = fd;
    mode_ = mode;
}

// Linux lets a file or its folder be removed while open; writes would then go nowhere.
bool ZDbfFile::StillAtPath() const
{
    struct stat open {
    }, named{};
    // Inode numbers are unique only within one device, so both must match. A file replaced under
    // the same name fails this test too.
    return ::fstat(fd_, &open) == 0 && ::stat(path_.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
           open.st_dev == named.st_dev;
}

void ZDbfFile::CloseHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    mode_ = ModeNone;
}

void ZDbfFile::Seek(std::int64_t offset)
{
    if (::lseek(fd_, offset, SEEK_SET) != offset)
        Fail("cannot seek in");
}

// Returns less than size only at the end of the file; short reads and interrupted calls are
// continued.
std::size_t ZDbfFile::ReadBytes(void* out, std::size_t size)
{
    auto* p = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read");
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ZDbfFile::WriteBytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from the first byte not yet
        // written.
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot write");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::uint32_t ZDbfFile::RecordCount() const
{
    return get32(header_.data() + 4);
}
std::uint16_t ZDbfFile::HeaderLength() const
{
    return get16(header_.data() + 8);
}
std::uint16_t ZDbfFile::RecordLength() const
{
    return get16(header_.data() + 10);
}

void ZDbfFile::StampDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900, so 2024 is stored as 124.
    header_[1] = static_cast<std::uint8_t>(tm.tm_year & 0xFF);
    header_[2] = static_cast<std::uint8_t>(tm.tm_mon + 1);
    header_[3] = static_cast<std::uint8_t>(tm.tm_mday);
}

void ZDbfFile::InitHeader()
{
    header_.fill(0);
    header_[0] = 0x03;
    StampDate();
    // The header is 32 bytes, each present field adds 32 and one byte closes the list: 3 fields
    // give 129.
    put16(header_.data() + 8, 32u * schema_->PresentFieldCount() + 33u);
    put16(header_.data() + 10, schema_->RecordLength());
}

bool ZDbfFile::ReadHeader()
{
    return ReadBytes(header_.data(), header_.size()) == header_.size();
}

void ZDbfFile::WriteHeader(bool withDescriptors)
{
    Seek(0);
    StampDate();
    WriteBytes(header_.data(), header_.size());
    if (withDescriptors)
        schema_->WriteFieldDescriptors(*this);
}

// Slot sizes come from the header, which must be filled by now. A count of 0 means no buffer, and
// records still waiting in the old write buffer are discarded.
void ZDbfFile::AllocBuffers(int readRecords, int writeRecords)
{
    writeBuffer_.reset();
    readWindow_.reset();
    if (writeRecords != 0)
        writeBuffer_ = std::make_unique<ZDbfBuffer>(RecordLength(), writeRecords);
    if (readRecords != 0)
        readWindow_ = std::make_unique<ZDbfBuffer>(RecordLength(), readRecords);
}

bool ZDbfFile::Create(int readRecords, int writeRecords, unsigned mode)
{
    schema_->DefineFields();
    // Both lengths are 16-bit in the header and put16 would silently drop higher bits, so the
    // check comes before InitHeader. The field limit is (65535 - 33) / 32 = 2046.
    if (schema_->RecordLength() > 0xFFFF || schema_->PresentFieldCount() > (0xFFFF - 33) / 32)
        throw DbfError(EINVAL, "table layout too large for " + path_.string());
    InitHeader();
    // Without this, Open could reuse a handle of the same mode and skip the truncation that
    // ModeCreate asks for.
    CloseHandle();
    Open(mode);
    try {
        WriteHeader(true);
    } catch (const DbfError& e) {
        CloseHandle();
        // The file was made here: a header cut short by a full disk (or the file-size
        // limit) would make it no table, and every later file of the day would follow it.
        if ((mode & ModeCreate) && (e.Cause() == ENOSPC || e.Cause() == EDQUOT || e.Cause() == EFBIG))
            ::unlink(path_.c_str());
        throw;
    }
    CloseHandle();
    AllocBuffers(readRecords, writeRecords);
    return true;
}

bool ZDbfFile::OpenExisting(int readRecords, int writeRecords, unsigned mode)
{
    CloseHandle();
    Open(mode);
    bool ok = false;
    try {
        ok = ReadHeader() && schema_->ReadFieldDescriptors(*this);
    } catch (const DbfError&) {
        CloseHandle();
        throw;
    }
    CloseHandle();
    // Lengths that disagree with the descriptors would let a record overrun its slot.
    ok = ok && HeaderLength() == 32u * schema_->PresentFieldCount() + 33u && RecordLength() == schema_->RecordLength();
    // A file that does not match the schema yields false and gets no new buffers.
    if (ok)
        AllocBuffers(readRecords, writeRecords);
    return ok;
}

bool ZDbfFile::AppendRecord(const void* record)
{
    // False means the record was not taken; after a full buffer the caller flushes and appends
    // again.
    if (!writeBuffer_ || writeBuffer_->IsFull())
        return false;
    schema_->RecordToDbf(writeBuffer_->Slot(-1), record);
    return true;
}

void ZDbfFile::WriteRecords(const char* block, int count, std::uint32_t first)
{
    // The 64-bit casts keep the offset of a large table from wrapping. With a header of 129 and
    // records of 50 bytes, record 10 starts at 629.
    Seek(static_cast<std::int64_t>(HeaderLength()) + static_cast<std::int64_t>(first) * RecordLength());
    WriteBytes(block, static_cast<std::size_t>(count) * RecordLength());
}

bool ZDbfFile::Flush(unsigned mode)
{
    if (!HasBufferedRecords())
        return false;
    Open(mode);
    try {
        const int count = writeBuffer_->Count();
        // The block starts at the counted end, overwriting the old end mark. If this write fails,
        // the buffer count is unchanged and the records can be flushed again.
        WriteRecords(writeBuffer_->Data(), count, RecordCount());
        writeBuffer_->SetCount(0);
        const char eof = 0x1A;
        WriteBytes(&eof, 1);
        put32(header_.data() + 4, RecordCount() + static_cast<std::uint32_t>(count));
        // The count reaches the file last. A flush that breaks off earlier leaves the old count on
        // disk, and the extra bytes lie past the counted end, where CutPartialRecord finds them.
        WriteHeader(false);
    } catch (const DbfError&) {
        CloseHandle();
        throw;
    }
    return true;
}

// Gives up records that could not be written, so that neither a later Flush nor the destructor
// tries them again.
void ZDbfFile::DropBufferedRecords()
{
    if (writeBuffer_)
        writeBuffer_->SetCount(0);
}

bool ZDbfFile::CutPartialRecord()
{
    // The header count decides where the data ends, whatever the file size says.
    const std::int64_t end =
        static_cast<std::int64_t>(HeaderLength()) + static_cast<std::int64_t>(RecordCount()) * RecordLength();
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || st.st_size <= end)
        return false;
    Open(ModeReadWrite);
    char last = 0;
    // One byte past the end is normal if it is the end mark. Anything else is cut off and the mark
    // written anew.
    if (st.st_size == end + 1 && ::pread(fd_, &last, 1, end) == 1 && last == 0x1A)
        return false;
    if (::ftruncate(fd_, end) != 0)
        Fail("cannot cut");
    Seek(end);
    const char eof = 0x1A;
    WriteBytes(&eof, 1);
    return true;
}

int ZDbfFile::ReadRecords(char* block, int count, std::int64_t first)
{
    const std::int64_t offset = static_cast<std::int64_t>(HeaderLength()) + first * RecordLength();
    if (::lseek(fd_, offset, SEEK_SET) != offset)
        return 0;
    // The division drops an incomplete record at the end, along with the end mark: 130 bytes at 50
    // per record count as 2.
    return static_cast<int>(ReadBytes(block, static_cast<std::size_t>(count) * RecordLength()) / RecordLength());
}

bool ZDbfFile::FillReadBuffer(std::int64_t first)
{
    // Needs a handle that is already open; ReadWindowAt is the variant that opens and closes the
    // file itself.
    if (!readWindow_ || fd_ < 0 || first < 0)
        return false;
    try {
        // Near the end of the file the count is below the capacity, and past it 0, which still
        // returns true.
        readWindow_->SetCount(ReadRecords(readWindow_->Data(), readWindow_->Capacity(), first));
        readWindow_->SetFirst(first);
        return true;
    } catch (const DbfError&) {
        return false;
    }
}

bool ZDbfFile::ReadWindowAt(std::int64_t first, unsigned mode)
{
    try {
        Open(mode);
    } catch (const DbfError&) {
        return false;
    }
    const bool ok = FillReadBuffer(first);
    // Closes the file whether or not the read worked, including a handle that was open before the
    // call.
    CloseHandle();
    return ok;
}

}  // namespace kv::dbf
