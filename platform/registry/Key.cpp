/*
 * Opens, changes and reads registry keys through the store, working from a hive and path or from
 * the numeric id that a Key carries. Paths and value names are mostly checked before the store is
 * entered; reads then go through Store::read, which can answer from kept results, and changes
 * through Store::run. Functions that start from a handle first confirm that its id still exists,
 * since the key may have been deleted meanwhile. The typed getters and setters only convert data
 * around getValue() and setValue(), and a getter that fails leaves its output as it was.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/Store.h"
#include "platform/registry/ValueData.h"
#include "platform/text/Utf.h"

namespace kv::registry {

using detail::ReadResult;
using detail::Store;

namespace {

// What names a read call and its arguments among the kept reads.
std::string readKey(char call, std::int64_t id, std::string_view text)
{
    // The call letter and the raw id have a fixed width, so the text after them needs no
    // separator: value "ab" of id 5 gives 'v', eight bytes of id and "ab", 11 bytes in all. A new
    // kind of read needs a letter of its own, or it would pick up another call's kept result for
    // the same id and text.
    std::string key(1, call);
    key.append(reinterpret_cast<const char*>(&id), sizeof id);
    key.append(text);
    return key;
}

// A read of the key behind a handle, once it is known to be still there.
template <class Body>
long readOnKey(std::int64_t id, char call, std::string_view text, ReadResult& result, Body&& body)
{
    if (!id)
        return ERROR_INVALID_HANDLE;
    return Store::read(readKey(call, id, text), result, [&](Store& store, ReadResult& r) -> long {
        // Tested inside the read and not before it, so that the answer and the result of `body`
        // come from the same store call.
        if (!store.exists(id))
            return ERROR_KEY_DELETED;
        return body(store, r);
    });
}

// Runs `body(store)` on the key behind a handle, once it is known to be still there.
template <class Body>
long onKey(std::int64_t id, bool write, Body&& body)
{
    if (!id)
        return ERROR_INVALID_HANDLE;
    return Store::run(write, [&](Store& store) -> long {
        if (!store.exists(id))
            return ERROR_KEY_DELETED;
        return body(store);
    });
}

}  // namespace

long Key::open(Hive hive, std::string_view path, Key& out)
{
    // The path is checked on the first read only: a kept result stands for the check too.
    ReadResult result;
    // A hive's number stands where other reads have a key id; the letter 'o' keeps the two from
    // being confused. The path goes in as spelled by the caller, so two spellings of one key are
    // kept as separate reads.
    const long rc = Store::read(readKey('o', static_cast<std::int64_t>(hive), path), result,
                                [&](Store& store, ReadResult& r) -> long {
                                    detail::Location at;
                                    if (const long rc = detail::locate(hive, path, at))
                                        return rc;
                                    // With false nothing is created on the way, and 0 means that
                                    // some part of the path is missing.
                                    r.id = store.resolve(at, false);
                                    return r.id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                                });
    if (rc == ERROR_SUCCESS)
        out = Key(result.id);
    return rc;
}

long Key::create(Hive hive, std::string_view path, Key& out)
{
    detail::Location at;
    if (const long rc = detail::locate(hive, path, at))
        return rc;
    return Store::run(true, [&](Store& store) -> long {
        out = Key(store.resolve(at, true));
        return ERROR_SUCCESS;
    });
}

long Key::deleteKey(Hive hive, std::string_view path)
{
    std::vector<std::string> below;
    detail::Location at;
    if (const long rc = detail::appendPath(path, below); rc != ERROR_SUCCESS)
        return rc;
    // No names below the hive means that the path is the root itself, which may not be deleted.
    // This is settled before the store is opened for writing.
    if (below.empty())
        return ERROR_ACCESS_DENIED;
    if (const long rc = detail::locate(hive, path, at))
        return rc;
    return Store::run(true, [&](Store& store) -> long {
        const std::int64_t id = store.resolve(at, false);
        if (!id)
            return ERROR_FILE_NOT_FOUND;
        store.removeTree(id, false);
        return ERROR_SUCCESS;
    });
}

long Key::openSubKey(std::string_view sub, Key& out) const
{
    std::vector<std::string> names;
    // Unlike in open(), the path is split on each call, so a malformed `sub` is reported even when
    // the handle is empty or its key is gone.
    if (const long rc = detail::appendPath(sub, names))
        return rc;
    ReadResult result;
    const long rc = readOnKey(id_, 's', sub, result, [&](Store& store, ReadResult& r) -> long {
        r.id = store.resolve(id_, names, false);
        return r.id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc == ERROR_SUCCESS)
        out = Key(result.id);
    return rc;
}

long Key::createSubKey(std::string_view sub, Key& out) const
{
    std::vector<std::string> names;
    if (const long rc = detail::appendPath(sub, names))
        return rc;
    return onKey(id_, true, [&](Store& store) -> long {
        out = Key(store.resolve(id_, names, true));
        return ERROR_SUCCESS;
    });
}

long Key::deleteTree(std::string_view sub) const
{
    std::vector<std::string> names;
    if (const long rc = detail::appendPath(sub, names))
        return rc;
    return onKey(id_, true, [&](Store& store) -> long {
        const std::int64_t id = store.resolve(id_, names, false);
        if (!id)
            return ERROR_FILE_NOT_FOUND;
        // The flag is true just when `sub` is empty, that is when the tree starts at the handle's
        // own key and not at one below it.
        store.removeTree(id, names.empty());
        return ERROR_SUCCESS;
    });
}

std::vector<std::string> Key::subKeyNames() const
{
    ReadResult result;
    // The error code is dropped: an empty handle or a deleted key gives an empty list, just as a
    // key without subkeys does. Callers that must tell these apart need another call.
    readOnKey(id_, 'k', {}, result, [&](Store& store, ReadResult& r) -> long {
        for (auto& [id, name] : store.children(id_))
            r.names.push_back(std::move(name));
        return ERROR_SUCCESS;
    });
    return std::move(result.names);
}

std::vector<std::string> Key::valueNames() const
{
    ReadResult result;
    readOnKey(id_, 'n', {}, result, [&](Store& store, ReadResult& r) -> long {
        for (auto& [name, value] : store.values(id_))
            r.names.push_back(std::move(name));
        return ERROR_SUCCESS;
    });
    return std::move(result.names);
}

long Key::getValue(std::string_view name, Value& out) const
{
    if (const long rc = detail::checkValueName(name))
        return rc;
    ReadResult result;
    const long rc = readOnKey(id_, 'v', name, result, [&](Store& store, ReadResult& r) -> long {
        auto value = store.value(id_, name);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        r.value = std::move(*value);
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS)
        out = std::move(result.value);
    return rc;
}

long Key::setValue(std::string_view name, const Value& value) const
{
    if (const long rc = detail::checkValueName(name))
        return rc;
    // Data of exactly kMaxValueSize bytes is still accepted.
    if (value.data.size() > kMaxValueSize)
        return ERROR_INVALID_PARAMETER;
    return onKey(id_, true, [&](Store& store) -> long {
        store.setValue(id_, name, value);
        return ERROR_SUCCESS;
    });
}

long Key::deleteValue(std::string_view name) const
{
    if (const long rc = detail::checkValueName(name))
        return rc;
    return onKey(id_, true, [&](Store& store) -> long {
        return store.removeValue(id_, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

long Key::getString(std::string_view name, std::u16string& out) const
{
    Value value;
    if (const long rc = getValue(name, value))
        return rc;
    // Both string types are decoded alike, as stringFromData() is not told the type; a caller that
    // has to treat REG_EXPAND_SZ differently must use getValue().
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    out = detail::stringFromData(value.data);
    return ERROR_SUCCESS;
}

long Key::getString(std::string_view name, std::string& out) const
{
    std::u16string text;
    if (const long rc = getString(name, text))
        return rc;
    out = text::utf16ToUtf8(text);
    return ERROR_SUCCESS;
}

long Key::setString(std::string_view name, std::u16string_view text, ValueType type) const
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;
    return setValue(name, Value{type, detail::stringData(text)});
}

long Key::setString(std::string_view name, std::string_view text, ValueType type) const
{
    return setString(name, text::utf8ToUtf16(text), type);
}

long Key::getDword(std::string_view name, std::uint32_t& out) const
{
    Value value;
    if (const long rc = getValue(name, value))
        return rc;
    if (value.type != REG_DWORD)
        return ERROR_UNSUPPORTED_TYPE;
    // The type is only a label stored beside the bytes, so a REG_DWORD of another length is
    // possible and must be caught before four bytes are read.
    if (value.data.size() != 4)
        return ERROR_INVALID_DATA;
    // Lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is cast before its shift
    // because it would otherwise be a signed int, which a byte of 0x80 or more overflows.
    out = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (std::uint32_t(value.data[3]) << 24);
    return ERROR_SUCCESS;
}

long Key::setDword(std::string_view name, std::uint32_t value) const
{
    return setValue(name, Value{REG_DWORD, detail::dwordData(value)});
}

long Key::getMultiString(std::string_view name, std::vector<std::string>& out) const
{
    Value value;
    if (const long rc = getValue(name, value))
        return rc;
    if (value.type != REG_MULTI_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    out.clear();
    for (const std::u16string& s : detail::multiStringFromData(value.data))
        out.push_back(text::utf16ToUtf8(s));
    return ERROR_SUCCESS;
}

long Key::setMultiString(std::string_view name, const std::vector<std::string>& strings) const
{
    std::vector<std::u16string> units;
    for (const std::string& s : strings) {
        // In REG_MULTI_SZ data a NUL ends a string and an empty string ends the list, so either
        // would change the list when it is read back. One bad string refuses the whole call before
        // anything is written.
        if (s.empty() || s.find('\0') != std::string::npos)
            return ERROR_INVALID_PARAMETER;
        units.push_back(text::utf8ToUtf16(s));
    }
    return setValue(name, Value{REG_MULTI_SZ, detail::multiStringData(units)});
}

}  // namespace kv::registry
