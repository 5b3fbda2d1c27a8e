/*
 * Reads the diagnostics settings from the local machine's registry and converts routing masks to
 * and from their stored form. Each reader opens the key anew, so nothing is cached and a later
 * call sees later changes. Missing or malformed values are not reported as errors: plain settings
 * fall back to their defaults, and adaptors without a usable class id are passed over. Adaptors
 * are recognised by the CLSID value in their subkey, not by the subkey's name.
 */
#include "Diagnostics/core/DiagnosticsKey.h"

#include "platform/com/Guid.h"

namespace kv::diagnostics {

namespace {

using kv::registry::Hive;
using kv::registry::Key;

// The longest value texts the readers take, in characters.
constexpr std::size_t kMaxTransportText = 255;
constexpr std::size_t kMaxClsidText = 259;

bool openDiagnosticsKey(Key& key, std::string_view sub = {})
{
    std::string path(kDiagnosticsKey);
    if (!sub.empty())
        path.append("\\").append(sub);
    return Key::open(Hive::LocalMachine, path, key) == kv::registry::ERROR_SUCCESS;
}

// A missing value, an overlong text and one that is no GUID all give nullopt.
std::optional<CLSID> readClsid(const Key& key)
{
    std::string text;
    if (key.getString("CLSID", text) != kv::registry::ERROR_SUCCESS || text.size() > kMaxClsidText)
        return std::nullopt;
    return kv::com::parseGuid(text);
}

}  // namespace

std::uint32_t readDword(const DwordSetting& setting)
{
    Key key;
    std::uint32_t value = 0;
    if (!openDiagnosticsKey(key) || key.getDword(setting.name, value) != kv::registry::ERROR_SUCCESS)
        return setting.defaultValue;
    return value;
}

// Any unusable text, also one without a semicolon, is replaced by the default, which must itself
// contain one for the split below. Only the first semicolon divides: "a;b;c" gives "a" and "b;c".
TransportEndpoints readTransportEndpoints()
{
    Key key;
    std::string text;
    if (!openDiagnosticsKey(key) || key.getString("InterprocessTransport", text) != kv::registry::ERROR_SUCCESS ||
        text.size() > kMaxTransportText || text.find(';') == std::string::npos)
        text = kDefaultInterprocessTransport;
    const auto semicolon = text.find(';');
    return {text.substr(0, semicolon), text.substr(semicolon + 1)};
}

// The value is a leading 1 followed by the four masks: the bytes 1, 0, 2, 5, 8 give {0, 2, 5, 8}.
// Another type, length or first byte gives nullopt.
std::optional<RoutingMasks> parseRoutingMask(const kv::registry::Value& value)
{
    if (value.type != kv::registry::REG_BINARY || value.data.size() != 5 || value.data[0] != 1)
        return std::nullopt;
    return RoutingMasks{value.data[1], value.data[2], value.data[3], value.data[4]};
}

kv::registry::Value routingMaskValue(const RoutingMasks& masks)
{
    return {kv::registry::REG_BINARY, {1, masks[0], masks[1], masks[2], masks[3]}};
}

std::vector<AdaptorKey> readAdaptorKeys()
{
    std::vector<AdaptorKey> adaptors;
    Key adaptorsKey;
    if (!openDiagnosticsKey(adaptorsKey, kAdaptorsSubKey))
        return adaptors;
    for (const std::string& name : adaptorsKey.subKeyNames()) {
        Key key;
        if (adaptorsKey.openSubKey(name, key) != kv::registry::ERROR_SUCCESS)
            break;
        const auto clsid = readClsid(key);
        if (!clsid)
            continue;
        AdaptorKey a{name, *clsid, std::nullopt, 0};
        kv::registry::Value mask;
        // A missing or malformed mask leaves routingMask empty but keeps the adaptor in the list,
        // so callers can tell it from a mask of four zeros.
        if (key.getValue("RoutingMask", mask) == kv::registry::ERROR_SUCCESS)
            a.routingMask = parseRoutingMask(mask);
        if (key.getDword("AllowCE", a.allowCE) != kv::registry::ERROR_SUCCESS)
            a.allowCE = 0;
        adaptors.push_back(std::move(a));
    }
    return adaptors;
}

// The first subkey with this class id wins. A subkey without a readable id never matches, since an
// empty optional differs from any CLSID. Out is assigned only on success.
long openAdaptorKey(const CLSID& clsid, Key& out)
{
    Key adaptorsKey;
    if (!openDiagnosticsKey(adaptorsKey, kAdaptorsSubKey))
        return kv::registry::ERROR_FILE_NOT_FOUND;
    for (const std::string& name : adaptorsKey.subKeyNames()) {
        Key key;
        if (adaptorsKey.openSubKey(name, key) == kv::registry::ERROR_SUCCESS && readClsid(key) == clsid) {
            out = key;
            return kv::registry::ERROR_SUCCESS;
        }
    }
    return kv::registry::ERROR_FILE_NOT_FOUND;
}

}  // namespace kv::diagnostics
