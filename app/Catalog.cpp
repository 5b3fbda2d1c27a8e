/*
 * Finds a catalog number in the registry and the update script for a revision on disk. FindCatalog
 * opens the database key, compares the subkey names and has ReadCatalogItem fill an entry from
 * each match. The entry's masked device key gives the directory that catalogFolder builds, the
 * kind of folder FindScriptForRevision searches. The lookups hand their error texts to the
 * caller's callback and return an empty or false result, so the caller decides where errors are
 * shown.
 */
#include "app/Catalog.h"

#include "app/Product.h"
#include "platform/registry/Registry.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/NoCase.h"
#include "platform/text/Number.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kv::app {

namespace {

using namespace kv::registry;

// The system's text for a registry error code.
std::string systemError(long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_UNSUPPORTED_TYPE: return "The data is of an unsupported type.";
    default: return "Registry error " + std::to_string(code) + ".";
    }
}

// Text of blanks only gives an empty string; blanks inside the text are kept.
std::string trimmed(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// A text value read into a 261-byte buffer.
long readText(const Key& key, const char* name, std::string& out)
{
    const long result = key.getString(name, out);
    // 260 characters and the terminator fill the buffer, so a text of 261 characters is an error.
    // `out` still holds the long text then, and callers must go by the result.
    if (result == ERROR_SUCCESS && out.size() > 260)
        return ERROR_MORE_DATA;
    return result;
}

// Numbers are stored as text and read with automatic base, so "0x1F" gives 31. On an error `out`
// keeps its value.
long readNumber(const Key& key, const char* name, std::uint32_t& out)
{
    std::string text;
    const long result = readText(key, name, text);
    if (result == ERROR_SUCCESS)
        out = kv::text::strToUl32(text.c_str(), nullptr, 0);
    return result;
}

}  // namespace

bool isZmtDriver(std::string_view driverName)
{
    // A prefix test that minds case: longer names that begin this way count too.
    return driverName.starts_with("TK_ZMT");
}

bool OpenCatalogDatabase(Key& catalogs, const ErrorLine& error)
{
    if (const long result = Key::open(Hive::LocalMachine, kCatalogKey, catalogs); result != ERROR_SUCCESS) {
        error(kv::text::formatMessage("ERROR #2000: Could not open catalog database.\r\nKey: %1\r\nSystem Error: %2",
                                      {kCatalogKey, systemError(result)}));
        return false;
    }
    return true;
}

std::optional<CatalogEntry> ReadCatalogItem(const Key& catalogs, const std::string& name, const ErrorLine& error)
{
    // The full path serves the error texts only; the item itself is opened relative to `catalogs`.
    const std::string fullName = std::string(kCatalogKey) + "\\" + name;
    Key item;
    if (const long result = catalogs.openSubKey(name, item); result != ERROR_SUCCESS) {
        error(kv::text::formatMessage(
            "ERROR #2002: Could not open catalog item in catalog database.\r\nKey: %1\r\nSystem Error: %2",
            {fullName, systemError(result)}));
        return std::nullopt;
    }
    CatalogEntry entry;
    // The subkey name is kept as it stands in the registry, with any white space at its ends.
    entry.Catalog = name;
    struct Field {
        const char* name;
        bool required;
        std::uint16_t* u16;
        std::uint32_t* u32;
    };
    // Each row sets exactly one of the two pointers, which tells the loop below how wide the field
    // is. A new row must keep to that, since a null `u16` means that `u32` is written.
    const Field fields[] = {
        {"VendorId", true, &entry.VendorId, nullptr},
        {"VendorIdMask", false, &entry.VendorIdMask, nullptr},
        {"ProductType", true, &entry.ProductType, nullptr},
        {"ProductTypeMask", false, &entry.ProductTypeMask, nullptr},
        {"ProductCode", true, &entry.ProductCode, nullptr},
        {"ProductCodeMask", false, &entry.ProductCodeMask, nullptr},
        {"DeviceInstance", false, &entry.DeviceInstance, nullptr},
        {"DisableSubminor", false, nullptr, &entry.DisableSubminor},
    };
    auto readError = [&](const char* value, long result) {
        error(kv::text::formatMessage("ERROR #2003: Could not read catalog item in catalog database.\r\nKey: "
                                      "%1\r\nValue: %2\r\nSystem Error: %3",
                                      {fullName, value, systemError(result)}));
    };
    // Read ahead of the numbers, so a missing driver name is the error reported even when numbers
    // are missing as well.
    if (const long result = readText(item, "DriverName", entry.DriverName); result != ERROR_SUCCESS) {
        readError("DriverName", result);
        return std::nullopt;
    }
    for (const Field& field : fields) {
        std::uint32_t value = 0;
        const long result = readNumber(item, field.name, value);
        if (result != ERROR_SUCCESS) {
            if (field.required) {
                readError(field.name, result);
                return std::nullopt;
            }
            // An optional value that cannot be read, for whatever reason, leaves the entry's
            // default: 0xFFFF for a mask, which keeps every bit, and 0 for the others.
            continue;
        }
        if (field.u16)
            *field.u16 = static_cast<std::uint16_t>(value);
        else
            *field.u32 = value;
    }
    return entry;
}

std::string NoCatalogsText()
{
    return kv::text::formatMessage("ERROR #2001: No catalogs found in catalog database.\r\nKey: %1\r\n", {kCatalogKey});
}

std::string CatalogNotFoundText(std::string_view number)
{
    return kv::text::formatMessage("Catalog number %1 not found.", {number});
}

std::optional<CatalogEntry> FindCatalog(std::string_view number, const ErrorLine& error)
{
    Key catalogs;
    if (!OpenCatalogDatabase(catalogs, error))
        return std::nullopt;
    std::optional<CatalogEntry> found;
    const std::vector<std::string> names = catalogs.subKeyNames();
    for (const std::string& name : names) {
        // Only the registry name is trimmed. White space at the ends of `number` prevents a match.
        if (trimmed(name) != number)
            continue;
        // The loop goes on after a match, so a later readable one replaces it, while an unreadable
        // one leaves it in place. When the only match is unreadable, its own error is followed by
        // #2001 below.
        if (auto entry = ReadCatalogItem(catalogs, name, error))
            found = std::move(entry);
    }
    // "No catalogs found" only when there are none: otherwise the one missing is named.
    if (!found)
        error(names.empty() ? NoCatalogsText()
                            : kv::text::formatMessage("ERROR #2001: Catalog number %1 not found in catalog "
                                                      "database.\r\nKey: %2\r\n",
                                                      {number, kCatalogKey}));
    return found;
}

std::filesystem::path catalogFolder(const std::filesystem::path& base, const CatalogEntry& entry)
{
    // Four digits and the terminator fit, as the value is cut to 16 bits before printing.
    char part[8];
    auto hex = [&](unsigned value) {
        std::snprintf(part, sizeof part, "%04X", value & 0xFFFFu);
        return std::string(part);
    };
    // A masked-out part still makes a folder level. For example, 0x0001, 0x000E and 0x1234 with
    // masks 0xFFFF, 0 and 0xFF00 give base/0001/0000/1200.
    return base / hex(entry.VendorId & entry.VendorIdMask) / hex(entry.ProductType & entry.ProductTypeMask) /
           hex(entry.ProductCode & entry.ProductCodeMask);
}

std::optional<RevisionEntry> FindScriptForRevision(const std::filesystem::path& folder, std::string_view revision,
                                                   const ScriptOpener& open, const ErrorLine& error)
{
    std::vector<std::filesystem::path> scripts;
    std::error_code ec;
    // The error code keeps the iteration from throwing: a folder that does not exist yields no
    // scripts and an empty result, without an error line.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test leaves out a file named just ".nvs". An entry whose type cannot be read
        // is skipped, and the next increment sets `ec` anew.
        if (name.size() > 4 && kv::text::endsWithNoCase(name, ".nvs") &&
            it->is_regular_file(ec))
            scripts.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the choice repeatable when several scripts
    // carry the same revision.
    std::sort(scripts.begin(), scripts.end());
    for (const auto& script : scripts) {
        const auto opened = open(script);
        if (!opened) {
            error(std::string(kDirectoryError));
            continue;
        }
        // The match is on the script's own revision; the dialog text affects only what is
        // displayed.
        if (opened->newRevision != revision)
            continue;
        RevisionEntry entry;
        entry.newRevision = opened->newRevision;
        entry.displayRevision = opened->dialogNewRevision.empty() ? opened->newRevision : opened->dialogNewRevision;
        // Only the name is stored, so the caller needs `folder` again to open the script.
        // `compatible` stays false here.
        entry.fileName = script.filename().string();
        return entry;
    }
    return std::nullopt;
}

}  // namespace kv::app
