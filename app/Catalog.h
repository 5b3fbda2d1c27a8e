// The catalog database (one registry subkey per catalog number naming the driver and the
// device key masks) and the catalog directory (the update scripts of each masked device
// key, under the program's directory).
#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

struct CatalogEntry {
    std::string Catalog;
    std::string DriverName;
    std::uint16_t VendorId = 0;
    std::uint16_t VendorIdMask = 0xFFFF;
    std::uint16_t ProductType = 0;
    std::uint16_t ProductTypeMask = 0xFFFF;
    std::uint16_t ProductCode = 0;
    std::uint16_t ProductCodeMask = 0xFFFF;
    std::uint16_t DeviceInstance = 0;
    std::uint32_t DisableSubminor = 0;
};

// True for the short names that the control loads as the ZMT driver, in its multi-instance
// build: the one driver that serves several devices at once in one process. Every other
// driver keeps its state library-wide and serves one device at a time.
bool isZmtDriver(std::string_view driverName);

// Where the numbered errors of the lookups go: an application log line with event code 0
// and status 2, naming the job and the device.
using ErrorLine = std::function<void(const std::string& text)>;

// The catalog database key (#2000 to `error` when it cannot be opened).
bool OpenCatalogDatabase(kv::registry::Key& catalogs, const ErrorLine& error);
// One catalog of the database by its subkey name; #2002 or #2003 to `error` when its key
// cannot be opened or a required value cannot be read.
std::optional<CatalogEntry> ReadCatalogItem(const kv::registry::Key& catalogs, const std::string& name,
                                            const ErrorLine& error);
// The #2001 text: no catalog in the database.
std::string NoCatalogsText();
// What the console says of a catalog number that the database lacks: it names it.
std::string CatalogNotFoundText(std::string_view number);

// The catalog whose subkey name, without white space at both ends, equals `number`
// exactly. When several match, the last readable one counts. Empty when none was found
// (errors 2000 to 2003 go to `error`; #2001 names `number` unless the database holds no
// catalog at all).
std::optional<CatalogEntry> FindCatalog(std::string_view number, const ErrorLine& error);

// base/VVVV/TTTT/CCCC: the masked device key in four upper-case hexadecimal digits each.
std::filesystem::path catalogFolder(const std::filesystem::path& base, const CatalogEntry& entry);

// What the search needs of an opened script.
struct ScriptRevision {
    std::string newRevision;        // NewRevision
    std::string dialogNewRevision;  // DialogNewRevision
};
// Opens a script (the engine's OpenScript without the revisions); empty when it cannot.
using ScriptOpener = std::function<std::optional<ScriptRevision>(const std::filesystem::path& script)>;

// The part of RevisionEntry that the console search fills.
struct RevisionEntry {
    std::string newRevision;
    std::string displayRevision;  // DialogNewRevision, or NewRevision when that is empty
    std::string fileName;
    bool compatible = false;      // set by the caller's validation
};

inline constexpr std::string_view kDirectoryError =
    "Directory Error: A file in the catalog directory database could not be read";

// The first "*.nvs" script of `folder` (in name order) whose NewRevision equals
// `revision` exactly. A script that cannot be opened is logged through `error` and the
// search goes on with the next one.
std::optional<RevisionEntry> FindScriptForRevision(const std::filesystem::path& folder, std::string_view revision,
                                                   const ScriptOpener& open, const ErrorLine& error);

}  // namespace kv::app
