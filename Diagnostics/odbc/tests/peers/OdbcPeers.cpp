/*
 * Provides the databases that the ODBC tests run against: a SQLite file and a private PostgreSQL
 * server, both in a temporary folder with its own ODBC configuration. The folder is made during
 * static initialization, so the configuration is in place before a test connects. The server is
 * created on first use, and each TestSource then empties the database of its driver, restarting a
 * stopped server first. Because the server object is constructed after the folder, it is destroyed
 * before it and can still stop the server there.
 */
#include "OdbcPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kv::odbc::testing {

namespace {

constexpr const char* kDriverFolder = "/usr/lib/x86_64-linux-gnu/odbc";

// The fixed number is a fallback. The server opens no network port; the number only becomes part
// of its socket's file name.
int freeLoopbackPort()
{
    const int port = UnusedLoopbackPort();
    return port == 0 ? 54329 : port;
}

// The unprivileged account that runs the server when the tests run as root.
const passwd* serverAccount()
{
    // Null means that the child process keeps the current account. PostgreSQL refuses to run as
    // root, so root needs another one.
    if (::geteuid() != 0)
        return nullptr;
    if (const passwd* pw = ::getpwnam("postgres"))
        return pw;
    return ::getpwnam("nobody");
}

struct ProcessFolder {
    ProcessFolder()
    {
        // mkdtemp writes the real name over the X characters, so this must be a writable array; it
        // later also supplies the value of ODBCSYSINI.
        char pattern[] = "/tmp/kvodbc.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        path = pattern;
        // The server's account passes through to its own folder.
        ::chmod(path.c_str(), 0711);
        pg = path / "pg";
        std::filesystem::create_directories(pg);
        if (const passwd* pw = serverAccount()) {
            // The server's account must own this folder to create the data directory and the
            // socket in it.
            if (::chown(pg.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                std::abort();
        }
        ::chmod(pg.c_str(), 0700);
        port = freeLoopbackPort();
        // The section names here must match the Driver entries of odbc.ini below, which is how a
        // source finds its library.
        std::ofstream(path / "odbcinst.ini")
            << "[KV SQLite3]\nDriver=" << kDriverFolder
            << "/libsqlite3odbc.so\n\n[KV PostgreSQL Unicode]\nDriver=" << kDriverFolder << "/psqlodbcw.so\n";
        std::ofstream(path / "odbc.ini")
            << "[KvLite]\nDriver=KV SQLite3\nDatabase=" << (path / "messages.db").string()
            << "\nTimeout=30000\nSyncPragma=OFF\n\n[KvPg]\nDriver=KV PostgreSQL Unicode\nServername=" << pg.string()
            << "\nPort=" << port << "\nDatabase=" << PgServer::kDatabase << "\nUsername=" << PgServer::kUser << "\n";
        ::setenv("ODBCSYSINI", pattern, 1);
    }
    ~ProcessFolder()
    {
        // With an error code the removal does not throw, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
    std::filesystem::path pg;
    int port = 0;
};
const ProcessFolder processFolder;

}  // namespace

int UnusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0, which makes the system choose a free one; getsockname then reads it back.
    // The socket is closed before returning so that the caller can use the port. 0 is returned on
    // failure.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::string DriverName(Driver driver)
{
    return driver == Driver::Sqlite ? "Sqlite" : "Postgres";
}

const std::filesystem::path& OdbcFolder()
{
    return processFolder.path;
}

std::filesystem::path PgServer::Binary(const std::string& name)
{
    std::error_code ec;
    std::filesystem::path best;
    // With the error code a missing folder gives an empty loop, so the exception below reports it.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const auto candidate = entry.path() / "bin" / name;
        if (std::filesystem::exists(candidate) && (best.empty() || candidate > best))
            best = candidate;
    }
    if (best.empty())
        throw std::runtime_error("PostgreSQL server binaries not found under /usr/lib/postgresql");
    return best;
}

PgServer& PgServer::Instance()
{
    // Created on the first call, so tests that use only SQLite need no server. If the constructor
    // throws, the next call tries again.
    static PgServer server;
    return server;
}

PgServer::PgServer()
{
    // The trust method lets the tests log in without a password, and --no-sync saves time on data
    // that is thrown away.
    if (const int status = Run({Binary("initdb").string(), "-D", (processFolder.pg / "data").string(), "-U", kUser,
                                "-A", "trust", "-E", "UTF8", "--no-sync"});
        status != 0)
        throw std::runtime_error("initdb failed with " + std::to_string(status));
    Start();
}

PgServer::~PgServer()
{
    if (running_)
        StopImmediately();
}

void PgServer::Start()
{
    // Only the Unix socket in the private folder: nothing listens on the network.
    const std::string options =
        "-k " + processFolder.pg.string() + " -h '' -p " + std::to_string(processFolder.port) + " -F";
    // -w waits up to 60 seconds until the server is ready, so a test may connect as soon as Start
    // returns.
    if (Run({Binary("pg_ctl").string(), "-D", (processFolder.pg / "data").string(), "-o", options, "-l",
             (processFolder.pg / "server.log").string(), "-w", "-t", "60", "start"}) != 0)
        throw std::runtime_error("pg_ctl start failed");
    running_ = true;
}

// The immediate mode ends the server without a clean shutdown, as a crash would; the next start
// recovers the data.
void PgServer::StopImmediately()
{
    Run({Binary("pg_ctl").string(), "-D", (processFolder.pg / "data").string(), "-m", "immediate", "-w", "stop"});
    running_ = false;
}

int PgServer::Psql(const std::vector<std::string>& arguments, const std::string& input, std::string* output)
{
    // -X ignores the user's own startup file, and ON_ERROR_STOP makes a failing script end with a
    // non-zero status.
    std::vector<std::string> argv = {Binary("psql").string(),
                                     "-X",
                                     "-q",
                                     "-v",
                                     "ON_ERROR_STOP=1",
                                     "-h",
                                     processFolder.pg.string(),
                                     "-p",
                                     std::to_string(processFolder.port),
                                     "-U",
                                     kUser,
                                     "-d",
                                     kDatabase};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, input, output);
}

// Returns the program's exit status, or -1 if it could not be started as a process or was ended by
// a signal. The child itself reports 126 when it cannot change account or folder and 127 when the
// program cannot be executed.
int PgServer::Run(const std::vector<std::string>& argv, const std::string& input, std::string* output)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // Looked up before fork(), because the lookup is not among the calls allowed in the child of a
    // threaded process.
    const passwd* account = serverAccount();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The user id is changed last: after that the process may no longer change its groups.
        if (account &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0))
            ::_exit(126);
        ::dup2(in[0], 0);
        if (output) {
            ::dup2(out[1], 1);
        } else {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
        }
        // Run from a folder that the server's account may enter.
        if (::chdir(processFolder.pg.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer at the end of the list.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::size_t written = 0;
    while (written < input.size()) {
        // A pipe may take only part of the data, so the loop continues after the bytes already
        // written.
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    if (output) {
        char buffer[4096];
        ssize_t n;
        // Reading ends when no process holds the write end any more, which is why the parent
        // closed its own copy above.
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            output->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // A signal may interrupt the wait, which is then repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestSource::TestSource(Driver driver) : driver_(driver)
{
    if (driver == Driver::Sqlite) {
        std::error_code ec;
        // SQLite's journal files go too, since they belong to the database being deleted. Missing
        // files are no error.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            std::filesystem::remove(processFolder.path / ("messages.db" + std::string(suffix)), ec);
        return;
    }
    PgServer& server = PgServer::Instance();
    // An earlier test may have stopped the server.
    if (!server.Running())
        server.Start();
    // Dropping the schema with CASCADE removes its tables without needing their names; the raised
    // message level silences the notices about them.
    if (server.Psql({"-c", "SET client_min_messages TO warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public;"}) !=
        0)
        throw std::runtime_error("cannot empty the test database");
}

}  // namespace kv::odbc::testing
