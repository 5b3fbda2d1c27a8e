/*
 * Serves single rows of a filtered message table out of a cached page, with every read made inside
 * one long transaction. Open connects, prepares the session, turns autocommit off and runs a
 * probe; Row then answers from the page or has Load fetch another. Load picks between continuing
 * from a neighbouring row and jumping by number, and Query spreads either request over the timed
 * and untimed parts through QueryPart. The probe, the counts and the pages share one WHERE clause
 * from PartWhere, so each binds the restriction's parameters first and any key values after them.
 */
#include "Diagnostics/odbc/ReaderQuery.h"

#include "Diagnostics/odbc/OdbcApi.h"
#include "Diagnostics/odbc/TableTools.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <new>

namespace kv::odbc {

namespace {

// QueryPart reads these columns by position, from TimeStmp as 1 to UserFullName as 10. A column
// moved or inserted here must be renumbered there too.
constexpr std::u16string_view kColumns =
    u"TimeStmp, RecordID, MessageText, Audience, Severity, Verbosity, Location, Provider, UserID, UserFullName";

// The buffers of one statement's parameters, alive until it has run.
class Parameters {
public:
    explicit Parameters(Statement& statement) : statement_(statement) {}

    // Parameters are numbered by the order of the calls, the first being 1, so callers must add
    // them in the order in which the question marks stand in the SQL text.
    void Add(const SqlParameter& p)
    {
        const auto number = static_cast<SQLUSMALLINT>(values_.size() + 1);
        // Binding hands over addresses that are read only when the statement executes. They
        // therefore point into this stored copy and not into p, which may be a temporary, as in
        // QueryPart.
        Value& v = values_.emplace_back(Value{p, {}, {}, 0});
        switch (p.kind) {
        case SqlParameter::Kind::Integer:
            statement_.BindParameter(number, SQL_C_SLONG, SQL_INTEGER, 0, &v.parameter.integer, 0, &v.indicator);
            break;
        case SqlParameter::Kind::Text:
            v.wide = ToSqlWide(p.text);
            v.indicator = SQL_NTS;
            // The column size counts characters and is raised to 1 for an empty text, since
            // drivers may reject a size of 0. The buffer length counts bytes. SQL_NTS makes the
            // driver look for the terminating zero.
            statement_.BindParameter(number, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(p.text.size(), 1),
                                     v.wide.data(), static_cast<SQLLEN>(v.wide.size() * sizeof(SQLWCHAR)),
                                     &v.indicator);
            break;
        case SqlParameter::Kind::Timestamp: {
            const SqlTimestamp& t = p.timestamp;
            v.timestamp = {static_cast<SQLSMALLINT>(t.year),   static_cast<SQLUSMALLINT>(t.month),
                           static_cast<SQLUSMALLINT>(t.day),    static_cast<SQLUSMALLINT>(t.hour),
                           static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second),
                           static_cast<SQLUINTEGER>(t.fraction)};
            statement_.BindParameter(number, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &v.timestamp, 0,
                                     &v.indicator);
            break;
        }
        }
    }

private:
    struct Value {
        SqlParameter parameter;
        std::vector<SQLWCHAR> wide;
        SQL_TIMESTAMP_STRUCT timestamp;
        SQLLEN indicator;
    };
    Statement& statement_;
    std::deque<Value> values_;  // stable addresses
};

std::u16string decimal(std::size_t n)
{
    return kv::text::utf8ToUtf16(std::to_string(n));
}

// Switches a SQLite database to the write-ahead log (a lasting property of the file) unless
// it uses it already; false when it cannot.
bool WriteAheadLog(Connection& connection)
{
    const auto mode = [&](std::u16string_view sql) {
        Statement statement(connection);
        statement.ExecuteDirect(sql);
        return statement.Fetch() ? kv::text::upperNoCase(statement.Text(1)) : std::u16string();
    };
    return mode(u"PRAGMA journal_mode") == u"WAL" || mode(u"PRAGMA journal_mode=WAL") == u"WAL";
}

}  // namespace

ReaderQuery::ReaderQuery() = default;

ReaderQuery::~ReaderQuery()
{
    Close();
}

bool ReaderQuery::Open(const AdaptorSettings& settings, const ReaderFilter& filter)
{
    // Drops the former page and counts too; they belong to the old snapshot and filter and must
    // not answer for the new ones.
    Close();
    try {
        std::u16string domain, user;
        SplitUserName(settings.UserId, domain, user);
        const std::u16string connect = BuildConnectString(settings.DSNType, settings.DataSrcName, user, settings.Password);
        table_ = settings.TableName;
        if (connect.empty() || !TableTools::IsPlainTableName(table_))
            return false;
        // Held in a local until autocommit is off, so that the early returns and exceptions before
        // that point close it without Close having a transaction to end.
        auto connection = std::make_unique<Connection>();
        connection->Open(connect, true);
        // The name reaches statements only as the catalog spells it.
        std::u16string message;
        if (!TableTools::FindTable(*connection, table_, message) || !TableTools::IsPlainTableName(table_))
            return false;
        const SqlDialect dialect = DialectOf(connection->InfoText(SQL_DBMS_NAME, 128));
        restriction_ = filter.Sql(dialect);
        // Both session changes come while autocommit is still on. The PostgreSQL setting governs
        // only transactions begun later, and SQLite cannot change to or from WAL inside a
        // transaction.
        if (dialect == SqlDialect::PostgreSQL)
            connection->ExecuteDirect(u"SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        // In SQLite's rollback-journal modes a read transaction keeps every writer out until
        // it ends, and a reader lives as long as its viewer: the export would stop. With the
        // write-ahead log readers and the writer pass each other.
        if (dialect == SqlDialect::SQLite && !WriteAheadLog(*connection))
            return false;
        const SQLRETURN rc = SQLSetConnectAttr(connection->Handle(), SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            connection->Fail(rc);
        // From here a failing probe finds the connection in the member, where the Close at the end
        // rolls back and releases it.
        connection_ = std::move(connection);
        // The first statement of the transaction takes the snapshot; the database also
        // judges the restriction and the form of the page query here, without reading a row.
        Statement probe(*connection_);
        Parameters parameters(probe);
        for (const auto& p : restriction_.parameters)
            parameters.Add(p);
        probe.Prepare(PageSql(Timed, true, u"1 = 0", 0, kPageRows));
        probe.Execute();
        return true;
    } catch (const OdbcError&) {
    } catch (const std::bad_alloc&) {
    }
    Close();
    return false;
}

// Can be called at any time and repeatedly: without a connection it only clears the cached state.
// The rows behind pointers that Row has returned go with the page.
void ReaderQuery::Close()
{
    page_ = Page{};
    partCounts_[Untimed].reset();
    partCounts_[Timed].reset();
    if (!connection_)
        return;
    // The transaction must end before the connection does, because ODBC refuses to disconnect
    // while one is open. It has only read, so a rollback loses nothing.
    if (connection_->IsOpen())
        SQLEndTran(SQL_HANDLE_DBC, connection_->Handle(), SQL_ROLLBACK);
    connection_.reset();
}

std::u16string ReaderQuery::PartWhere(Part part) const
{
    std::u16string where = part == Timed ? u"TimeStmp IS NOT NULL" : u"TimeStmp IS NULL";
    // The parentheses keep an OR inside the filter from escaping the part: without them, timed AND
    // a OR b would also let in untimed rows that match b.
    if (!restriction_.where.empty())
        where += u" AND (" + restriction_.where + u")";
    return where;
}

// Only fixed text, the checked table name and numbers are joined in; values stay question marks.
// For the untimed part, descending, with RecordID < ? and a limit of 40, the text ends in WHERE
// TimeStmp IS NULL AND RecordID < ? ORDER BY RecordID DESC LIMIT 40, given an empty filter.
std::u16string ReaderQuery::PageSql(Part part, bool ascending, std::u16string_view condition, std::uint32_t offset,
                                    std::size_t limit) const
{
    const std::u16string order = ascending ? u"" : u" DESC";
    std::u16string sql = u"SELECT " + std::u16string(kColumns) + u" FROM " + table_ + u" WHERE " + PartWhere(part);
    if (!condition.empty())
        sql += u" AND " + std::u16string(condition);
    // RecordID settles the order of rows with equal times, without which pages could repeat or
    // miss rows. Both keys run the same way, as the pair comparison in QueryPart requires.
    sql += u" ORDER BY " + (part == Timed ? u"TimeStmp" + order + u", " : std::u16string()) + u"RecordID" + order +
           u" LIMIT " + decimal(limit);
    if (offset > 0)
        sql += u" OFFSET " + decimal(offset);
    return sql;
}

std::uint32_t ReaderQuery::PartCount(Part part)
{
    // The count stays right for as long as the snapshot lasts, so Close is what resets it. Query
    // asks for it only when an offset has run past a whole part.
    if (!partCounts_[part]) {
        Statement statement(*connection_);
        Parameters parameters(statement);
        for (const auto& p : restriction_.parameters)
            parameters.Add(p);
        statement.Prepare(u"SELECT COUNT(*) FROM " + table_ + u" WHERE " + PartWhere(part));
        statement.Execute();
        partCounts_[part] = statement.Fetch() ? static_cast<std::uint32_t>(statement.Integer(1)) : 0;
    }
    return *partCounts_[part];
}

std::vector<StoredRow> ReaderQuery::Query(bool ascending, const StoredRow* from, std::uint32_t offset)
{
    // Ascending, the rows without a time come first; descending, last.
    const Part parts[2] = {ascending ? Untimed : Timed, ascending ? Timed : Untimed};
    std::vector<StoredRow> rows;
    bool reached = from == nullptr;
    for (const Part part : parts) {
        // The key applies only in the part that its row belongs to. A part that comes after it is
        // read from its own start, with no key.
        const bool holdsFrom = from && from->timed == (part == Timed);
        if (!reached && !holdsFrom)
            continue;  // this part lies before the row to go on from
        reached = true;
        std::vector<StoredRow> got =
            QueryPart(part, ascending, holdsFrom ? from : nullptr, offset, kPageRows - rows.size());
        const bool none = got.empty();
        std::move(got.begin(), got.end(), std::back_inserter(rows));
        // A full page ends the search, so the second part is queried only when the first leaves
        // room, and then only for the rows still lacking.
        if (rows.size() >= kPageRows)
            break;
        // Rows came after the offset: it was spent in this part. Else the part held at most
        // that many rows.
        if (offset > 0)
            offset = none ? offset - std::min(offset, PartCount(part)) : 0;
    }
    return rows;
}

std::vector<StoredRow> ReaderQuery::QueryPart(Part part, bool ascending, const StoredRow* from, std::uint32_t offset,
                                              std::size_t limit)
{
    std::u16string_view after;
    // The pair comparison matches a later time, or the same time with a greater RecordID, which is
    // exactly the sort order. Comparing TimeStmp alone would lose the remaining rows of the same
    // instant.
    if (from && part == Timed)
        after = ascending ? u"(TimeStmp, RecordID) > (?, ?)" : u"(TimeStmp, RecordID) < (?, ?)";
    else if (from)
        after = ascending ? u"RecordID > ?" : u"RecordID < ?";
    const std::u16string sql = PageSql(part, ascending, after, offset, limit);
    Statement statement(*connection_);
    Parameters parameters(statement);
    for (const auto& p : restriction_.parameters)
        parameters.Add(p);
    // The key values follow the restriction's because PageSql puts the condition behind PartWhere,
    // and the time precedes the RecordID as in the pair.
    if (from) {
        if (part == Timed)
            parameters.Add(SqlParameter{SqlParameter::Kind::Timestamp, 0, {}, from->time});
        parameters.Add(SqlParameter{SqlParameter::Kind::Text, 0, from->recordId, {}});
    }
    statement.Prepare(sql);
    statement.Execute();
    std::vector<StoredRow> rows;
    while (statement.Fetch()) {
        StoredRow r;
        r.timed = part == Timed;
        const SQL_TIMESTAMP_STRUCT ts = statement.Timestamp(1).value_or(SQL_TIMESTAMP_STRUCT{});
        r.time = {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, static_cast<std::uint32_t>(ts.fraction)};
        r.recordId = statement.Text(2);
        r.messageText = statement.Text(3);
        r.audience = static_cast<std::int32_t>(statement.Integer(4));
        r.severity = static_cast<std::int32_t>(statement.Integer(5));
        r.verbosity = static_cast<std::int32_t>(statement.Integer(6));
        r.location = statement.Text(7);
        r.provider = statement.Text(8);
        r.userId = statement.Text(9);
        r.userFullName = statement.Text(10);
        rows.push_back(std::move(r));
    }
    return rows;
}

// With rows 101 to 200 cached, row 201 continues after the last row, row 100 is read backwards
// from the first, and row 5000 is fetched with offset 4999. Only the last kind makes the database
// walk over skipped rows.
bool ReaderQuery::Load(RowRef row)
{
    if (page_.Holds(row))
        return true;
    // Numbered from the start the rows ascend, from the end they descend.
    const bool ascending = !row.fromEnd;
    // Numbers from opposite ends cannot be compared, and an empty page has no row to continue
    // from.
    const bool sameEnd = page_.fromEnd == row.fromEnd && !page_.rows.empty();
    std::vector<StoredRow> rows;
    std::uint32_t first = row.index;
    if (sameEnd && row.index == page_.first + page_.rows.size()) {
        rows = Query(ascending, &page_.rows.back(), 0);
    } else if (sameEnd && row.index + 1 == page_.first) {
        rows = Query(!ascending, &page_.rows.front(), 0);
        std::reverse(rows.begin(), rows.end());
        // The rows came nearest first and were reversed. If the page began at 41, the 40 rows
        // before it give a new first of 1; if it began at 301, a full 100 give 201. The minimum
        // keeps first from falling below 1.
        first = page_.first - static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), page_.first - 1));
        // The snapshot holds page_.first - 1 rows before the page; anything else is read
        // by number instead.
        if (rows.size() != std::min<std::size_t>(kPageRows, page_.first - 1)) {
            rows = Query(ascending, nullptr, row.index - 1);
            first = row.index;
        }
    } else {
        rows = Query(ascending, nullptr, row.index - 1);
    }
    // The number lies beyond the result. The old page stays cached, as it also does when a query
    // throws.
    if (rows.empty())
        return false;
    page_ = Page{row.fromEnd, first, std::move(rows)};
    return page_.Holds(row);
}

const StoredRow* ReaderQuery::Row(RowRef row)
{
    // Number 0 is turned away before Load, where index - 1 would wrap round to a huge offset.
    if (!connection_ || row.index == 0 || !Load(row))
        return nullptr;
    return &page_.rows[row.index - page_.first];
}

}  // namespace kv::odbc
