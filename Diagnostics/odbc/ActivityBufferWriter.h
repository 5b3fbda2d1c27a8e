// Appends activity records to the current local buffer file: chooses the file by date,
// letter and creation schedule, creates or opens it, prunes old files, and writes every
// record through at once.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"
#include "Diagnostics/odbc/BufferFileTimes.h"
#include "Diagnostics/odbc/LgeSchema.h"
#include "platform/com/ComTypes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kv::odbc {

constexpr HRESULT kBufferFolderMissing = static_cast<HRESULT>(0x80041006);
constexpr HRESULT kBufferScheduleError = static_cast<HRESULT>(0x80041007);
constexpr HRESULT kBufferNoFileOpen = static_cast<HRESULT>(0x80041008);
constexpr HRESULT kBufferWriteFailed = static_cast<HRESULT>(0x80041009);

// Calendar date as the buffer files count it: a four-digit year or the year of the century.
struct BufferDate {
    int year;
    int month;
    int day;
    bool operator==(const BufferDate&) const = default;
};

class ActivityBufferWriter {
public:
    enum ScheduleKind : std::uint16_t { Hourly = 0, Daily = 1, Weekly = 2, Monthly = 3 };
    enum AgeUnit : std::uint16_t { Days = 0, Weeks = 1, Months = 2 };

    explicit ActivityBufferWriter(std::unique_ptr<BufferFileTimes> times = std::make_unique<BufferFileTimes>());
    ~ActivityBufferWriter();

    HRESULT Open(const std::filesystem::path& folder, bool noSchedule, std::uint16_t scheduleKind, bool agePruning,
                 std::uint16_t ageUnit, int ageValue, bool countPruning, int countValue, bool fourDigitYear = true);
    // S_OK when the record is in the file. A record that could not be written is not
    // kept for a later write (its caller is told), and what part of it reached the file is
    // cut again.
    HRESULT Write(const ActivityRecord& record);
    // Why the last write failed, for the adaptor's message.
    const std::string& LastError() const { return lastError_; }

    HRESULT OpenCurrentFile(const std::filesystem::path& folder);
    HRESULT MakeFileName(std::string& name);
    bool OpenDbf(const std::filesystem::path& path);
    void PruneOldFiles();
    void DeleteOldestFiles(int number);

    static BufferDate CutoffDate(BufferDate today, bool fourDigitYear, int amount, std::uint16_t unit);
    // True when every component is a valid name and the folders now exist.
    static bool CreatePath(const std::filesystem::path& folder);
    static bool IsNameChar(char32_t c);
    static bool IsReservedDeviceName(std::string_view name);

    const std::string& CurrentName() const { return currentName_; }
    bool HasOpenFile() const { return file_ != nullptr; }

private:
    struct Found {
        std::filesystem::path path;
        std::string name;
        std::int64_t created;
    };
    std::vector<Found> FamilyFiles() const;
    bool IsFamilyName(std::string_view name) const;
    BufferDate Today() const;
    std::string DateDigits(const BufferDate& date) const;
    void FlushOpenFile();
    HRESULT AppendAndFlush(const ActivityRecord& record);
    HRESULT WriteFailed(const kv::dbf::DbfError& error);
    static void CutPartialRecord(LgeDbfFile& file);
    void DeleteFilesBefore(const std::string& bound);

    std::unique_ptr<BufferFileTimes> times_;
    std::filesystem::path folder_;
    std::string currentName_;
    std::filesystem::path currentPath_;
    std::unique_ptr<LgeDbfFile> file_;
    bool fourDigitYear_ = true;
    bool noSchedule_ = false;
    std::uint16_t scheduleKind_ = Hourly;
    bool agePruning_ = true;
    std::uint16_t ageUnit_ = Days;
    int ageValue_ = 10;
    bool countPruning_ = true;
    int countValue_ = 12;
    std::string lastError_;
};

}  // namespace kv::odbc
