// The one layout of the adaptor's local buffer files: 13 fields, one record per
// ActivityRecord, a header of 449 bytes and records of 724.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"
#include "Diagnostics/odbc/dbf/DbfFile.h"
#include "Diagnostics/odbc/dbf/DbfSchema.h"
#include "Diagnostics/odbc/dbf/SortedList.h"

#include <cstdint>
#include <filesystem>

namespace kv::odbc {

class LgeSchema : public kv::dbf::ZDbfSchema {
public:
    static constexpr int kFieldCount = 13;
    static constexpr std::uint16_t kHeaderLength = 449;
    static constexpr std::uint16_t kRecordLength = 724;

    void DefineFields() override;
    // Accepts a descriptor only with the kind, length and decimals of the layout, so a
    // foreign file can never overrun a record field.
    bool CheckField(int index, const kv::dbf::FieldDescriptor& descriptor) override;
    int RecordToDbf(char* text, const void* record) override;
    int DbfToRecord(const char* text, void* record) override;
};

class LgeDbfFile : public kv::dbf::ZDbfFile {
public:
    explicit LgeDbfFile(std::filesystem::path path);

    // True when record n (from 0) exists and was unpacked; refills the window around n when
    // needed. The file must be open for reading.
    bool ReadRecord(std::int64_t n, ActivityRecord* record);
    // 2 when the file is a valid buffer file, else 0.
    int ProbeHeader();
    int FieldCount() const { return fieldCount_; }

private:
    std::int64_t windowFirst_ = -1;
    int windowCount_ = 0;
    int fieldCount_ = 0;
};

// A file and its creation time, for ordering buffer files newest first.
class DatFileEntry : public kv::dbf::ZSortable {
public:
    DatFileEntry(std::int64_t time, std::filesystem::path path) : time_(time), path_(std::move(path)) {}
    bool IsGreaterThan(const kv::dbf::ZSortable& other) const override
    {
        return time_ > static_cast<const DatFileEntry&>(other).time_;
    }
    std::int64_t Time() const { return time_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::int64_t time_;
    std::filesystem::path path_;
};

}  // namespace kv::odbc
