/*
 * Stores refused records on disk and feeds handed-back ones to a sender. Keep appends a single
 * record and flushes it before reporting success. Resend loads its whole file into memory, offers
 * the records in order, then deletes the file or replaces it with the remainder. The two work on
 * different files and share only the folder, so a sender may call Keep while Resend is running.
 */
#include "Diagnostics/odbc/RejectBuffer.h"

#include "Diagnostics/odbc/LgeSchema.h"

#include <vector>

namespace kv::odbc {

using namespace kv::dbf;

namespace {

// The records of a buffer file in order; false when it is no buffer file or cannot be read.
bool readAll(const std::filesystem::path& path, std::vector<ActivityRecord>& records)
{
    try {
        if (LgeDbfFile(path).ProbeHeader() != 2)
            return false;
        LgeDbfFile file(path);
        if (!file.OpenExisting(20, 0, ModeRead))
            return false;
        file.Open(ModeRead);
        ActivityRecord record;
        for (std::int64_t n = 0; n < file.RecordCount(); ++n) {
            // One unreadable record fails the whole file, so Resend leaves it untouched instead of
            // later replacing it with only the records that could be read.
            if (!file.ReadRecord(n, &record))
                return false;
            records.push_back(record);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool RejectBuffer::Keep(const ActivityRecord& record)
{
    const std::filesystem::path path = folder_ / kRejectedName;
    std::unique_ptr<LgeDbfFile> file;
    try {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        file = std::make_unique<LgeDbfFile>(path);
        if (std::filesystem::exists(path, ec)) {
            // An existing file that fails this check is left as it is, never overwritten by a new
            // one.
            if (LgeDbfFile(path).ProbeHeader() != 2 || !file->OpenExisting(0, 1, ModeRead))
                return false;
            file->CutPartialRecord();
        } else if (!file->Create(0, 1, ModeWrite | ModeCreate)) {
            return false;
        }
        file->AppendRecord(&record);
        file->Flush(ModeReadWrite);
        return true;
    } catch (const std::exception&) {
        if (file) {
            // The buffered record is dropped before the file is cut back. A failure of the cut is
            // swallowed, because the caller learns from false that the record is not kept.
            file->DropBufferedRecords();
            try {
                file->CutPartialRecord();
            } catch (const std::exception&) {
            }
        }
        return false;
    }
}

bool RejectBuffer::Resend(const Sender& send)
{
    const std::filesystem::path path = folder_ / kResendName;
    const std::filesystem::path part = folder_ / ".RESEND.DAT.part";
    std::error_code ec;
    std::filesystem::remove(part, ec);  // left by a rewrite that a kill cut short
    std::vector<ActivityRecord> records;
    // A missing or unreadable file is no reason to end the run, hence true.
    if (!std::filesystem::exists(path, ec) || !readAll(path, records))
        return true;
    std::size_t taken = 0;
    bool goOn = true;
    while (goOn && taken < records.size()) {
        const Sent sent = send(records[taken]);
        // The two answers are independent: a record can be taken and still end the run. If the
        // third of five does so, taken is 3, the last two are written back and the result is
        // false.
        goOn = sent.goOn;
        if (!sent.taken)
            break;
        ++taken;
    }
    // Also true for a file without records, which is removed.
    if (taken == records.size()) {
        std::filesystem::remove(path, ec);
        return goOn;
    }
    if (taken == 0)
        return goOn;
    // The rest replaces the file whole: a crash leaves the old file, whose records already
    // sent are then sent once more (the table's key passes over them).
    try {
        {
            // The inner block destroys the file object before the rename puts the new file in
            // place.
            LgeDbfFile file(part);
            file.Create(0, 64, ModeWrite | ModeCreate);
            for (std::size_t i = taken; i < records.size(); ++i) {
                if (file.IsWriteBufferFull())
                    file.Flush(ModeReadWrite);
                file.AppendRecord(&records[i]);
            }
            file.Flush(ModeReadWrite);
        }
        std::filesystem::rename(part, path);
    } catch (const std::exception&) {
        std::filesystem::remove(part, ec);
    }
    return goOn;
}

}  // namespace kv::odbc
