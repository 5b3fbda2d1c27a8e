/*
 * Walks the buffer files from oldest to newest and hands out their records one at a time, keeping
 * a position that outlives the process. EXPCntrl holds that position as a file name, a file time
 * and a count of records taken; it lists the valid buffer files and picks the current or the next
 * one. ActDbfTable opens the picked file and moves the count directly through the control's
 * Fields. Prepare sets up folder, position and open file in that order, ReadNextRecord then
 * advances, and the new position reaches the disk only through Store, which SaveControl calls.
 */
#include "Diagnostics/odbc/ExportControl.h"

#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/OdbcStrings.h"
#include "platform/fs/Fs.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace kv::odbc {

namespace {

// Appends the value lowest byte first whatever the host's byte order, which is the order
// Reader::get expects. A negative number is sign-extended to 64 bits first, so its low bytes are
// still its two's complement form: -2 as 32 bits gives FE FF FF FF.
template <class T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    out.append(bytes, sizeof(T));
}

// A cursor over borrowed bytes, which must outlive it. Because at_ never passes the end, the
// subtractions in the length checks cannot wrap, and a failed get or take leaves both the cursor
// and the output as they were.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <class T>
    bool get(T& value)
    {
        if (bytes_.size() - at_ < sizeof(T))
            return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes_[at_ + i])) << (8 * i);
        at_ += sizeof(T);
        value = static_cast<T>(v);
        return true;
    }
    bool take(std::size_t n, std::string_view& out)
    {
        if (bytes_.size() - at_ < n)
            return false;
        out = bytes_.substr(at_, n);
        at_ += n;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The archive form of a text's length after its width tag.
bool readLength(Reader& in, std::uint32_t& n)
{
    // The length grows in steps: one byte below 0xFF, else 0xFF and two bytes, else 0xFF FF FF and
    // four bytes. A length of 300 reads from FF 2C 01. 0xFFFE is refused in the two-byte step
    // because there it is the width tag, not a length.
    std::uint8_t b = 0;
    if (!in.get(b))
        return false;
    if (b < 0xFF) {
        n = b;
        return true;
    }
    std::uint16_t w = 0;
    if (!in.get(w))
        return false;
    if (w < 0xFFFE) {
        n = w;
        return true;
    }
    if (w != 0xFFFF)
        return false;
    return in.get(n);
}

// Reads both widths of text, although SerializeControl writes just the wide one. The first bytes
// decide: FF FE FF marks two-byte characters with a length after it, while anything else is
// already the length of a narrow text, which is taken as UTF-8.
bool readText(Reader& in, std::u16string& text)
{
    std::uint8_t first = 0;
    if (!in.get(first))
        return false;
    std::uint32_t n = 0;
    bool wide = false;
    if (first == 0xFF) {
        std::uint16_t w = 0;
        if (!in.get(w))
            return false;
        if (w == 0xFFFE) {
            wide = true;
            if (!readLength(in, n))
                return false;
        } else if (w == 0xFFFF) {
            if (!in.get(n))
                return false;
        } else {
            n = w;
        }
    } else {
        n = first;
    }
    std::string_view raw;
    // The length counts characters, so a wide text needs twice as many bytes.
    if (!in.take(static_cast<std::size_t>(n) * (wide ? 2 : 1), raw))
        return false;
    if (!wide) {
        text = kv::text::utf8ToUtf16(raw);
        return true;
    }
    text.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                        static_cast<std::uint8_t>(raw[2 * i + 1]) << 8);
    return true;
}

}  // namespace

std::filesystem::path BufferFolder()
{
    try {
        return kv::fs::knownFolder(kv::fs::KnownFolder::CommonDocuments) / "Halvern" / "ObODBCLog";
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name)
{
    if (folder.empty())
        return std::filesystem::path(name);
    return folder / name;
}

// An exception counts as not being a buffer file, so one unreadable file cannot stop a listing.
int ProbeBufferFile(const std::filesystem::path& path)
{
    try {
        LgeDbfFile file(path);
        return file.ProbeHeader();
    } catch (const std::exception&) {
        return 0;
    }
}

// Writes the fields in the order ParseControl reads them. A name of 12 characters gives 4 bytes of
// version, 3 of width tag, 1 of length, 24 of text and 16 for time, counter and tag: 48 in all.
std::string SerializeControl(const ControlFields& f)
{
    std::string out;
    put<std::int32_t>(out, f.Version);
    put<std::uint8_t>(out, 0xFF);
    put<std::uint16_t>(out, 0xFFFE);
    const std::size_t n = f.CurrentFile.size();
    if (n < 0xFF) {
        put<std::uint8_t>(out, static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFE) {
        // The limit is 0xFFFE and not 0xFFFF, since readLength would refuse 0xFFFE as a two-byte
        // length.
        put<std::uint8_t>(out, 0xFF);
        put<std::uint16_t>(out, static_cast<std::uint16_t>(n));
    } else {
        put<std::uint8_t>(out, 0xFF);
        put<std::uint16_t>(out, 0xFFFF);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(n));
    }
    for (char16_t c : f.CurrentFile)
        put<std::uint16_t>(out, c);
    put<std::int64_t>(out, f.FileTime);
    put<std::int32_t>(out, f.RecordCounter);
    put<std::int32_t>(out, f.Tag);
    return out;
}

// Bytes after the tag are ignored. A negative counter is refused because ReadNextRecord uses it as
// a record index.
std::optional<ControlFields> ParseControl(std::string_view bytes)
{
    Reader in(bytes);
    ControlFields f;
    if (!in.get(f.Version) || f.Version != 1)
        return std::nullopt;
    if (!readText(in, f.CurrentFile) || !in.get(f.FileTime) || !in.get(f.RecordCounter) || !in.get(f.Tag))
        return std::nullopt;
    if (f.RecordCounter < 0)
        return std::nullopt;
    return f;
}

EXPCntrl::EXPCntrl(std::filesystem::path folder, int tag, std::shared_ptr<const BufferFileTimes> times)
    : folder_(std::move(folder)), times_(std::move(times))
{
    fields_.Tag = tag;
}

std::string EXPCntrl::CurrentName() const
{
    return kv::text::utf16ToUtf8(fields_.CurrentFile);
}

// The fields change only after the whole record has parsed, so a failed load keeps the position in
// memory. A successful one replaces every field, the tag given to the constructor included.
bool EXPCntrl::Load()
{
    std::ifstream in(ControlPath(), std::ios::binary);
    if (!in)
        return false;
    // The record is a few hundred bytes at most; more is never looked at.
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reading a shorter file sets the stream's fail state, so the count of bytes read is used
    // instead of the stream's status.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const auto parsed = ParseControl(bytes);
    if (!parsed)
        return false;
    fields_ = *parsed;
    return true;
}

bool EXPCntrl::Store()
{
    return kv::fs::replaceFile(ControlPath(), SerializeControl(fields_), 0600);
}

// Rebuilds the list from the folder on each call. A file without a creation time or without a
// valid header is passed over silently. On failure the list is empty, which is why callers can
// ignore the result and test the list.
bool EXPCntrl::ListFiles()
{
    ClearList();
    if (folder_.empty())
        return false;
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (kv::text::endsWithNoCase(name, kPattern))
            names.push_back(name);
    }
    if (ec)
        return false;
    // A fixed enumeration order: among files of equal time, the later name counts as newer.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::filesystem::path path = folder_ / name;
        const auto created = times_->Created(path);
        if (!created || ProbeBufferFile(path) != 2)
            continue;
        list_.Insert(std::make_unique<BufferFileItem>(name, static_cast<std::int32_t>(*created)));
    }
    return true;
}

// The counter belongs to one file, so it must return to 0 whenever the file changes.
void EXPCntrl::MakeCurrent(const BufferFileItem& item)
{
    fields_.CurrentFile = kv::text::utf8ToUtf16(item.Name());
    fields_.FileTime = item.Time();
    fields_.RecordCounter = 0;
}

bool EXPCntrl::SelectFirstFile()
{
    ListFiles();
    if (list_.items().empty())
        return false;
    // The list runs from newest to oldest, so the back is where an export begins.
    MakeCurrent(static_cast<const BufferFileItem&>(*list_.items().back()));
    return true;
}

// Finds a successor when the recorded file is gone, by time alone. With files of times 10, 20 and
// 30, a recorded time of 5 takes 10, a recorded 20 takes 30, and a recorded 30 finds nothing and
// leaves the position alone.
bool EXPCntrl::SelectNextByTime()
{
    ListFiles();
    auto& items = list_.items();
    if (items.empty())
        return false;
    const auto& oldest = static_cast<const BufferFileItem&>(*items.back());
    if (oldest.Time() >= fields_.FileTime) {
        MakeCurrent(oldest);
        return true;
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto& item = static_cast<const BufferFileItem&>(**it);
        if (item.Time() > fields_.FileTime) {
            MakeCurrent(item);
            return true;
        }
    }
    return false;
}

// Settles which file to go on with and returns its name. A found file keeps its stored counter,
// while a newly selected one starts at record 0. A valid record with an empty file name yields no
// file; it does not lead back to the oldest one.
bool EXPCntrl::GetCurrentFile(std::string& name)
{
    // A store that a kill cut short leaves its new file behind.
    kv::fs::removeReplaceLeftovers(ControlPath());
    std::error_code ec;
    bool result = false;
    if (std::filesystem::exists(ControlPath(), ec)) {
        if (!Load()) {
            // A corrupt position must not stop the export for ever: start again from the
            // oldest file; the table's unique key passes over what was already exported.
            LogToDiagnostics(OdbcString(kIdsControlCorrupt));
            fields_ = ControlFields{1, {}, 0, 0, fields_.Tag};
            result = SelectFirstFile();
        } else if (fields_.CurrentFile.empty()) {
            result = false;
        } else {
            // The recorded file counts as found whatever its letter case on disk.
            const std::string recorded = CurrentName();
            std::string onDisk;
            for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string entry = it->path().filename().string();
                if (kv::text::equalsNoCase(entry, recorded)) {
                    onDisk = entry;
                    break;
                }
            }
            if (!onDisk.empty()) {
                // Taking over the spelling on disk lets the path built from this name open where
                // file names are case-sensitive.
                fields_.CurrentFile = kv::text::utf8ToUtf16(onDisk);
                result = true;
            } else {
                result = SelectNextByTime();
            }
        }
    } else {
        result = SelectFirstFile();
    }
    if (result)
        name = CurrentName();
    return result;
}

// Goes one step newer than the current file. At the newest file it returns false and keeps the
// position, so records appended there later are still found. If the current file is no longer
// listed, it starts at the oldest one.
bool EXPCntrl::NextFile(std::string& name)
{
    ListFiles();
    auto& items = list_.items();
    if (items.empty())
        return false;
    const std::string current = CurrentName();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto& item = static_cast<const BufferFileItem&>(**it);
        if (!kv::text::equalsNoCase(item.Name(), current))
            continue;
        if (std::next(it) == items.rend())
            return false;
        MakeCurrent(static_cast<const BufferFileItem&>(**std::next(it)));
        name = item.Name();
        name = CurrentName();
        return true;
    }
    MakeCurrent(static_cast<const BufferFileItem&>(*items.back()));
    name = CurrentName();
    return true;
}

ActDbfTable::ActDbfTable(std::shared_ptr<const BufferFileTimes> times) : times_(std::move(times)) {}

// Dropping the control does not store it; steps not saved by SaveControl are lost.
ActDbfTable::~ActDbfTable()
{
    control_.reset();
    Close();
}

// The order matters: the control copies the folder when it is made, and Open needs the path
// LoadControl builds. A repeated call returns to the position on disk, discarding steps not saved.
bool ActDbfTable::Prepare()
{
    return InitFolder() && LoadControl() && Open(lastTablePath_);
}

bool ActDbfTable::InitFolder()
{
    if (auto folder = BufferFolder(); !folder.empty())
        folder_ = std::move(folder);
    return true;
}

bool ActDbfTable::LoadControl()
{
    if (!control_)
        control_ = std::make_unique<EXPCntrl>(folder_, 1, times_);
    if (!control_->GetCurrentFile(lastTableName_))
        return false;
    lastTablePath_ = JoinPath(folder_, lastTableName_);
    return true;
}

// Closes the previous file even if the new one then fails. The path may be a reference to
// lastTablePath_ itself, so Close must not clear that member.
bool ActDbfTable::Open(const std::filesystem::path& path)
{
    if (path.empty())
        return false;
    Close();
    if (ProbeBufferFile(path) != 2)
        return false;
    try {
        auto file = std::make_unique<LgeDbfFile>(path);
        if (!file->OpenExisting(kReadWindow, 0, kv::dbf::ModeRead))
            return false;
        file->Open(kv::dbf::ModeRead);
        lastTablePath_ = path;
        // The file becomes a member only after both opening steps succeed, so IsOpen never reports
        // a half-opened file.
        file_ = std::move(file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ActDbfTable::Close()
{
    if (!file_)
        return;
    try {
        file_->CloseHandle();
    } catch (const std::exception&) {
    }
    file_.reset();
}

bool ActDbfTable::SaveControl()
{
    return control_ && control_->Store();
}

int ActDbfTable::RecordCount() const
{
    return file_ ? static_cast<int>(file_->RecordCount()) : 0;
}

// Moves on to the next file with records once the current one is used up. After kRunCaughtUp the
// table is closed, and another call without reopening it returns kRunFailed.
int ActDbfTable::ReadNextRecord(ActivityRecord& record)
{
    if (!file_ || !control_)
        return kRunFailed;
    // A reference, so the reset to 0 that NextFile makes is seen below. With 3 records and a
    // counter of 3, the next file is opened, its record 0 is read and the counter becomes 1.
    auto& counter = control_->Fields().RecordCounter;
    if (RecordCount() == 0 || counter >= RecordCount()) {
        Close();
        for (;;) {
            if (!control_->NextFile(lastTableName_))
                return kRunCaughtUp;
            lastTablePath_ = JoinPath(folder_, lastTableName_);
            if (!Open(lastTablePath_))
                return kRunFailed;
            if (RecordCount() > 0)
                break;
            // An empty file is passed over, but the position has already moved to it; if it is the
            // newest, the next run begins there at record 0.
            Close();
        }
    }
    const std::int32_t n = counter;
    // The counter moves before the read, so StepBack takes back a failed read as well as a good
    // one.
    counter = n + 1;
    try {
        if (!file_->ReadRecord(n, &record))
            return kRunFailed;
    } catch (const std::exception&) {
        return kRunFailed;
    }
    return kRunGoOn;
}

// Stays within the current file: at counter 0 it does nothing and never returns to the file
// before.
void ActDbfTable::StepBack()
{
    if (control_ && control_->Fields().RecordCounter > 0)
        --control_->Fields().RecordCounter;
}

}  // namespace kv::odbc
