// Test helper: buffer files of numbered records, written the way the buffer writer does.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"
#include "Diagnostics/odbc/LgeSchema.h"

#include <filesystem>
#include <string>

namespace kv::odbc::testing {

// Record `id`: RecordID "TEST-1-<id>", a message and stamps in the past.
inline ActivityRecord NumberedRecord(int id)
{
    ActivityRecord r;
    const std::string text = "TEST-1-" + std::to_string(id);
    r.SetRecordID(std::u16string(text.begin(), text.end()));
    r.SetParentID(u"00000000-0000-0000-0000-000000000000");
    r.SetSequenceNumber(static_cast<std::uint16_t>(id % 100));
    r.SetChainTime(46000.25);
    r.SetTimeStmp(46000.5);
    r.SetMessageText(u"Message of ZMT-1 device " + std::u16string(text.begin(), text.end()));
    r.SetAudience(8);
    r.SetSeverity(4);
    r.SetLocation(u"SIM-1");
    r.SetProvider(u"TEST-1 Provider");
    r.SetUserID(u"op1");
    r.SetUserFullName(u"Operator One");
    return r;
}

// A buffer file holding records first .. first + count - 1.
inline void WriteBufferFile(const std::filesystem::path& path, int first, int count)
{
    std::filesystem::create_directories(path.parent_path());
    LgeDbfFile file(path);
    file.Create(1, 64, kv::dbf::ModeWrite | kv::dbf::ModeCreate);
    for (int i = 0; i < count; ++i) {
        const ActivityRecord r = NumberedRecord(first + i);
        if (file.IsWriteBufferFull())
            file.Flush(kv::dbf::ModeReadWrite);
        file.AppendRecord(&r);
    }
    file.Flush(kv::dbf::ModeReadWrite);
    file.CloseHandle();
}

}  // namespace kv::odbc::testing
