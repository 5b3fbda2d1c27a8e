// The query of a reader: its own connection to the data source, a snapshot of the message
// table taken when it opens (a REPEATABLE READ transaction on PostgreSQL, a read
// transaction elsewhere, held until Close), and the rows of the filtered query in the order
// of TimeStmp, RecordID. Rows without a TimeStmp (the table writer stores none for a time
// it cannot convert) come first, in the order of RecordID.
//
// A row is addressed by its number counted from either end of the result, so that the
// newest rows are read without counting or walking the older ones: rows come in pages,
// each continued from the key of the row next to it (an index on TimeStmp, RecordID
// serves both directions). The rows with and without a time are queried apart, so that
// each part keeps to the index.
#pragma once

#include "Diagnostics/odbc/ReaderFilter.h"
#include "Diagnostics/odbc/Settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::odbc {

class Connection;

// Row `index` (from 1) counted from the oldest row, or from the newest when `fromEnd`.
struct RowRef {
    bool fromEnd = false;
    std::uint32_t index = 1;
};

struct StoredRow {
    bool timed = true;  // false: the row has no TimeStmp; `time` is then all zero
    SqlTimestamp time;
    std::u16string recordId, messageText, location, provider, userId, userFullName;
    std::int32_t audience = 0, severity = 0, verbosity = 0;
};

class ReaderQuery {
public:
    static constexpr std::size_t kPageRows = 100;

    ReaderQuery();
    ~ReaderQuery();
    ReaderQuery(const ReaderQuery&) = delete;
    ReaderQuery& operator=(const ReaderQuery&) = delete;

    // Connects with the settings' data source and credentials, checks the table against
    // the catalog and opens the snapshot. False (with nothing left open) on any failure,
    // a restriction that the database rejects included.
    bool Open(const AdaptorSettings& settings, const ReaderFilter& filter);
    // The row, or null when the result has none with that number. Throws OdbcError.
    const StoredRow* Row(RowRef row);
    void Close();

private:
    // Rows numbered first, first + 1, ... from one end.
    struct Page {
        bool fromEnd = false;
        std::uint32_t first = 0;
        std::vector<StoredRow> rows;
        bool Holds(RowRef r) const { return r.fromEnd == fromEnd && r.index >= first && r.index - first < rows.size(); }
    };

    // The rows without a time, and those with one.
    enum Part : int { Untimed = 0, Timed = 1 };

    bool Load(RowRef row);
    // Up to kPageRows rows in ascending or descending order, after the key of `from` when
    // given, skipping `offset` rows.
    std::vector<StoredRow> Query(bool ascending, const StoredRow* from, std::uint32_t offset);
    // Up to `limit` rows of one part, after the key of `from` (a row of that part).
    std::vector<StoredRow> QueryPart(Part part, bool ascending, const StoredRow* from, std::uint32_t offset,
                                     std::size_t limit);
    // The number of rows of one part, counted once per snapshot.
    std::uint32_t PartCount(Part part);
    // The page query of one part with one more condition.
    std::u16string PageSql(Part part, bool ascending, std::u16string_view condition, std::uint32_t offset,
                           std::size_t limit) const;
    std::u16string PartWhere(Part part) const;

    SqlRestriction restriction_;
    std::optional<std::uint32_t> partCounts_[2];
    std::u16string table_;
    std::unique_ptr<Connection> connection_;
    Page page_;
};

}  // namespace kv::odbc
