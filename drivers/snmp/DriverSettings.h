// The SNMP driver's settings: the per-user profile values below
// HKEY_CURRENT_USER\Software\Tessmark\TK_SNMP (one key per section, numbers as DWORDs,
// texts as strings) and the machine-wide OID table of supported module families.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::snmpdrv {

inline constexpr char kDriverKey[] = "Software\\Tessmark\\TK_SNMP";
inline constexpr char kDefaultCommunity[] = "wendrix";

// A profile value of the current user; a value that is absent or of another type reads as
// the default.
std::uint32_t profileInt(std::string_view section, std::string_view key, std::uint32_t defaultValue);
std::string profileText(std::string_view section, std::string_view key, std::string_view defaultValue);
bool writeProfileInt(std::string_view section, std::string_view key, std::uint32_t value);

struct DriverSettings {
    std::uint32_t tftpTimeout = 10;  // seconds without progress; 0: no limit
    std::uint32_t tftpFirst = 30;    // seconds for the module's first request
    std::uint32_t snmpRetries = 4;
    // Section "Network": the module's community and every port, so that tests and
    // installations without privileges use high ports.
    std::string community = kDefaultCommunity;
    std::uint16_t snmpPort = 161;
    std::uint16_t tftpPort = 69;
    std::uint16_t bootpServerPort = 67;
    std::uint16_t bootpClientPort = 68;
    in_addr bootpBroadcast{INADDR_BROADCAST};

    // The Timeouts values are written with their defaults when absent.
    static DriverSettings read();
};

struct OidTableEntry {
    std::string name;
    std::vector<std::uint16_t> oid;
    std::uint16_t vendorId = 0;
    std::uint16_t productType = 0;
    std::uint16_t productCode = 0;
    bool plc = false;
};

// The table below HKEY_LOCAL_MACHINE\Software\Tessmark\TK_SNMP\OID; none when the key
// cannot be opened or an entry is unreadable (a name over 23 characters, a value missing,
// longer than its buffer or of an odd length).
std::optional<std::vector<OidTableEntry>> readOidTable();

}  // namespace kv::snmpdrv
