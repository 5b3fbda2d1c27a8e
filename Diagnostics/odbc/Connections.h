// The connections of the export and the transactions on them: what one export needs
// (TransDsc), one ODBC connection with its connect string and idle expiry (EXPConnect),
// the module's list of connections, and the activity export transaction that copies
// buffered records into the table. Everything here runs on the export thread.
#pragma once

#include "Diagnostics/odbc/ExportControl.h"
#include "Diagnostics/odbc/OdbcApi.h"
#include "Diagnostics/odbc/TableWriter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::odbc {

// True while the adaptor is stopping: a running transaction ends after its record.
using StopQuery = std::function<bool()>;

class TransDsc {
public:
    TransDsc() = default;
    TransDsc(std::u16string dataSource, std::u16string table, std::u16string user, std::u16string password,
             int waitMinutes, int kind);
    std::u16string DataSource() const { return dataSource_; }
    std::u16string Table() const { return table_; }
    std::u16string User() const { return user_; }
    std::u16string Password() const { return password_; }
    int WaitMinutes() const { return waitMinutes_; }
    int Kind() const { return kind_; }

private:
    std::u16string dataSource_, table_, user_, password_;
    int waitMinutes_ = 5;
    int kind_ = 0;
};

class EXPTrans {
public:
    EXPTrans(Connection& database, std::u16string table, int kind)
        : database_(database), table_(std::move(table)), kind_(kind)
    {
    }
    virtual ~EXPTrans() = default;
    virtual int IsReady() = 0;
    int GetKind() const { return kind_; }
    virtual int Run(int argument) = 0;
    std::u16string GetTableName() const { return table_; }
    int MatchesTable(std::u16string_view table) const;

protected:
    Connection& database_;
    std::u16string table_;
    int kind_;
};

class ActTrans : public EXPTrans {
public:
    // The position is stored (and synced) at least this often: a crash repeats at most
    // this many rows, which the table's unique key passes over.
    static constexpr int kStoreWindow = 500;

    ActTrans(Connection& database, std::u16string table, std::u16string connect, int kind, StopQuery stopping,
             Clock clock = systemSeconds,
             std::shared_ptr<const BufferFileTimes> times = std::make_shared<BufferFileTimes>());
    ~ActTrans() override;
    int IsReady() override;
    // Records handed back in RESEND.DAT go first, then the buffer files.
    int Run(int argument) override;

private:
    // False when the run is to end.
    bool ResendRejected();

    std::u16string connect_;
    StopQuery stopping_;
    ActDbfTable reader_;
    ActOdbcTable writer_;
};

class TransList {
public:
    int Add(std::unique_ptr<EXPTrans> transaction);
    int AnyOfKind(int kind) const;
    int RunFirstOfKind(int kind, int argument);
    int RemoveFirstOfKind(int kind);
    void DeleteAll() { items_.clear(); }
    bool Empty() const { return items_.empty(); }

private:
    std::vector<std::unique_ptr<EXPTrans>> items_;
};

// No operating-system logon exists here: Logon always fails, and the connection then runs
// under the process's own identity with the user part of the name as its UID.
class LogonSession {
public:
    virtual ~LogonSession() { Clear(); }
    bool Logon(std::u16string_view user, std::u16string_view domain, std::u16string_view password);
    bool Impersonate() { return false; }
    void Revert() {}
    virtual void Clear() {}
};

class ImpersonationScope {
public:
    explicit ImpersonationScope(LogonSession* session) : session_(session && session->Impersonate() ? session : nullptr)
    {
    }
    ~ImpersonationScope()
    {
        if (session_)
            session_->Revert();
    }
    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;

private:
    LogonSession* session_;
};

class EXPConnect {
public:
    EXPConnect(std::u16string dataSource, std::u16string user, std::u16string password, int waitMinutes,
               StopQuery stopping, Clock clock = systemSeconds,
               std::shared_ptr<const BufferFileTimes> times = std::make_shared<BufferFileTimes>());
    ~EXPConnect();

    void BuildConnectString(std::u16string_view dataSource, std::u16string_view user, std::u16string_view password);
    int Connect();
    int Matches(std::u16string_view dataSource, std::u16string_view user, std::u16string_view password) const;
    int AddTransaction(std::u16string_view table, int kind, int waitMinutes);
    int MarkIdleIfEmpty();
    int IdleExpired() const;
    void CloseDatabase() { database_.Close(); }
    int HasTransactionOfKind(int kind) const { return transactions_.AnyOfKind(kind); }
    int RunTransactionOfKind(int kind, int argument) { return transactions_.RunFirstOfKind(kind, argument); }
    int RemoveTransactionOfKind(int kind) { return transactions_.RemoveFirstOfKind(kind); }

    const std::u16string& ConnectString() const { return connect_; }
    int WaitMinutes() const { return waitMinutes_; }
    bool IsOpen() const { return database_.IsOpen(); }

private:
    Connection database_;
    std::u16string dataSource_, password_, user_;
    std::u16string connect_;
    int waitMinutes_;
    std::int64_t idleTime_ = 0;
    int idle_ = 0;
    StopQuery stopping_;
    Clock clock_;
    std::shared_ptr<const BufferFileTimes> times_;
    TransList transactions_;
};

class ConnectionList {
public:
    // The clock and the buffer files' times go to every connection and transaction.
    explicit ConnectionList(StopQuery stopping, Clock clock = systemSeconds,
                            std::shared_ptr<const BufferFileTimes> times = std::make_shared<BufferFileTimes>())
        : stopping_(std::move(stopping)), clock_(std::move(clock)), times_(std::move(times))
    {
    }

    EXPConnect* Find(std::u16string_view dataSource, std::u16string_view user, std::u16string_view password);
    EXPConnect* Create(std::u16string_view dataSource, std::u16string_view user, std::u16string_view password,
                       int waitMinutes);
    int FindOrCreate(const TransDsc* descriptor);
    int StartTransaction(const TransDsc* descriptor);
    void RunPending(int kind, int argument);
    int AnyOfKind(int kind) const;
    void CloseIdle();
    int Remove(const EXPConnect* connection);
    void DeleteAll() { items_.clear(); }
    std::size_t Count() const { return items_.size(); }
    EXPConnect* At(std::size_t i) { return items_[i].get(); }

private:
    std::vector<std::unique_ptr<EXPConnect>> items_;
    StopQuery stopping_;
    Clock clock_;
    std::shared_ptr<const BufferFileTimes> times_;
};

}  // namespace kv::odbc
