// The Windows registry for this system: one store under the machine root
// (<root>/registry/registry.db, SQLite in WAL mode), shared by every process of the
// machine. Every write is one transaction, so several writers at once and a process
// that dies in the middle of a write never lose or tear an update. Each process keeps
// what it read and answers the same read again from memory until any process commits a
// write (a count of commits shared through <root>/registry/registry.stamp).
//
// Hives: HKEY_LOCAL_MACHINE, HKEY_USERS (one subkey per user profile, named after the
// login name), HKEY_CURRENT_USER (= HKEY_USERS\<login name of this process's user>) and
// HKEY_CLASSES_ROOT (= HKEY_LOCAL_MACHINE\Software\Classes).
// Paths use '\' between key names; empty parts are ignored. Key and value names compare
// without case (Unicode simple upper-casing of each UTF-16 unit) and keep the case they
// were created with. Enumeration is sorted by upper-cased name, compared as UTF-16 units.
// Values keep the bytes Windows stores: strings as UTF-16LE with a terminating NUL,
// REG_DWORD as 4 bytes little-endian. The UTF-8 accessors convert.
// Left out: security descriptors, volatile keys, symbolic links, 32/64-bit views.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::registry {

// Win32 error numbers, as the registry functions return them.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr long ERROR_INVALID_DATA = 13;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_NO_MORE_ITEMS = 259;
constexpr long ERROR_BADKEY = 1010;
constexpr long ERROR_REGISTRY_IO_FAILED = 1016;
constexpr long ERROR_KEY_DELETED = 1018;
constexpr long ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr long ERROR_UNSUPPORTED_TYPE = 1630;

enum class Hive { ClassesRoot, CurrentUser, LocalMachine, Users };

// Any 32-bit type number may be stored (a .reg file can name it as hex(N):).
enum ValueType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

struct Value {
    ValueType type = REG_NONE;
    std::vector<std::uint8_t> data;
    bool operator==(const Value&) const = default;
};

// Limits as on Windows; longer names fail with ERROR_INVALID_PARAMETER.
constexpr std::size_t kMaxKeyNameLength = 255;      // UTF-16 units
constexpr std::size_t kMaxValueNameLength = 16383;  // UTF-16 units
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueSize = 16u << 20;    // bytes

// A handle to one key. Cheap to copy. It keeps referring to the key it was opened on:
// once that key is deleted, every call fails with ERROR_KEY_DELETED (also when a key of
// the same name is created again). A default-constructed Key fails with
// ERROR_INVALID_HANDLE. Names are UTF-8; "" names the default value.
class Key {
public:
    Key() = default;

    static long open(Hive hive, std::string_view path, Key& out);    // ERROR_FILE_NOT_FOUND when missing
    static long create(Hive hive, std::string_view path, Key& out);  // creates missing keys along the path
    // Deletes the key and everything below it. The root of a hive cannot be deleted.
    static long deleteKey(Hive hive, std::string_view path);

    long openSubKey(std::string_view sub, Key& out) const;
    long createSubKey(std::string_view sub, Key& out) const;
    // Deletes `sub` and everything below it; "" deletes this key's subkeys and values
    // but keeps the key itself.
    long deleteTree(std::string_view sub) const;

    // Sorted by upper-cased name; empty when the key is gone.
    std::vector<std::string> subKeyNames() const;
    std::vector<std::string> valueNames() const;

    long getValue(std::string_view name, Value& out) const;
    long setValue(std::string_view name, const Value& value) const;
    long deleteValue(std::string_view name) const;

    // REG_SZ or REG_EXPAND_SZ (not expanded), up to the first NUL; other types fail with
    // ERROR_UNSUPPORTED_TYPE.
    long getString(std::string_view name, std::string& out) const;
    long getString(std::string_view name, std::u16string& out) const;
    long setString(std::string_view name, std::string_view text, ValueType type = REG_SZ) const;
    long setString(std::string_view name, std::u16string_view text, ValueType type = REG_SZ) const;

    // REG_DWORD only; data that is not 4 bytes long fails with ERROR_INVALID_DATA.
    long getDword(std::string_view name, std::uint32_t& out) const;
    long setDword(std::string_view name, std::uint32_t value) const;

    // REG_MULTI_SZ. An empty string cannot be stored in the list (ERROR_INVALID_PARAMETER).
    long getMultiString(std::string_view name, std::vector<std::string>& out) const;
    long setMultiString(std::string_view name, const std::vector<std::string>& strings) const;

    bool valid() const { return id_ != 0; }

private:
    friend class Watcher;
    explicit Key(std::int64_t id) : id_(id) {}
    std::int64_t id_ = 0;
};

// Wakes when the key changes (a value set or deleted, a subkey created or deleted) or,
// with `subtree`, when anything below it changes; in this or any other process. The
// key being deleted counts as a change.
class Watcher {
public:
    Watcher(const Key& key, bool subtree);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // True as soon as a change happened since construction or since the last call that
    // returned true; false when `timeout` passed without one.
    bool wait(std::chrono::milliseconds timeout);

private:
    std::int64_t stamp() const;

    std::int64_t key_;
    bool subtree_;
    std::int64_t seen_ = -1;
    int inotify_ = -1;
};

// "HKEY_LOCAL_MACHINE\Software\X" (also HKLM, HKCU, HKCR, HKU; any case) into its hive
// and the path below it. False for an unknown root.
bool parseKeyName(std::string_view fullName, Hive& hive, std::string& path);
// "HKEY_LOCAL_MACHINE", ... as regedit writes them.
std::string_view hiveName(Hive hive);

enum class RegFormat {
    Regedit5,  // "Windows Registry Editor Version 5.00", UTF-16LE with BOM
    Regedit4,  // "REGEDIT4", 8-bit (Windows-1252)
};

// Imports a .reg file (REGEDIT4 or version 5; CRLF or LF). A BOM names the encoding
// (UTF-16LE or UTF-8); without one a REGEDIT4 file is Windows-1252 and a version 5 file
// UTF-8. The whole file is checked first and then applied in one transaction: a malformed
// file (also invalid UTF-8 or UTF-16 text) changes nothing, returns ERROR_INVALID_DATA and
// `error` says "line N: ...".
long importRegFile(const std::filesystem::path& file, std::string* error = nullptr);

// Writes the key and everything below it, depth-first in enumeration order, as regedit
// does (CRLF, hex lists wrapped at 80 columns). ERROR_FILE_NOT_FOUND when the key is
// missing, ERROR_ACCESS_DENIED when the file cannot be written, and for REGEDIT4
// ERROR_NO_UNICODE_TRANSLATION when a name or text lies outside Windows-1252.
long exportRegFile(Hive hive, std::string_view path, const std::filesystem::path& file,
                   RegFormat format = RegFormat::Regedit5);

}  // namespace kv::registry
