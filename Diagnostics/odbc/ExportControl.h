// The export position in the buffer files: the control file OBODBCACTIVITY.EXP (the file
// being exported, its time, the records already taken), the choice of the current and the
// next buffer file, and the reader that hands the transaction one record at a time.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"
#include "Diagnostics/odbc/BufferFileTimes.h"
#include "Diagnostics/odbc/LgeSchema.h"
#include "Diagnostics/odbc/dbf/SortedList.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kv::odbc {

// Common Documents/Halvern/ObODBCLog, where the buffer writer puts its files.
std::filesystem::path BufferFolder();

// name alone for an empty folder; else folder/name.
std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name);

// 2 when `path` is a valid buffer file (13 fields), else 0.
int ProbeBufferFile(const std::filesystem::path& path);

class BufferFileItem : public kv::dbf::ZSortable {
public:
    BufferFileItem(std::string name, std::int64_t time) : name_(std::move(name)), time_(time) {}
    bool IsGreaterThan(const kv::dbf::ZSortable& other) const override
    {
        return static_cast<const BufferFileItem&>(other).time_ < time_;
    }
    const std::string& Name() const { return name_; }
    std::int64_t Time() const { return time_; }

private:
    std::string name_;
    std::int64_t time_;
};

// The position record and its file. The file time is stored 8 bytes wide.
struct ControlFields {
    std::int32_t Version = 1;
    std::u16string CurrentFile;
    std::int64_t FileTime = 0;
    std::int32_t RecordCounter = 0;
    std::int32_t Tag = 0;
};
std::string SerializeControl(const ControlFields& fields);
// nullopt when the bytes are not a control record of version 1 (short, wrong version,
// lengths past the end).
std::optional<ControlFields> ParseControl(std::string_view bytes);

class EXPCntrl {
public:
    static constexpr const char* kFileName = "OBODBCACTIVITY.EXP";
    static constexpr const char* kPattern = "I.DAT";

    EXPCntrl(std::filesystem::path folder, int tag,
             std::shared_ptr<const BufferFileTimes> times = std::make_shared<BufferFileTimes>());

    bool Load();
    // Replaces the file whole, so a crash leaves the old position or the new one.
    bool Store();
    bool GetCurrentFile(std::string& name);
    bool NextFile(std::string& name);
    bool SelectFirstFile();
    bool SelectNextByTime();
    bool ListFiles();
    void ClearList() { list_.items().clear(); }

    std::filesystem::path ControlPath() const { return folder_ / kFileName; }
    const kv::dbf::ZSortedObList& List() const { return list_; }
    ControlFields& Fields() { return fields_; }
    std::string CurrentName() const;

private:
    void MakeCurrent(const BufferFileItem& item);

    std::filesystem::path folder_;
    std::shared_ptr<const BufferFileTimes> times_;
    kv::dbf::ZSortedObList list_;
    ControlFields fields_;
};

// Record-reading results, shared with the transaction and the table writer.
enum RunResult : int { kRunGoOn = 1, kRunCaughtUp = 2, kRunNoTransaction = 3, kRunFailed = 4 };

class ActDbfTable {
public:
    static constexpr int kReadWindow = 20;

    explicit ActDbfTable(std::shared_ptr<const BufferFileTimes> times = std::make_shared<BufferFileTimes>());
    ~ActDbfTable();

    bool Prepare();
    bool InitFolder();
    bool LoadControl();
    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    bool SaveControl();
    int RecordCount() const;
    int ReadNextRecord(ActivityRecord& record);
    // Gives back the record just read, so that the next run reads it again.
    void StepBack();

private:
    std::shared_ptr<const BufferFileTimes> times_;
    std::unique_ptr<LgeDbfFile> file_;
    std::filesystem::path folder_;
    std::filesystem::path lastTablePath_;
    std::string lastTableName_;
    std::unique_ptr<EXPCntrl> control_;
};

}  // namespace kv::odbc
