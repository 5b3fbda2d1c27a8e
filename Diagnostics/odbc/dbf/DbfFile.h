// A dBASE III table file: creates a table, opens an existing one, appends records through a
// write buffer that a flush writes in one piece, and reads records through a window. The
// handle stays open between flushes; several objects may have the same file open.
#pragma once

#include "Diagnostics/odbc/dbf/DbfBuffer.h"
#include "Diagnostics/odbc/dbf/DbfSchema.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace kv::dbf {

// A file error with the operating system's cause (an errno value).
class DbfError : public std::runtime_error {
public:
    DbfError(int cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    int Cause() const { return cause_; }

private:
    int cause_;
};

enum OpenMode : unsigned {
    ModeNone = 0,
    ModeRead = 1,
    ModeWrite = 2,
    ModeReadWrite = 3,
    ModeCreate = 4,  // with ModeWrite: create or truncate
};

class ZDbfFile {
public:
    ZDbfFile(std::filesystem::path path, std::unique_ptr<ZDbfSchema> schema);
    virtual ~ZDbfFile();
    ZDbfFile(const ZDbfFile&) = delete;
    ZDbfFile& operator=(const ZDbfFile&) = delete;

    // Both throw DbfError when the file cannot be opened or written.
    bool Create(int readRecords, int writeRecords, unsigned mode);
    // False when the header, the descriptors or the lengths they give do not make a table.
    bool OpenExisting(int readRecords, int writeRecords, unsigned mode);

    bool AppendRecord(const void* record);
    bool IsWriteBufferFull() const { return writeBuffer_ && writeBuffer_->IsFull(); }
    bool HasBufferedRecords() const { return writeBuffer_ && writeBuffer_->Count() > 0; }
    // False when nothing was buffered; throws DbfError (and closes) on failure.
    bool Flush(unsigned mode);
    // Forgets the buffered records (after a failed flush whose failure was reported).
    void DropBufferedRecords();
    // Cuts what lies past the records that the header counts (a record cut short by a full
    // disk or a kill) and ends the file with 0x1A again; true when it cut. Throws DbfError.
    bool CutPartialRecord();
    bool ReadWindowAt(std::int64_t first, unsigned mode);
    bool FillReadBuffer(std::int64_t first);

    // Opens `path_` with `mode` unless it is already open so; throws DbfError.
    void Open(unsigned mode);
    void CloseHandle();

    std::uint32_t RecordCount() const;
    std::uint16_t HeaderLength() const;
    std::uint16_t RecordLength() const;
    const std::filesystem::path& Path() const { return path_; }
    ZDbfSchema& Schema() { return *schema_; }
    ZDbfBuffer* ReadWindow() { return readWindow_.get(); }

    // Raw access at the current position, for the schema's descriptors.
    std::size_t ReadBytes(void* out, std::size_t size);
    void WriteBytes(const void* data, std::size_t size);

private:
    void InitHeader();
    bool ReadHeader();
    void WriteHeader(bool withDescriptors);
    void AllocBuffers(int readRecords, int writeRecords);
    void WriteRecords(const char* block, int count, std::uint32_t first);
    int ReadRecords(char* block, int count, std::int64_t first);
    void StampDate();
    bool StillAtPath() const;
    void Seek(std::int64_t offset);
    [[noreturn]] void Fail(const char* what);

    std::filesystem::path path_;
    std::unique_ptr<ZDbfSchema> schema_;
    int fd_ = -1;
    unsigned mode_ = ModeNone;
    std::unique_ptr<ZDbfBuffer> writeBuffer_;
    std::unique_ptr<ZDbfBuffer> readWindow_;
    std::array<std::uint8_t, 32> header_{};
};

}  // namespace kv::dbf
