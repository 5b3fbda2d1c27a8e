/*
 * Keeps one buffer file open and moves to another when the schedule, the file's header or its
 * disappearance calls for it. Open stores the settings and hands over to OpenCurrentFile, which
 * makes the folder, lets MakeFileName choose, opens the file through OpenDbf and then prunes.
 * Write goes back through OpenCurrentFile once if the file has gone. Names are date digits, a
 * letter and "I.DAT", so their order follows the date, while the creation times from times_ decide
 * which file is newest or oldest. Open and Write hold BufferLock while calling methods that take
 * it again, so it must allow nesting on one thread.
 */
#include "Diagnostics/odbc/ActivityBufferWriter.h"

#include "Diagnostics/odbc/BufferLock.h"
#include "Diagnostics/odbc/CreationSchedule.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace kv::odbc {

using namespace kv::dbf;

namespace {

// Division by four is enough from 1901 to 2099, and it gives the same answer for two-digit years:
// 2024 and 24 are both leap years.
bool isLeap(int year)
{
    return year % 4 == 0;
}

// The month counts from 1 to 12; anything else would index outside the table.
int monthLength(int month, int year)
{
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kLengths[month - 1];
}

// A two-digit year wraps, so the year before 00 is 99 and not -1.
int previousYear(int year, bool fourDigitYear)
{
    return !fourDigitYear && year == 0 ? 99 : year - 1;
}

// Gives the time text that CreationSchedule::NextTime takes. An unknown kind gives null, and
// MakeFileName then skips the schedule.
const char* scheduleText(std::uint16_t kind)
{
    switch (kind) {
    case ActivityBufferWriter::Hourly:
        return ":00";
    case ActivityBufferWriter::Daily:
        return "00:00";
    case ActivityBufferWriter::Weekly:
        return "Sun 00:00";
    case ActivityBufferWriter::Monthly:
        return "1 00:00";
    default:
        return nullptr;
    }
}

// Six-digit names compare with their century in front.
std::string fullYearName(const std::string& name, bool fourDigitYear)
{
    if (fourDigitYear)
        return name;
    // Comparing with "5" looks at the first digit only: "491231" becomes "20491231" and "500101"
    // becomes "19500101". Without the century, files from 99 would sort after those from 00.
    return (name < "5" ? "20" : "19") + name;
}

}  // namespace

ActivityBufferWriter::ActivityBufferWriter(std::unique_ptr<BufferFileTimes> times) : times_(std::move(times)) {}

ActivityBufferWriter::~ActivityBufferWriter()
{
    const BufferLockGuard guard(BufferLock());
    // The file is closed here and not by the member's own destructor, which would run after the
    // guard had released the lock.
    file_.reset();
}

HRESULT ActivityBufferWriter::Open(const std::filesystem::path& folder, bool noSchedule, std::uint16_t scheduleKind,
                                   bool agePruning, std::uint16_t ageUnit, int ageValue, bool countPruning,
                                   int countValue, bool fourDigitYear)
{
    const BufferLockGuard guard(BufferLock());
    // Whatever the previous file still buffers is written before the settings change; the file
    // itself is closed later, in OpenDbf.
    FlushOpenFile();
    noSchedule_ = noSchedule;
    scheduleKind_ = scheduleKind;
    agePruning_ = agePruning;
    ageUnit_ = ageUnit;
    ageValue_ = ageValue;
    countPruning_ = countPruning;
    countValue_ = countValue;
    fourDigitYear_ = fourDigitYear;
    return OpenCurrentFile(folder);
}

void ActivityBufferWriter::FlushOpenFile()
{
    const BufferLockGuard guard(BufferLock());
    if (!file_)
        return;
    try {
        // A failed flush of the old file is ignored so that it cannot keep the new one from being
        // opened.
        file_->Flush(ModeReadWrite);
    } catch (const DbfError&) {
    }
}

// S_OK does not mean that a file is open: if OpenDbf fails, the reason is in lastError_ and file_
// is null, which callers have to check.
HRESULT ActivityBufferWriter::OpenCurrentFile(const std::filesystem::path& folder)
{
    folder_ = folder;
    {
        const BufferLockGuard guard(BufferLock());
        std::error_code ec;
        // CreatePath, with its checks on names, runs only when the folder is missing; an existing
        // folder is accepted whatever it is called.
        if (!std::filesystem::is_directory(folder_, ec) && !CreatePath(folder_)) {
            lastError_ = "the buffer folder cannot be made: " + folder_.string();
            return kBufferFolderMissing;
        }
    }
    // Every Linux file system in use takes the long names, so the four-digit flag stays.
    std::string name;
    const HRESULT hr = MakeFileName(name);
    if (FAILED(hr))
        return hr;
    const std::filesystem::path path = folder_ / name;
    if (OpenDbf(path)) {
        // The current path and name must be set before pruning, which uses them to spare the open
        // file.
        currentPath_ = path;
        currentName_ = name;
        PruneOldFiles();
    } else {
        currentPath_.clear();
        currentName_.clear();
    }
    return S_OK;
}

BufferDate ActivityBufferWriter::Today() const
{
    const std::time_t now = static_cast<std::time_t>(times_->Now());
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900, so 2024 is 124 and the remainder is 24.
    const int year = fourDigitYear_ ? tm.tm_year + 1900 : tm.tm_year % 100;
    return {year, tm.tm_mon + 1, tm.tm_mday};
}

std::string ActivityBufferWriter::DateDigits(const BufferDate& d) const
{
    char text[16];
    // Zero padding makes text order equal date order: 9 February 2024 is "20240209", or "240209"
    // with a two-digit year.
    std::snprintf(text, sizeof text, fourDigitYear_ ? "%04d%02d%02d" : "%02d%02d%02d", d.year, d.month, d.day);
    return text;
}

bool ActivityBufferWriter::IsFamilyName(std::string_view name) const
{
    const std::size_t digits = fourDigitYear_ ? 8 : 6;
    // The six extra characters are the letter and "I.DAT", so "20240209AI.DAT" has 14. Only length
    // and ending are tested, which leaves out files named with the other year form.
    return name.size() == digits + 6 && kv::text::endsWithNoCase(name, "I.DAT");
}

std::vector<ActivityBufferWriter::Found> ActivityBufferWriter::FamilyFiles() const
{
    std::vector<Found> files;
    std::error_code ec;
    // A folder that cannot be read gives an empty list, which MakeFileName treats as having no
    // files yet.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsFamilyName(name) || !entry.is_regular_file(ec))
            continue;
        const auto created = times_->Created(entry.path());
        // A file without a known creation time counts as created at 0 and so as the oldest.
        files.push_back({entry.path(), name, created.value_or(0)});
    }
    // Directory order is arbitrary; name order makes "the first one found" repeatable.
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    return files;
}

// Keeps the newest file unless a new one is due. A new file takes letter A on a new day and
// otherwise the next letter: with "20240209CI.DAT" as today's newest, the result is
// "20240209DI.DAT".
HRESULT ActivityBufferWriter::MakeFileName(std::string& name)
{
    const std::string today = DateDigits(Today());
    const std::vector<Found> files = FamilyFiles();
    if (files.empty()) {
        name = today + "AI.DAT";
        return S_OK;
    }
    const Found* newest = &files.front();
    for (const Found& f : files) {
        // The strict comparison keeps the first name when creation times are equal.
        if (f.created > newest->created)
            newest = &f;
    }
    HRESULT result = S_OK;
    bool due = false;
    if (!noSchedule_) {
        if (const char* text = scheduleText(scheduleKind_)) {
            CreationSchedule schedule;
            // After a schedule error a name is still chosen, but the error code is returned with
            // it and OpenCurrentFile stops there.
            if (FAILED(schedule.NextTime(newest->created, text, due, times_->Now())))
                result = kBufferScheduleError;
        }
    }
    if (!due)
        due = LgeDbfFile(newest->path).ProbeHeader() != 2;
    if (!due) {
        name = newest->name;
        return result;
    }
    const std::size_t digits = today.size();
    if (newest->name.compare(0, digits, today) != 0) {
        name = today + "AI.DAT";
    } else {
        name = newest->name;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[digits])));
        // After Z there is no further letter, so the name of the newest file stays and that file
        // goes on being used.
        if (letter >= 'A' && letter < 'Z')
            name = today + static_cast<char>(letter + 1) + "I.DAT";
    }
    return result;
}

bool ActivityBufferWriter::OpenDbf(const std::filesystem::path& path)
{
    const BufferLockGuard guard(BufferLock());
    // The old file is closed before the new one is touched, and file_ is set again only on
    // success; after a failure no file is open.
    file_.reset();
    try {
        auto file = std::make_unique<LgeDbfFile>(path);
        std::error_code ec;
        bool ok;
        if (!std::filesystem::exists(path, ec)) {
            ok = file->Create(1, 1, ModeWrite | ModeCreate);
            // The schedule and the pruning by count both work from this time, so it is recorded as
            // soon as the file exists.
            if (ok)
                times_->MarkCreated(path, times_->Now());
        } else {
            ok = file->OpenExisting(1, 1, ModeRead);
            if (ok)
                CutPartialRecord(*file);
        }
        if (ok)
            file_ = std::move(file);
        else
            lastError_ = "not a buffer file: " + path.string();
        return ok;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

// The next record is written over what a write cut short left; cutting it at once keeps
// the file whole for other readers. A file that cannot be cut is still written to.
void ActivityBufferWriter::CutPartialRecord(LgeDbfFile& file)
{
    try {
        file.CutPartialRecord();
    } catch (const DbfError&) {
    }
}

HRESULT ActivityBufferWriter::AppendAndFlush(const ActivityRecord& record)
{
    // Records still buffered go out first. If that flush throws, the new record has not been
    // appended yet.
    if (file_->HasBufferedRecords())
        file_->Flush(ModeReadWrite);
    file_->AppendRecord(&record);
    file_->Flush(ModeReadWrite);
    return S_OK;
}

HRESULT ActivityBufferWriter::WriteFailed(const DbfError& error)
{
    lastError_ = error.what();
    // The buffered record is dropped before the file is cut; otherwise a later Write would flush
    // it although its caller has been told that it failed.
    file_->DropBufferedRecords();
    CutPartialRecord(*file_);
    return kBufferWriteFailed;
}

HRESULT ActivityBufferWriter::Write(const ActivityRecord& record)
{
    const BufferLockGuard guard(BufferLock());
    if (!file_) {
        // A reason left by a failed OpenDbf says more than the general text, so it is kept.
        if (lastError_.empty())
            lastError_ = "no buffer file is open";
        return kBufferNoFileOpen;
    }
    try {
        return AppendAndFlush(record);
    } catch (const DbfError& e) {
        // Only a missing file or folder leads on to the second attempt; every other error ends the
        // write here.
        if (e.Cause() != ENOENT && e.Cause() != ENOTDIR)
            return WriteFailed(e);
    }
    // The file or its folder has gone: choose the current file again and write the record
    // there, so that it is not lost.
    const HRESULT hr = OpenCurrentFile(folder_);
    if (FAILED(hr))
        return hr;
    // OpenCurrentFile also returns S_OK when the file could not be opened, so the pointer needs
    // its own test.
    if (!file_)
        return kBufferNoFileOpen;
    try {
        return AppendAndFlush(record);
    } catch (const DbfError& e) {
        return WriteFailed(e);
    }
}

// Steps back by whole months or by days; weeks must already be turned into days by the caller. One
// month before 31 March 2024 is 29 February, as the day is cut to the month's length. Eleven days
// before 5 March 2024 uses up 5, lands on 29 February with 6 left and ends on 23 February.
BufferDate ActivityBufferWriter::CutoffDate(BufferDate d, bool fourDigitYear, int amount, std::uint16_t unit)
{
    if (unit == Months) {
        while (amount >= d.month) {
            amount -= d.month;
            d.month = 12;
            d.year = previousYear(d.year, fourDigitYear);
        }
        d.month -= amount;
        d.day = std::min(d.day, monthLength(d.month, d.year));
        return d;
    }
    // Equality also moves to the previous month, because subtracting the full day would give day
    // 0.
    while (amount >= d.day) {
        amount -= d.day;
        if (--d.month == 0) {
            d.month = 12;
            d.year = previousYear(d.year, fourDigitYear);
        }
        d.day = monthLength(d.month, d.year);
    }
    d.day -= amount;
    return d;
}

void ActivityBufferWriter::DeleteFilesBefore(const std::string& bound)
{
    const std::string fullBound = fullYearName(bound, fourDigitYear_);
    for (const Found& f : FamilyFiles()) {
        if (kv::text::equalsNoCase(f.name, currentName_))
            continue;
        // The bound itself is included, and both names get their century first so that two-digit
        // years compare correctly.
        if (kv::text::compareNoCase(fullYearName(f.name, fourDigitYear_), fullBound) <= 0) {
            std::error_code ec;
            // A file that cannot be removed is left where it is, and the next pruning tries it
            // again.
            std::filesystem::remove(f.path, ec);
        }
    }
}

void ActivityBufferWriter::PruneOldFiles()
{
    if (noSchedule_)
        return;
    if (agePruning_) {
        int amount = 0;
        std::uint16_t unit = Days;
        if (ageValue_ != 0) {
            if (ageUnit_ == Months) {
                amount = ageValue_;
                unit = Months;
            } else {
                // The extra day is there because the cutoff day itself is deleted. With 10 days on
                // 15 March 2024 the amount is 11 and the cutoff 4 March, so files from 5 March on
                // stay. Two weeks become 15.
                amount = ageUnit_ == Weeks ? ageValue_ * 7 + 1 : ageValue_ + 1;
            }
        }
        const BufferDate today = Today();
        const BufferDate cutoff = CutoffDate(today, fourDigitYear_, amount, unit);
        // An age of 0 leaves the cutoff at today and deletes nothing. The letter Z in the bound
        // takes in every file of the cutoff day.
        if (!(cutoff == today))
            DeleteFilesBefore(DateDigits(cutoff) + "ZI.DAT");
    }
    if (countPruning_ && countValue_ != 0) {
        // Counted after pruning by age, so files already gone are not counted again. The open file
        // comes on top of countValue_: with a value of 12 and 15 files, 13 stay and 2 are deleted.
        const int count = static_cast<int>(FamilyFiles().size());
        if (count >= 2 && count > countValue_ + 1)
            DeleteOldestFiles(count - (countValue_ + 1));
    }
}

void ActivityBufferWriter::DeleteOldestFiles(int number)
{
    ZSortedObList list;
    for (const Found& f : FamilyFiles())
        list.Insert(std::make_unique<DatFileEntry>(f.created, f.path));
    for (int turn = 0; turn < number; ++turn) {
        auto& items = list.items();
        // The last remaining entry is never deleted, whatever number asks for.
        if (items.size() <= 1)
            continue;
        const auto& oldest = static_cast<const DatFileEntry&>(*items.back());
        if (oldest.Path() == currentPath_)
            continue;
        std::error_code ec;
        std::filesystem::remove(oldest.Path(), ec);
        // The entry leaves the list even if its file could not be removed, so the next turn takes
        // another file instead of the same one.
        items.pop_back();
    }
}

bool ActivityBufferWriter::IsNameChar(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    if (c > 127)
        return true;
    return std::u32string_view(U" _^$~!#%&-{}()@'`+,;=[].").find(c) != std::u32string_view::npos;
}

bool ActivityBufferWriter::IsReservedDeviceName(std::string_view name)
{
    const std::string upper = kv::text::upperNoCase(name);
    static constexpr const char* kReserved[] = {"CLOCK$", "CON",  "AUX",  "COM1", "COM2", "COM3", "COM4",
                                                "LPT1",   "LPT2", "LPT3", "LPT4", "NUL",  "PRN"};
    return std::any_of(std::begin(kReserved), std::end(kReserved), [&](const char* r) { return upper == r; });
}

// Checks every component before creating anything, so a bad name deep in the path leaves no
// half-made folders behind.
bool ActivityBufferWriter::CreatePath(const std::filesystem::path& folder)
{
    const std::string text = folder.string();
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without another separator the end is the text's length; start then passes it and the
        // loop finishes.
        const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
        const std::string component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == "." || component == "..")
            continue;
        const std::size_t dot = component.rfind('.');
        // The name is tested without its last extension, so "con.txt" is refused just as "CON" is.
        // A component may have at most 259 bytes.
        const std::string base = component.substr(0, dot);
        if (IsReservedDeviceName(base) || component.size() + 1 > 260)
            return false;
        for (char32_t c : kv::text::utf8ToUtf16(component)) {
            if (!IsNameChar(c))
                return false;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The answer comes from looking at the folder, so one that someone else made in the meantime
    // also counts as success.
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace kv::odbc
