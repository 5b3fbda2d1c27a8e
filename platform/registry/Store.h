// The SQLite side of the registry: one connection per process and machine root, the
// key tree and its values, and the change stamps that watchers read. Every public
// registry call runs as one transaction through Store::run, or through Store::read,
// which answers a read that was made before from memory while no process has committed
// a write since. Internal to the library.
#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::registry::detail {

struct Connection;

struct SqlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What one read call gave: its result code and whichever of the rest it fills in.
struct ReadResult {
    long rc = ERROR_SUCCESS;
    std::int64_t id = 0;
    Value value;
    std::vector<std::string> names;
};

// A key's place before it is looked up: the hive's root row and the names below it.
struct Location {
    std::int64_t root = 0;
    std::vector<std::string> names;
};

// Splits `path` at '\' below the hive (HKCR and HKCU add their prefix). Fails with
// ERROR_INVALID_PARAMETER on a name that is too long, holds a NUL, or is too deep.
long locate(Hive hive, std::string_view path, Location& out);
long appendPath(std::string_view path, std::vector<std::string>& names);
long checkValueName(std::string_view name);

// The upper-cased name as UTF-16BE bytes: equal for names that differ only in case, and
// ordered as Windows orders names when compared bytewise.
std::string foldedName(std::string_view utf8);

std::string_view currentUserName();

class Store {
public:
    // The folder that holds the store of the current machine root.
    static std::filesystem::path folder();

    // Runs `body(store)` as one transaction (a write transaction when `write`); commits
    // when it returns ERROR_SUCCESS. Failures of SQLite or of the machine root's folder
    // become ERROR_REGISTRY_IO_FAILED.
    template <class Body>
    static long run(bool write, Body&& body)
    {
        try {
            Store store(write);
            const long rc = body(store);
            if (rc == ERROR_SUCCESS)
                store.commit();
            return rc;
        } catch (const SqlError&) {
            return ERROR_REGISTRY_IO_FAILED;
        } catch (const std::filesystem::filesystem_error&) {
            return ERROR_REGISTRY_IO_FAILED;
        }
    }

    // Runs `body(store, result)` as a read transaction and keeps its result under `key`,
    // which names the call and its arguments; a later call with the same key gets the kept
    // result as long as no write was committed in between, in this or any other process.
    template <class Body>
    static long read(std::string key, ReadResult& out, Body&& body)
    {
        try {
            Store store(std::move(key));
            if (const ReadResult* kept = store.kept()) {
                out = *kept;
                return out.rc;
            }
            store.begin(false);
            out = ReadResult{};
            out.rc = body(store, out);
            store.commit();
            store.keep(out);
            return out.rc;
        } catch (const SqlError&) {
            return ERROR_REGISTRY_IO_FAILED;
        } catch (const std::filesystem::filesystem_error&) {
            return ERROR_REGISTRY_IO_FAILED;
        }
    }

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool exists(std::int64_t id);
    // 0 when a key along the path is missing (or, with `create`, the new key's id).
    std::int64_t resolve(std::int64_t from, const std::vector<std::string>& names, bool create);
    std::int64_t resolve(const Location& at, bool create) { return resolve(at.root, at.names, create); }
    std::string name(std::int64_t id);

    // Deletes the key and all below it; with `keepKey`, only its contents.
    void removeTree(std::int64_t id, bool keepKey);

    std::vector<std::pair<std::int64_t, std::string>> children(std::int64_t id);
    std::vector<std::pair<std::string, Value>> values(std::int64_t id);
    std::optional<Value> value(std::int64_t id, std::string_view name);
    void setValue(std::int64_t id, std::string_view name, const Value& value);
    bool removeValue(std::int64_t id, std::string_view name);

    // Change stamps: `own` moves with the key's values and its list of subkeys, `tree`
    // with any change at or below it. -1 when the key is gone.
    std::int64_t stamp(std::int64_t id, bool tree);

private:
    explicit Store(bool write);
    explicit Store(std::string readKey);  // no transaction yet
    void connect();
    void begin(bool write);
    void open(Connection& c, const std::filesystem::path& root);
    void commit();
    const ReadResult* kept();
    void keep(const ReadResult& result);
    void touch(std::int64_t id);
    sqlite3_stmt* statement(const char* sql);

    std::unique_lock<std::mutex> lock_;
    sqlite3* db_ = nullptr;
    bool open_ = false;
    bool write_ = false;
    std::string readKey_;
    std::optional<std::uint64_t> readStamp_;  // the change stamp before the read began
};

}  // namespace kv::registry::detail
