// Test peers of the database adaptor: a private unixODBC configuration (ODBCSYSINI) that
// names the SQLite and PostgreSQL drivers and one data source on each, and a PostgreSQL
// server of the process's own (initdb in a temporary folder, its Unix socket there), so no
// system service is needed. As root, initdb and postgres run as an unprivileged user.
//
// The driver manager keeps the first ODBCSYSINI it sees and caches the INI files by their
// modification time, so both files are written once, before anything calls ODBC.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv::odbc::testing {

enum class Driver { Sqlite, Postgres };
std::string DriverName(Driver driver);

// A loopback TCP port that nothing listens on (bound once and closed again); 0 when none
// could be found.
int UnusedLoopbackPort();

// The process's configuration folder (ODBCSYSINI).
const std::filesystem::path& OdbcFolder();

class PgServer {
public:
    // The process's server, started on first use and stopped when the process ends.
    static PgServer& Instance();
    ~PgServer();

    static constexpr const char* kUser = "kv";
    static constexpr const char* kDatabase = "postgres";

    // pg_ctl start and stop, each waiting until done; StopImmediately is a crash.
    void Start();
    void StopImmediately();
    bool Running() const { return running_; }
    // psql on the server's database with `arguments`; its exit status. `input` is fed to
    // its standard input.
    int Psql(const std::vector<std::string>& arguments, const std::string& input = {}, std::string* output = nullptr);
    // A program of the newest installed server version (initdb, pg_ctl, psql).
    static std::filesystem::path Binary(const std::string& name);

private:
    PgServer();
    int Run(const std::vector<std::string>& argv, const std::string& input = {}, std::string* output = nullptr);

    bool running_ = false;
};

// The data source of one driver, emptied: a new SQLite file, or PostgreSQL (started if
// needed) with an empty public schema.
class TestSource {
public:
    explicit TestSource(Driver driver);
    Driver Kind() const { return driver_; }
    std::u16string Name() const { return driver_ == Driver::Sqlite ? u"KvLite" : u"KvPg"; }
    // The adaptor's connect string for the source, and the table tools' form of it.
    std::u16string Connect() const { return u"DSN=" + Name() + u";UID=kv;PWD=;"; }
    std::u16string ToolConnect() const { return u"ODBC;" + Connect(); }

private:
    Driver driver_;
};

}  // namespace kv::odbc::testing
