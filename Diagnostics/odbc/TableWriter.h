// Appends activity records to the table of logged messages, one row per record, through a
// prepared INSERT whose parameters are bound to the row members, and decides per record
// whether the run goes on, has caught up or has failed.
#pragma once

#include "Diagnostics/odbc/ActivityRecord.h"
#include "Diagnostics/odbc/OdbcApi.h"
#include "Diagnostics/odbc/TableTools.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::odbc {

// Calendar parts of a DATE, whole seconds, fraction 0; nullopt outside the years 1..9999.
std::optional<SQL_TIMESTAMP_STRUCT> TimestampFromDate(DATE value);
// Seconds since 1970 of a DATE read as UTC; nullopt when it cannot be converted.
std::optional<std::int64_t> SecondsFromDate(DATE value);

class ActOdbcTable {
public:
    static constexpr std::int16_t kFailureBudget = 10;

    // `database` is the open connection of the transaction; `connect` its connect string,
    // for the table check.
    ActOdbcTable(Connection& database, std::u16string table, std::u16string connect, Clock clock = systemSeconds);

    bool IsReady();
    // 1 go on, 2 caught up (the record was logged after this writer was made), 4 failed.
    // A record dated after now (a wrong clock) is no sign of that. Under BufferLock. A
    // record that the table refuses is kept in the reject buffer and logged, and counts
    // against the failure budget; one that is already in the table is done.
    int WriteRecord(const ActivityRecord& record);
    // The last 4 came from a lost connection, a time-out or a serialization failure: the
    // record was not consumed and must be read again.
    bool LastFailureTransient() const { return transient_; }

    bool AllocFieldInfo();
    void SetEmptyFilter();
    bool EnsureTable();
    bool OpenForDbms();
    void CopyRecord(const ActivityRecord& record);

    // How the recordset of the original opened for a DBMS: dynaset for Access, snapshot
    // for Oracle, dynamic otherwise. Kept for the reader, which scrolls.
    static CursorType OpenTypeForDbms(std::u16string_view dbmsName);

    const std::u16string& TableName() const { return table_; }
    const std::u16string& Filter() const { return filter_; }
    std::int16_t Budget() const { return budget_; }
    CursorType PreferredOpenType() const { return preferred_; }

private:
    int WriteLocked(const ActivityRecord& record);
    // An integrity rule refused the row: is it because the record is in the table already?
    bool AlreadyStored();
    // Keeps a refused record and notes its message; false when it cannot be kept.
    bool KeepRefused(const ActivityRecord& record, const OdbcError& error);

    Connection& database_;
    std::u16string table_;
    std::u16string connect_;
    Clock clock_;
    std::int64_t created_;
    std::unique_ptr<OdbcFieldInfo[]> fields_;
    std::u16string filter_;
    std::int16_t budget_ = kFailureBudget;
    CursorType preferred_ = CursorType::ForwardOnly;
    std::unique_ptr<Statement> insert_;
    std::unique_ptr<Statement> exists_;
    bool transient_ = false;
    std::vector<std::u16string> messages_;  // logged once BufferLock is released

    // The bound row.
    static constexpr std::size_t kTextUnits = 256;
    std::array<std::array<SQLWCHAR, kTextUnits>, 7> texts_{};
    std::array<SQLINTEGER, 4> ints_{};
    std::array<SQL_TIMESTAMP_STRUCT, 2> times_{};
    std::array<SQLLEN, kMessageColumnCount> indicators_{};
};

}  // namespace kv::odbc
