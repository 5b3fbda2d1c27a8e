/*
 * Writes activity records as table rows through one prepared INSERT. IsReady sets up the layout,
 * finds or creates the table and prepares the statement, whose parameters are bound once to member
 * buffers; WriteRecord then refills those buffers and executes it for each record. Its result
 * tells the caller to go on, that the run has caught up, or that it failed, and transient_ marks
 * failures after which the record is to be read again. Refused records go to a reject buffer, and
 * the messages about them are logged only after the lock is released.
 */
#include "Diagnostics/odbc/TableWriter.h"

#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/BufferLock.h"
#include "Diagnostics/odbc/ExportControl.h"
#include "Diagnostics/odbc/OdbcStrings.h"
#include "Diagnostics/odbc/RejectBuffer.h"
#include "platform/text/NoCase.h"

#include <chrono>
#include <cmath>
#include <new>

namespace kv::odbc {

namespace {

constexpr std::int64_t kDaysTo1970 = 25569;  // 1899-12-30 to 1970-01-01

// Days and seconds of the day of a DATE; the fraction counts away from day 0 either side.
std::optional<std::pair<std::int64_t, std::int64_t>> split(DATE value)
{
    // The range of an OLE DATE, years 100 to 9999; NaN and infinities are refused as well.
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        return std::nullopt;
    // Truncation goes toward zero, so -1.25 gives day -1 and 21600 seconds: 06:00 on 1899-12-29.
    // The small addition below keeps a whole second that is stored slightly too low from being
    // floored to the one before.
    std::int64_t days = static_cast<std::int64_t>(std::trunc(value));
    std::int64_t seconds =
        static_cast<std::int64_t>(std::floor(std::fabs(value - static_cast<double>(days)) * 86400.0 + 1e-6));
    if (seconds >= 86400) {
        seconds -= 86400;
        days += value < 0 ? -1 : 1;
    }
    return std::make_pair(days, seconds);
}

// Column order of the bound row: which member each column takes.
enum class Kind { Text, Int, Time };
struct Slot {
    Kind kind;
    int index;
};
// Must follow the order of DefaultColumnLayout and the order in which CopyRecord fills the arrays.
// The seventh column, Audience, is {Int, 1} and so takes ints_[1].
constexpr std::array<Slot, kMessageColumnCount> kSlots = {{
    {Kind::Text, 0},
    {Kind::Text, 1},
    {Kind::Int, 0},
    {Kind::Time, 0},
    {Kind::Time, 1},
    {Kind::Text, 2},
    {Kind::Int, 1},
    {Kind::Int, 2},
    {Kind::Int, 3},
    {Kind::Text, 3},
    {Kind::Text, 4},
    {Kind::Text, 5},
    {Kind::Text, 6},
}};

}  // namespace

std::optional<SQL_TIMESTAMP_STRUCT> TimestampFromDate(DATE value)
{
    const auto parts = split(value);
    if (!parts)
        return std::nullopt;
    const auto day = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year(1899) / 12 / 30) +
                                                 std::chrono::days(parts->first));
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(static_cast<int>(day.year()));
    ts.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(day.month()));
    ts.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(day.day()));
    // 45296 seconds give 12 hours, 754 % 60 = 34 minutes and 56 seconds.
    ts.hour = static_cast<SQLUSMALLINT>(parts->second / 3600);
    ts.minute = static_cast<SQLUSMALLINT>(parts->second / 60 % 60);
    ts.second = static_cast<SQLUSMALLINT>(parts->second % 60);
    ts.fraction = 0;
    return ts;
}

std::optional<std::int64_t> SecondsFromDate(DATE value)
{
    const auto parts = split(value);
    if (!parts)
        return std::nullopt;
    const std::int64_t sign = value < 0 ? -1 : 1;
    // For 25570.5 this is 1 * 86400 + 43200 = 129600.
    return (parts->first - kDaysTo1970) * 86400 + sign * parts->second;
}

// Keeps a reference to the database, which must outlive this object. The clock is read once into
// created_, the mark against which WriteLocked decides that a run has caught up.
ActOdbcTable::ActOdbcTable(Connection& database, std::u16string table, std::u16string connect, Clock clock)
    : database_(database), table_(std::move(table)), connect_(std::move(connect)), clock_(std::move(clock)),
      created_(clock_())
{
    // The recordset of the original chose its cursor from the driver's scroll options.
    if (database_.IsOpen())
        preferred_ = ProbeScrollOptions(database_);
}

bool ActOdbcTable::AllocFieldInfo()
{
    // The non-throwing form turns lack of memory into a null pointer and so into false.
    fields_.reset(new (std::nothrow) OdbcFieldInfo[kMessageColumnCount]);
    return fields_ && DefaultColumnLayout(fields_.get());
}

void ActOdbcTable::SetEmptyFilter()
{
    // In standard SQL a comparison with NULL is never true, so the probe query in OpenForDbms
    // selects no row.
    filter_ = fields_[4].Name() + u"=NULL";
}

bool ActOdbcTable::IsReady()
{
    // The order matters: the filter needs the layout, and OpenForDbms needs both the filter and
    // the table name that EnsureTable may have respelled.
    return AllocFieldInfo() && EnsureTable() && (SetEmptyFilter(), OpenForDbms());
}

bool ActOdbcTable::EnsureTable()
{
    if (!database_.IsOpen() || !fields_)
        return false;
    std::u16string message;
    // The table tools open connections of their own and insist on this prefix, which connect_ is
    // stored without.
    const std::u16string connect = u"ODBC;" + connect_;
    if (TableTools::FindTable(connect, table_, message))
        return true;
    return TableTools::CreateTableNative(connect, table_, message, kMessageColumnCount, fields_.get());
}

CursorType ActOdbcTable::OpenTypeForDbms(std::u16string_view dbmsName)
{
    const std::u16string upper = kv::text::upperNoCase(dbmsName);
    if (upper.find(u"ACCESS") != std::u16string::npos)
        return CursorType::Dynaset;
    if (upper.find(u"ORACLE") != std::u16string::npos)
        return CursorType::Snapshot;
    return CursorType::Dynamic;
}

bool ActOdbcTable::OpenForDbms()
{
    transient_ = false;
    // Dropped before anything can fail, so that after a failure insert_ is null and the next
    // WriteLocked tries to open again.
    insert_.reset();
    exists_.reset();
    // The name is put into statements: only a plain identifier, as the catalog spells it.
    if (!fields_ || !TableTools::IsPlainTableName(table_))
        return false;
    try {
        std::u16string columns, marks;
        for (int i = 0; i < kMessageColumnCount; ++i) {
            if (i > 0) {
                columns += u", ";
                marks += u", ";
            }
            columns += fields_[i].Name();
            marks += u"?";
        }
        // The query of the recordset: no row matches, but a missing column fails here.
        {
            Statement probe(database_);
            probe.ExecuteDirect(u"SELECT " + columns + u" FROM " + table_ + u" WHERE " + filter_ + u" ORDER BY " +
                                fields_[4].Name());
        }
        // Held locally until every parameter is bound; insert_ never points to a half-prepared
        // statement.
        auto insert = std::make_unique<Statement>(database_);
        insert->Prepare(u"INSERT INTO " + table_ + u" (" + columns + u") VALUES (" + marks + u")");
        for (int i = 0; i < kMessageColumnCount; ++i) {
            const auto column = static_cast<SQLUSMALLINT>(i + 1);
            const Slot slot = kSlots[static_cast<std::size_t>(i)];
            switch (slot.kind) {
            case Kind::Text:
                // The driver keeps these addresses and reads them at each Execute, so the member
                // arrays must stay in place while the statement lives. The column size is at least
                // 1 even for a Length of 0.
                insert->BindParameter(column, SQL_C_WCHAR, SQL_WVARCHAR,
                                      static_cast<SQLULEN>(std::max(fields_[i].Length, 1)),
                                      texts_[static_cast<std::size_t>(slot.index)].data(),
                                      sizeof(SQLWCHAR) * kTextUnits, &indicators_[static_cast<std::size_t>(i)]);
                break;
            case Kind::Int:
                insert->BindParameter(column, SQL_C_SLONG, SQL_INTEGER, 0, &ints_[static_cast<std::size_t>(slot.index)],
                                      0, &indicators_[static_cast<std::size_t>(i)]);
                break;
            case Kind::Time:
                // 19 is the length of `yyyy-mm-dd hh:mm:ss`, a timestamp without a fraction.
                insert->BindParameter(column, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19,
                                      &times_[static_cast<std::size_t>(slot.index)], 0,
                                      &indicators_[static_cast<std::size_t>(i)]);
                break;
            }
        }
        insert_ = std::move(insert);
        return true;
    } catch (const OdbcError& e) {
        transient_ = e.Transient();
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void ActOdbcTable::CopyRecord(const ActivityRecord& r)
{
    const char16_t* texts[] = {r.RecordID, r.ParentID, r.MessageText, r.Location, r.Provider, r.UserID, r.UserFullName};
    for (std::size_t t = 0; t < texts_.size(); ++t) {
        std::size_t n = 0;
        // Longer texts are cut to kTextUnits - 1 units, leaving room for the terminator that
        // SQL_NTS relies on.
        for (; n + 1 < kTextUnits && texts[t][n] != 0; ++n)
            texts_[t][n] = texts[t][n];
        texts_[t][n] = 0;
    }
    ints_ = {r.SequenceNumber, r.Audience, r.Severity, r.Verbosity};
    const DATE dates[] = {r.ChainTime, r.TimeStmp};
    for (std::size_t i = 0; i < 2; ++i)
        times_[i] = TimestampFromDate(dates[i]).value_or(SQL_TIMESTAMP_STRUCT{});
    // Indicators are set anew for each record: a date out of range is stored as NULL, and the next
    // valid one must clear that mark again.
    for (int i = 0; i < kMessageColumnCount; ++i) {
        const Slot slot = kSlots[static_cast<std::size_t>(i)];
        indicators_[static_cast<std::size_t>(i)] = slot.kind == Kind::Text ? SQL_NTS : 0;
        if (slot.kind == Kind::Time && !TimestampFromDate(dates[slot.index]))
            indicators_[static_cast<std::size_t>(i)] = SQL_NULL_DATA;
    }
}

int ActOdbcTable::WriteRecord(const ActivityRecord& record)
{
    int result;
    {
        const BufferLockGuard guard(BufferLock());
        result = WriteLocked(record);
    }
    for (const auto& message : messages_)
        LogToDiagnostics(message);
    messages_.clear();
    return result;
}

int ActOdbcTable::WriteLocked(const ActivityRecord& record)
{
    transient_ = false;
    // The statement is missing after a transient error or a failed opening; a new record is the
    // occasion to prepare it again.
    if (!insert_ && !OpenForDbms())
        return kRunFailed;
    // Decided before the insert, so a duplicate or refused record can also report the run as
    // caught up. With created_ 1000 and the clock at 1060, a record at 1030 does so; records at
    // 1000 or 1090 do not.
    int result = kRunGoOn;
    try {
        CopyRecord(record);
        // A record dated in the future would end every run at its row and hold back the
        // rows after it.
        if (const auto seconds = SecondsFromDate(record.TimeStmp);
            seconds && *seconds > created_ && *seconds <= clock_())
            result = kRunCaughtUp;
        insert_->Execute();
        // A successful insert refills the budget, so only refusals since the last success count.
        budget_ = kFailureBudget;
        return result;
    } catch (const OdbcError& e) {
        if (e.Transient()) {
            transient_ = true;
            insert_.reset();
            return kRunFailed;
        }
        // Other constraints raise the same kind of error, so the record counts as a duplicate only
        // after its ID has been looked up.
        if (e.IntegrityViolation() && AlreadyStored())
            return result;
        if (!KeepRefused(record, e)) {
            transient_ = true;  // not kept: the next run reads it again
            return kRunFailed;
        }
        if (result == kRunCaughtUp)
            return result;
        // With a budget of 2, two kept refusals let the run go on and the third ends it.
        if (budget_ <= 0)
            return kRunFailed;
        --budget_;
        return kRunGoOn;
    } catch (const std::bad_alloc&) {
        // Out of memory ends the run; the record is read again by the next one.
        transient_ = true;
        return kRunFailed;
    }
}

// Looks up the ID that CopyRecord last put into texts_[0], so it must run after CopyRecord and
// before the next record.
bool ActOdbcTable::AlreadyStored()
{
    try {
        if (!exists_) {
            auto exists = std::make_unique<Statement>(database_);
            exists->Prepare(u"SELECT COUNT(*) FROM " + table_ + u" WHERE " + fields_[0].Name() + u" = ?");
            exists->BindParameter(1, SQL_C_WCHAR, SQL_WVARCHAR, static_cast<SQLULEN>(std::max(fields_[0].Length, 1)),
                                  texts_[0].data(), sizeof(SQLWCHAR) * kTextUnits, &indicators_[0]);
            exists_ = std::move(exists);
        }
        exists_->Execute();
        const bool found = exists_->Fetch() && exists_->Integer(1) > 0;
        // An open cursor would make the next Execute of this statement fail.
        exists_->CloseCursor();
        return found;
    } catch (const OdbcError&) {
        exists_.reset();
        return true;  // cannot tell: done, as a duplicate key would be
    } catch (const std::bad_alloc&) {
        return true;
    }
}

bool ActOdbcTable::KeepRefused(const ActivityRecord& record, const OdbcError& error)
{
    if (!RejectBuffer(BufferFolder()).Keep(record))
        return false;
    // The adaptor's own messages about refused records would be refused in turn, and each
    // would log the next: those are kept without a message.
    if (std::u16string_view(record.Provider) != kAdaptorProvider)
        messages_.push_back(OdbcString(kIdsRecordRefused, record.RecordID, error.Text()));
    return true;
}

}  // namespace kv::odbc
