/*
 * Runs exports over a list of database connections, each owning its transactions. StartTransaction
 * finds or creates the connection for a descriptor, opens it and adds a transaction; RunPending
 * later runs that transaction, which sends the rejected records first and then copies buffered
 * ones into the table. A transaction that has caught up or failed is removed, and a connection
 * left without any starts an idle countdown that CloseIdle acts on. Results travel as 1 or 0, or
 * as run codes, and the stop query is asked between records.
 */
#include "Diagnostics/odbc/Connections.h"

#include "Diagnostics/odbc/RejectBuffer.h"
#include "Diagnostics/odbc/Settings.h"
#include "platform/text/NoCase.h"

#include <new>

namespace kv::odbc {

namespace {

// Zero is kept, as IdleExpired takes it to mean that the connection does not expire; -1 and 1000
// both become 5.
int boundedWait(int minutes)
{
    return minutes < 0 || minutes > 999 ? 5 : minutes;
}

bool same(std::u16string_view a, std::u16string_view b)
{
    return kv::text::equalsNoCase(a, b);
}

}  // namespace

TransDsc::TransDsc(std::u16string dataSource, std::u16string table, std::u16string user, std::u16string password,
                   int waitMinutes, int kind)
    : dataSource_(std::move(dataSource)), table_(std::move(table)), user_(std::move(user)),
      password_(std::move(password)), waitMinutes_(boundedWait(waitMinutes)), kind_(kind)
{
}

int EXPTrans::MatchesTable(std::u16string_view table) const
{
    return same(table_, table) ? 1 : 0;
}

// The base and connect_ take copies, because the writer, declared last and so initialised last,
// moves from the same two parameters.
ActTrans::ActTrans(Connection& database, std::u16string table, std::u16string connect, int kind, StopQuery stopping,
                   Clock clock, std::shared_ptr<const BufferFileTimes> times)
    : EXPTrans(database, table, kind), connect_(connect), stopping_(std::move(stopping)), reader_(std::move(times)),
      writer_(database, std::move(table), std::move(connect), std::move(clock))
{
}

ActTrans::~ActTrans() = default;

// The reader is prepared only once the writer is ready.
int ActTrans::IsReady()
{
    return writer_.IsReady() && reader_.Prepare() ? 1 : 0;
}

int ActTrans::Run(int)
{
    // Stopping is reported as kRunGoOn, which makes RunPending leave the transaction in its list
    // instead of removing it.
    if (stopping_ && stopping_())
        return kRunGoOn;
    // A resend that has to end skips the loop below, so no buffered record is written in that run,
    // and the result is kRunFailed.
    int r = ResendRejected() ? kRunGoOn : kRunFailed;
    int sinceStore = 0;
    while (r == kRunGoOn && !(stopping_ && stopping_())) {
        ActivityRecord record;
        r = reader_.ReadNextRecord(record);
        if (r != kRunGoOn)
            break;
        r = writer_.WriteRecord(record);
        // A record that the server could not take now is read again by the next run.
        if (r == kRunFailed && writer_.LastFailureTransient())
            reader_.StepBack();
        // Records that were read count here whether or not the write succeeded, so the position is
        // stored after at most kStoreWindow of them.
        if (++sinceStore >= kStoreWindow) {
            reader_.SaveControl();
            sinceStore = 0;
        }
    }
    // Reached on every way out of the loop, and after any StepBack, so the stored position takes
    // the step back into account.
    reader_.SaveControl();
    return r;
}

bool ActTrans::ResendRejected()
{
    // The callback answers {true, true} for a written record, {true, false} for a refused one, and
    // {false, false} both when stopping and when the failure is transient.
    return RejectBuffer(BufferFolder()).Resend([this](const ActivityRecord& record) {
        if (stopping_ && stopping_())
            return RejectBuffer::Sent{false, false};
        const int r = writer_.WriteRecord(record);
        if (r != kRunFailed)
            return RejectBuffer::Sent{true, true};
        // A refused record is kept again; one the server could not take now is sent again.
        return RejectBuffer::Sent{!writer_.LastFailureTransient(), false};
    });
}

// A table already listed counts as success: the first transaction stays, the new one is destroyed
// on return, and 1 is returned. Only the table name is compared, not the kind.
int TransList::Add(std::unique_ptr<EXPTrans> transaction)
{
    if (!transaction)
        return 0;
    for (const auto& t : items_)
        if (t->MatchesTable(transaction->GetTableName()))
            return 1;
    items_.push_back(std::move(transaction));
    return 1;
}

int TransList::AnyOfKind(int kind) const
{
    for (const auto& t : items_)
        if (t->GetKind() == kind)
            return 1;
    return 0;
}

int TransList::RunFirstOfKind(int kind, int argument)
{
    // The order of adding decides which transaction counts as first when several share a kind.
    for (const auto& t : items_)
        if (t->GetKind() == kind)
            return t->Run(argument);
    return kRunNoTransaction;
}

int TransList::RemoveFirstOfKind(int kind)
{
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if ((*it)->GetKind() == kind) {
            // Erasing invalidates the iterator, so the loop must not go on after it.
            items_.erase(it);
            return 1;
        }
    }
    return 0;
}

bool LogonSession::Logon(std::u16string_view, std::u16string_view, std::u16string_view)
{
    Clear();
    return false;
}

EXPConnect::EXPConnect(std::u16string dataSource, std::u16string user, std::u16string password, int waitMinutes,
                       StopQuery stopping, Clock clock, std::shared_ptr<const BufferFileTimes> times)
    : dataSource_(std::move(dataSource)), password_(std::move(password)), user_(std::move(user)),
      waitMinutes_(boundedWait(waitMinutes)), stopping_(std::move(stopping)), clock_(std::move(clock)),
      times_(std::move(times))
{
    // Built from the members, since the parameters have been moved from by now.
    BuildConnectString(dataSource_, user_, password_);
}

// The transactions hold references to database_, so they go before it is closed.
EXPConnect::~EXPConnect()
{
    transactions_.DeleteAll();
    database_.Close();
}

void EXPConnect::BuildConnectString(std::u16string_view dataSource, std::u16string_view user,
                                    std::u16string_view password)
{
    std::u16string domain, userPart;
    SplitUserName(user, domain, userPart);
    // Only the user part enters the string; the domain is left out. The qualified name is needed
    // because the member function hides the free one.
    connect_ = kv::odbc::BuildConnectString(TableTools::DataSourceKind(dataSource), dataSource, userPart, password);
}

int EXPConnect::Connect()
{
    // An open connection is kept unless the driver already knows it is lost.
    if (database_.IsOpen()) {
        if (!database_.Dead())
            return 1;
        // A lost connection is closed first and then falls through to the normal opening below.
        database_.Close();
    }
    // A name with ODBC's reserved characters could change the meaning of the string.
    if (connect_.empty())
        return 0;
    std::u16string domain, userPart;
    SplitUserName(user_, domain, userPart);
    if (!domain.empty() && !userPart.empty()) {
        LogonSession session;
        if (session.Logon(userPart, domain, password_))
            session.Impersonate();
    }
    // Driver errors and lack of memory become 0; other exceptions pass on to the caller.
    try {
        database_.Open(connect_);
        return 1;
    } catch (const OdbcError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int EXPConnect::Matches(std::u16string_view dataSource, std::u16string_view user, std::u16string_view password) const
{
    return same(dataSource_, dataSource) && same(user_, user) && same(password_, password) ? 1 : 0;
}

int EXPConnect::AddTransaction(std::u16string_view table, int kind, int waitMinutes)
{
    std::unique_ptr<ActTrans> transaction;
    try {
        transaction =
            std::make_unique<ActTrans>(database_, std::u16string(table), connect_, kind, stopping_, clock_, times_);
    } catch (const std::exception&) {
        return 0;
    }
    // A transaction that is not ready is dropped here, with the wait time and the idle state left
    // as they were.
    if (transaction->IsReady() != 1)
        return 0;
    const int result = transactions_.Add(std::move(transaction));
    // The latest request sets the wait time and ends the idle state, also when Add found the table
    // already listed.
    waitMinutes_ = boundedWait(waitMinutes);
    idle_ = 0;
    return result;
}

// Call this after removing a transaction: the idle countdown starts at this moment, and
// AddTransaction cancels it.
int EXPConnect::MarkIdleIfEmpty()
{
    if (!transactions_.Empty())
        return 0;
    idleTime_ = clock_();
    idle_ = 1;
    return 1;
}

int EXPConnect::IdleExpired() const
{
    if (idle_ != 1 || waitMinutes_ == 0)
        return 0;
    // Whole minutes are compared: with a wait of 5, 299 seconds give 4 and the connection stays,
    // while 300 give 5 and it expires.
    return (clock_() - idleTime_) / 60 >= waitMinutes_ ? 1 : 0;
}

EXPConnect* ConnectionList::Find(std::u16string_view dataSource, std::u16string_view user, std::u16string_view password)
{
    for (const auto& c : items_)
        if (c->Matches(dataSource, user, password))
            return c.get();
    return nullptr;
}

EXPConnect* ConnectionList::Create(std::u16string_view dataSource, std::u16string_view user,
                                   std::u16string_view password, int waitMinutes)
{
    // A listed connection is returned unchanged; waitMinutes serves only a new one and reaches a
    // listed one through AddTransaction. The list keeps ownership of the returned pointer.
    if (EXPConnect* listed = Find(dataSource, user, password))
        return listed;
    try {
        items_.push_back(std::make_unique<EXPConnect>(std::u16string(dataSource), std::u16string(user),
                                                      std::u16string(password), waitMinutes, stopping_, clock_,
                                                      times_));
        return items_.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

int ConnectionList::FindOrCreate(const TransDsc* d)
{
    if (!d)
        return 0;
    return Create(d->DataSource(), d->User(), d->Password(), d->WaitMinutes()) ? 1 : 0;
}

int ConnectionList::StartTransaction(const TransDsc* d)
{
    if (!d)
        return 0;
    EXPConnect* connection = Create(d->DataSource(), d->User(), d->Password(), d->WaitMinutes());
    if (!connection)
        return 0;
    if (!connection->Connect() || (stopping_ && stopping_())) {
        // Remove destroys the connection, so the pointer must not be used afterwards.
        Remove(connection);
        return 0;
    }
    if (connection->AddTransaction(d->Table(), d->Kind(), d->WaitMinutes()))
        return 1;
    // The connection stays listed with its database closed, and a later StartTransaction for the
    // same values opens it again through Connect.
    connection->CloseDatabase();
    return 0;
}

// Runs at most one transaction per call. A connection without one of this kind yields
// kRunNoTransaction, and the search moves on to the next connection.
void ConnectionList::RunPending(int kind, int argument)
{
    for (const auto& c : items_) {
        const int r = c->RunTransactionOfKind(kind, argument);
        if (r == kRunGoOn)
            return;
        if (r == kRunCaughtUp || r == kRunFailed) {
            // The transaction is finished, so it is removed; if it was the connection's last one,
            // the idle countdown begins.
            if (c->RemoveTransactionOfKind(kind))
                c->MarkIdleIfEmpty();
            return;
        }
    }
}

int ConnectionList::AnyOfKind(int kind) const
{
    for (const auto& c : items_)
        if (c->HasTransactionOfKind(kind))
            return 1;
    return 0;
}

void ConnectionList::CloseIdle()
{
    // Erasing a connection runs its destructor, which closes the database.
    std::erase_if(items_, [](const auto& c) { return c->IdleExpired() == 1; });
}

int ConnectionList::Remove(const EXPConnect* connection)
{
    if (!connection)
        return 0;
    // Compared by identity of the three values, as the list keeps one connection per set.
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->get() == connection) {
            items_.erase(it);
            return 1;
        }
    }
    return 0;
}

}  // namespace kv::odbc
