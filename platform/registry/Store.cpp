/*
 * Keeps the registry in SQLite as a tree of key rows linked by parent id, with the values in a
 * second table, and carries out one transaction per Store object. A hive and path first become a
 * root id and a list of names, which resolve() follows row by row. Constructing a Store takes the
 * process-wide mutex and opens or reuses the shared connection; work that commit() has not
 * finished is rolled back by the destructor. A read asks kept() for an answer in memory first, and
 * only on a miss begins a transaction and hands its result to keep(). Edits raise counters on the
 * changed key and its ancestors inside the same transaction.
 */
#include "platform/registry/Store.h"

#include "platform/fs/Fs.h"
#include "platform/registry/ChangeStamp.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>

namespace kv::registry::detail {

// The process's connection to the store of one machine root, and the reads it keeps
// while the store's change stamp stays. A child after fork() opens its own: a SQLite
// connection must not cross a fork.
struct Connection {
    // Held by a Store from construction to destruction, so it guards everything below. It is not
    // recursive: a body running in one Store must not start another.
    std::mutex mutex;
    sqlite3* db = nullptr;
    std::filesystem::path root;
    bool inherited = false;  // set in a child after fork()
    // Keyed by the address of the SQL text, not its content, so the text must be a literal that
    // stays in place for the life of the process.
    std::unordered_map<const char*, sqlite3_stmt*> statements;
    std::unique_ptr<ChangeStamp> stamp;
    std::unordered_map<std::string, ReadResult> reads;
    std::uint64_t readsStamp = 0;  // the change stamp that the kept reads stand for

    void close()
    {
        // SQLite refuses to close a connection that still has prepared statements, so they are
        // finalized first.
        for (auto& [sql, stmt] : statements)
            sqlite3_finalize(stmt);
        statements.clear();
        sqlite3_close(db);
        db = nullptr;
        forget();
    }
    // Stamp and reads go together: a kept read means nothing without the stamp of the store it
    // came from.
    void forget()
    {
        stamp.reset();
        reads.clear();
        readsStamp = 0;
    }
};

namespace {

constexpr std::int64_t kLocalMachineRoot = 1;
constexpr std::int64_t kUsersRoot = 2;
// Bounds of the kept reads: a result larger than this is read every time, and the reads
// are dropped all at once when there are this many.
constexpr std::size_t kMostKeptBytes = 64 * 1024;
constexpr std::size_t kMostKeptReads = 4096;

// ukey holds the folded name, so the unique index makes names that differ only in case collide
// under one parent. AUTOINCREMENT never hands out an id twice, which is why an old handle cannot
// land on a key created later. Ids 1 and 2 must match the root constants above. The roots have a
// NULL parent, which the unique index treats as distinct, so it is the primary key that makes the
// repeated INSERT OR IGNORE harmless.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  ukey BLOB NOT NULL,
  own INTEGER NOT NULL DEFAULT 0,
  tree INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, ukey);
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  ukey BLOB NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, ukey)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, name, ukey) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', x''), (2, NULL, 'HKEY_USERS', x'');
)";

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ < 0)
            throw SqlError("cannot open " + file.string());
        // A signal can interrupt the wait for the lock; that is not a failure, so the wait starts
        // again.
        while (flock(fd_, LOCK_EX) != 0) {
            // The destructor does not run when the constructor throws, so the descriptor is closed
            // by hand here.
            if (errno != EINTR) {
                ::close(fd_);
                throw SqlError("cannot lock " + file.string());
            }
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

Connection& connection()
{
    static Connection* c = [] {
        // The handler in the child only sets a flag; the next connect() there does the actual
        // letting go.
        pthread_atfork(nullptr, nullptr, [] { connection().inherited = true; });
        return new Connection;  // lives as long as the process
    }();
    return *c;
}

void check(sqlite3* db, int rc)
{
    // Stepping reports ROW or DONE on success, the other calls OK, so all three pass.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw SqlError(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql)
{
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// One use of a prepared statement; resets it when done.
class Query {
public:
    Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Query()
    {
        // The statement goes back to the cache and must be ready for its next use: without the
        // reset a SELECT left part-way would stay active, and old bindings would carry over. Two
        // live Query objects must not share the same SQL text, since they would share one
        // statement.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, std::int64_t v) { return checked(sqlite3_bind_int64(stmt_, i, v)); }
    Query& bind(int i, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as the
        // result of foldedName() may be gone by the time step() runs.
        return checked(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    Query& blob(int i, const void* data, std::size_t size)
    {
        // An empty vector may give a null pointer, which SQLite would bind as NULL and the NOT
        // NULL columns would reject. An empty value, or the empty folded name of the default
        // value, is stored as a blob of length zero.
        if (size == 0)
            return checked(sqlite3_bind_zeroblob(stmt_, i, 0));
        return checked(sqlite3_bind_blob64(stmt_, i, data, size, SQLITE_TRANSIENT));
    }
    Query& blob(int i, std::string_view bytes) { return blob(i, bytes.data(), bytes.size()); }

    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        check(db_, rc);
        return rc == SQLITE_ROW;
    }
    std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col)
    {
        // The text is fetched before its length, because fetching may convert the column and
        // change the byte count.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
    }
    std::vector<std::uint8_t> bytes(int col)
    {
        // SQLite returns null for a blob of length zero as well as for NULL; both become an empty
        // vector.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<std::uint8_t>();
    }

private:
    Query& checked(int rc)
    {
        check(db_, rc);
        return *this;
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// The limit counts UTF-16 units, so a character outside the basic plane uses up two.
long checkName(std::string_view name, std::size_t maxLength)
{
    if (name.find('\0') != std::string_view::npos || text::utf8ToUtf16(name).size() > maxLength)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

}  // namespace

// The high byte goes first so that comparing bytes gives the order of the units: U+0041 becomes 00
// 41 and sorts before U+0100, 01 00. With the low byte first, 41 00 would sort after 00 01.
std::string foldedName(std::string_view utf8)
{
    std::string out;
    for (char16_t c : text::utf8ToUtf16(utf8)) {
        const char16_t u = text::upperNoCase(c);
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    }
    return out;
}

std::string_view currentUserName()
{
    // Worked out once, so HKEY_CURRENT_USER stays the same key for the life of the process.
    static const std::string name = [] {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
            return std::string(pw->pw_name);
        // A name with a backslash is passed over, because a path below HKEY_USERS would split it
        // into two keys. The last resort is built from the number, such as uid1000 for user id
        // 1000.
        if (const char* user = std::getenv("USER"); user && *user && std::string_view(user).find('\\') == std::string_view::npos)
            return std::string(user);
        return "uid" + std::to_string(getuid());
    }();
    return name;
}

long checkValueName(std::string_view name)
{
    return checkName(name, kMaxValueNameLength);
}

// Appends to what `names` already holds. On failure the parts accepted so far stay in it.
long appendPath(std::string_view path, std::vector<std::string>& names)
{
    while (!path.empty()) {
        const auto cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
        if (part.empty())
            continue;
        // The depth includes a prefix set by the caller: below HKEY_CLASSES_ROOT two of the 512
        // places are already taken, which leaves 510 for the path.
        if (checkName(part, kMaxKeyNameLength) != ERROR_SUCCESS || names.size() >= kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        names.emplace_back(part);
    }
    return ERROR_SUCCESS;
}

long locate(Hive hive, std::string_view path, Location& out)
{
    out = {};
    switch (hive) {
    case Hive::LocalMachine:
        out.root = kLocalMachineRoot;
        break;
    case Hive::ClassesRoot:
        out.root = kLocalMachineRoot;
        out.names = {"Software", "Classes"};
        break;
    case Hive::Users:
        out.root = kUsersRoot;
        break;
    case Hive::CurrentUser:
        out.root = kUsersRoot;
        out.names = {std::string(currentUserName())};
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    return appendPath(path, out.names);
}

std::filesystem::path Store::folder()
{
    return fs::machineRoot() / "registry";
}

// The lock comes first, since connect() changes the shared connection. If a later step throws, the
// lock member is still released, although the destructor does not run.
Store::Store(bool write) : lock_(connection().mutex)
{
    connect();
    begin(write);
}

// Begins no transaction, so that an answer from memory needs no query at all.
Store::Store(std::string readKey) : lock_(connection().mutex), readKey_(std::move(readKey))
{
    connect();
}

void Store::connect()
{
    Connection& c = connection();
    if (c.inherited) {
        c.db = nullptr;  // the parent's connection: left alone, never closed here
        c.statements.clear();
        c.forget();
        c.inherited = false;
    }
    // A connection belongs to one machine root; when that is no longer the current one, its
    // statements, stamp and reads go with it.
    if (c.db && !fs::isMachineRoot(c.root))
        c.close();
    if (!c.db) {
        const std::filesystem::path root = fs::machineRoot();
        std::filesystem::create_directories(folder());
        // Switching a new file to WAL fails at once (no busy wait) while another process
        // does the same, so processes set the store up one at a time. A crashed holder's
        // lock goes with it.
        const FileLock setup(folder() / "registry.lock");
        open(c, root);
    }
    db_ = c.db;
}

void Store::begin(bool write)
{
    // IMMEDIATE takes the write lock at the start. A plain BEGIN that read first and wrote later
    // could fail at once if another process had committed in between, because its snapshot would
    // be out of date.
    exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = true;
    write_ = write;
}

void Store::open(Connection& c, const std::filesystem::path& root)
{
    const std::string file = (folder() / "registry.db").string();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; it carries the message and
        // still has to be closed.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw SqlError(message);
    }
    c.db = db;
    c.root = root;
    try {
        // Must exist before the commit() at the end of the setup, which uses it.
        c.stamp = std::make_unique<ChangeStamp>(folder() / "registry.stamp");
        sqlite3_busy_timeout(db, 60000);
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "PRAGMA synchronous=NORMAL");
        // This setting belongs to the connection and has no effect inside a transaction, so it
        // comes before begin(). The cascading deletes in removeTree() depend on it.
        exec(db, "PRAGMA foreign_keys=ON");
        // The helpers called below work through db_, which connect() sets only after this returns.
        db_ = db;
        begin(true);
        exec(db, kSchema);
        Location at;
        // With an empty path only the prefix remains, so this creates Software\Classes, and the
        // next pair the current user's key, if they are missing.
        locate(Hive::ClassesRoot, "", at);
        resolve(at, true);
        locate(Hive::CurrentUser, "", at);
        resolve(at, true);
        commit();
    } catch (const SqlError&) {
        if (open_)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        open_ = false;
        // Leaves the connection without a database handle, so the next Store tries the whole setup
        // again.
        c.close();
        throw;
    }
}

Store::~Store()
{
    // Reached with open_ set when the body returned an error or something threw. This runs before
    // the lock member is released, so no other thread meets the unfinished transaction.
    if (open_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::commit()
{
    // Ending a read changes nothing, so the stamp stays and the kept reads remain usable.
    if (!write_) {
        exec(db_, "COMMIT");
        open_ = false;
        return;
    }
    ChangeStamp& stamp = *connection().stamp;
    // Each beginCommit() is matched by an endCommit(), also when COMMIT throws. In that case open_
    // stays true and the destructor rolls back.
    stamp.beginCommit();
    try {
        exec(db_, "COMMIT");
    } catch (const SqlError&) {
        stamp.endCommit();
        throw;
    }
    open_ = false;
    stamp.endCommit();
}

// Returns a pointer into the shared map, valid only while this Store holds the lock and the map is
// unchanged. Null means the caller must read the database.
const ReadResult* Store::kept()
{
    Connection& c = connection();
    readStamp_ = c.stamp->current();
    // Without a stamp nothing is answered from memory, and keep() will not store the result
    // either.
    if (!readStamp_)
        return nullptr;
    // One stamp covers all kept reads. If they stand for 7 and the stamp is now 8, all are dropped
    // and the coming read is kept under 8.
    if (*readStamp_ != c.readsStamp) {
        c.reads.clear();
        c.readsStamp = *readStamp_;
        return nullptr;
    }
    const auto it = c.reads.find(readKey_);
    return it == c.reads.end() ? nullptr : &it->second;
}

// Kept under the stamp taken before the read began: a write committed meanwhile moves
// the stamp on, which drops it.
void Store::keep(const ReadResult& result)
{
    // Failed lookups arrive here too, so a repeated query for a missing key is also answered from
    // memory, with its error code.
    Connection& c = connection();
    std::size_t bytes = result.value.data.size();
    for (const std::string& name : result.names)
        bytes += name.size();
    if (!readStamp_ || *readStamp_ != c.readsStamp || bytes > kMostKeptBytes)
        return;
    if (c.reads.size() >= kMostKeptReads)
        c.reads.clear();
    c.reads.insert_or_assign(readKey_, result);
}

sqlite3_stmt* Store::statement(const char* sql)
{
    auto& cache = connection().statements;
    if (auto it = cache.find(sql); it != cache.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    // Throws before the cache is touched, so a statement that failed to compile is never stored.
    check(db_, sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    cache.emplace(sql, stmt);
    return stmt;
}

bool Store::exists(std::int64_t id)
{
    Query q(db_, statement("SELECT 1 FROM keys WHERE id = ?1"));
    return q.bind(1, id).step();
}

std::string Store::name(std::int64_t id)
{
    Query q(db_, statement("SELECT name FROM keys WHERE id = ?1"));
    return q.bind(1, id).step() ? q.text(0) : std::string();
}

// Walks one level per name, matching without case. With no names it returns `from` without
// checking that it exists. With `create`, the first missing name and those after it are inserted,
// so this needs a write transaction.
std::int64_t Store::resolve(std::int64_t from, const std::vector<std::string>& names, bool create)
{
    std::int64_t id = from;
    for (const std::string& name : names) {
        const std::string folded = foldedName(name);
        std::int64_t child = 0;
        {
            Query q(db_, statement("SELECT id FROM keys WHERE parent = ?1 AND ukey = ?2"));
            if (q.bind(1, id).blob(2, folded).step())
                child = q.integer(0);
        }
        if (!child) {
            if (!create)
                return 0;
            Query q(db_, statement("INSERT INTO keys(parent, name, ukey) VALUES(?1, ?2, ?3)"));
            q.bind(1, id).bind(2, name).blob(3, folded).step();
            child = sqlite3_last_insert_rowid(db_);
            // The parent's list of subkeys has changed. For A\B with A at id 5 and B missing, B is
            // inserted under 5 and 5 is touched.
            touch(id);
        }
        id = child;
    }
    return id;
}

void Store::removeTree(std::int64_t id, bool keepKey)
{
    if (keepKey) {
        Query(db_, statement("DELETE FROM vals WHERE key = ?1")).bind(1, id).step();
        // Only the direct subkeys are named; the foreign keys carry the deletion down to their
        // descendants and values.
        Query(db_, statement("DELETE FROM keys WHERE parent = ?1")).bind(1, id).step();
        touch(id);
        return;
    }
    // Read before the row is deleted, since the link to the parent goes with it. A hive root has a
    // NULL parent, which reads as 0 and leaves nothing to touch.
    std::int64_t parent = 0;
    {
        Query q(db_, statement("SELECT parent FROM keys WHERE id = ?1"));
        if (q.bind(1, id).step())
            parent = q.integer(0);
    }
    Query(db_, statement("DELETE FROM keys WHERE id = ?1")).bind(1, id).step();
    if (parent)
        touch(parent);
}

std::vector<std::pair<std::int64_t, std::string>> Store::children(std::int64_t id)
{
    std::vector<std::pair<std::int64_t, std::string>> out;
    Query q(db_, statement("SELECT id, name FROM keys WHERE parent = ?1 ORDER BY ukey"));
    q.bind(1, id);
    while (q.step())
        out.emplace_back(q.integer(0), q.text(1));
    return out;
}

std::vector<std::pair<std::string, Value>> Store::values(std::int64_t id)
{
    std::vector<std::pair<std::string, Value>> out;
    Query q(db_, statement("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY ukey"));
    q.bind(1, id);
    while (q.step())
        out.emplace_back(q.text(0), Value{static_cast<ValueType>(q.integer(1)), q.bytes(2)});
    return out;
}

std::optional<Value> Store::value(std::int64_t id, std::string_view name)
{
    Query q(db_, statement("SELECT type, data FROM vals WHERE key = ?1 AND ukey = ?2"));
    if (!q.bind(1, id).blob(2, foldedName(name)).step())
        return std::nullopt;
    return Value{static_cast<ValueType>(q.integer(0)), q.bytes(1)};
}

void Store::setValue(std::int64_t id, std::string_view name, const Value& value)
{
    // An existing value keeps the case of its name, as on Windows.
    Query q(db_, statement("INSERT INTO vals(key, ukey, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                           "ON CONFLICT(key, ukey) DO UPDATE SET type = excluded.type, data = excluded.data"));
    q.bind(1, id).blob(2, foldedName(name)).bind(3, name).bind(4, static_cast<std::int64_t>(value.type));
    q.blob(5, value.data.data(), value.data.size()).step();
    // Counts as a change even when the stored type and data were already the same.
    touch(id);
}

bool Store::removeValue(std::int64_t id, std::string_view name)
{
    Query(db_, statement("DELETE FROM vals WHERE key = ?1 AND ukey = ?2")).bind(1, id).blob(2, foldedName(name)).step();
    // Must be read before touch(), whose UPDATE would replace the count. Removing a missing value
    // moves no stamp.
    if (sqlite3_changes(db_) == 0)
        return false;
    touch(id);
    return true;
}

// The counters are stored in the key's row, so they compare across processes, and a rollback takes
// their increase back.
std::int64_t Store::stamp(std::int64_t id, bool tree)
{
    Query q(db_, statement("SELECT own, tree FROM keys WHERE id = ?1"));
    if (!q.bind(1, id).step())
        return -1;
    return q.integer(tree ? 1 : 0);
}

// Walks from the key up to its hive root, where the NULL parent ends the recursion. For key 7
// below 5 below root 1, `tree` rises by one in all three, while `own` rises only in 7, because the
// comparison yields 1 there and 0 elsewhere.
void Store::touch(std::int64_t id)
{
    Query q(db_, statement("WITH RECURSIVE up(id) AS (SELECT ?1 UNION ALL "
                           "SELECT keys.parent FROM keys JOIN up ON keys.id = up.id WHERE keys.parent IS NOT NULL) "
                           "UPDATE keys SET tree = tree + 1, own = own + (id = ?1) WHERE id IN (SELECT id FROM up)"));
    q.bind(1, id).step();
}

}  // namespace kv::registry::detail
