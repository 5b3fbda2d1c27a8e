// Test helper: the message table of a test source, created by the table writer and filled
// with records through it. Kept apart from the COM headers, whose integer types clash with
// the ODBC ones.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"
#include "OdbcPeers.h"

#include <memory>

namespace kv::odbc::testing {

class MessageTable {
public:
    // Creates the table "MessageLog" (false when that fails).
    explicit MessageTable(const TestSource& source);
    ~MessageTable();
    bool Ready() const { return ready_; }
    // False when the writer did not take the record.
    bool Write(const ActivityRecord& record);
    // Runs a statement of the test's own; false when the driver refuses it.
    bool Execute(std::u16string_view sql);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    bool ready_ = false;
};

}  // namespace kv::odbc::testing
