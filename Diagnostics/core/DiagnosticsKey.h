// The diagnostics registry key HKEY_LOCAL_MACHINE\SOFTWARE\Halvern Software\Orbisyn
// Diagnostics: its values with their defaults, and the subkey Adaptors with one subkey
// per installed adaptor (CLSID, RoutingMask, AllowCE).
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "platform/com/ComTypes.h"
#include "platform/registry/Registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::diagnostics {

inline constexpr std::string_view kDefaultInterprocessTransport = "ip:60093;ip:127.0.0.1:60093";

// DWORD values directly under the key and their defaults.
struct DwordSetting {
    std::string_view name;
    std::uint32_t defaultValue;
};
inline constexpr DwordSetting kDisableUserLookup{"DisableUserLookup", 0};
inline constexpr DwordSetting kUserLookupCacheSize{"UserLookupCacheSize", 50};
inline constexpr DwordSetting kDestinationQueueLimit{"DestinationQueueLimit", 4096};
// The memory a multiplexor queue's items may take beside its first item (each counts
// its stream's size and 640 bytes), so that a queue of DestinationQueueLimit items
// cannot take gigabytes.
inline constexpr DwordSetting kDestinationQueueByteLimit{"DestinationQueueByteLimit", 64u << 20};
inline constexpr DwordSetting kCeReceiverPort{"Port", 4445};
inline constexpr DwordSetting kTroubleShootMode{"TroubleShootMode", 0};
// The multiplexor's connections at once, in all and from one client process.
inline constexpr DwordSetting kMaxConnections{"MaxConnections", 1024};
inline constexpr DwordSetting kMaxConnectionsPerPeer{"MaxConnectionsPerPeer", 256};

// The value, or its default when it is missing or not a REG_DWORD.
std::uint32_t readDword(const DwordSetting& setting);

struct TransportEndpoints {
    std::string listen;   // the multiplexor's
    std::string connect;  // the log managers'
};
// "InterprocessTransport" split at its first ";"; a value without ";" (or none, or one
// longer than 255 characters) counts as missing and gives the default.
TransportEndpoints readTransportEndpoints();

// The severity masks of audiences 1, 2, 4 and 8.
using RoutingMasks = std::array<std::uint8_t, 4>;

// The masks of a RoutingMask value: valid only as REG_BINARY of exactly 5 bytes whose
// first byte is 1.
std::optional<RoutingMasks> parseRoutingMask(const kv::registry::Value& value);
kv::registry::Value routingMaskValue(const RoutingMasks& masks);

struct AdaptorKey {
    std::string keyName;
    CLSID clsid{};
    std::optional<RoutingMasks> routingMask;
    std::uint32_t allowCE = 0;
};

// The adaptor subkeys in enumeration order; a subkey without a parsable CLSID is left out.
std::vector<AdaptorKey> readAdaptorKeys();

// Opens the first adaptor subkey whose CLSID parses to `clsid`.
long openAdaptorKey(const CLSID& clsid, kv::registry::Key& out);

}  // namespace kv::diagnostics
