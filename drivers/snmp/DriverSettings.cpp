/*
 * Reads the driver's settings from the current user's registry and its table of object identifiers
 * from the local machine's. The two differ in how they treat bad data: a setting that is absent or
 * unusable falls back to its default, whereas one bad table entry discards the whole table.
 * DriverSettings::read can also write, since it stores the defaults of timeouts it could not read.
 */
#include "drivers/snmp/DriverSettings.h"

#include "platform/registry/Registry.h"

#include <arpa/inet.h>

#include <cstring>

namespace kv::snmpdrv {

namespace {

using registry::Hive;
using registry::Key;

std::string sectionPath(std::string_view section)
{
    return std::string(kDriverKey) + "\\" + std::string(section);
}

// A value read into a buffer of exactly `capacity` bytes.
std::optional<std::vector<std::uint8_t>> readSized(const Key& key, std::string_view name, std::size_t capacity)
{
    registry::Value value;
    // A value larger than the capacity counts as missing and is not cut short. Smaller ones pass,
    // so callers check the size they need.
    if (key.getValue(name, value) != 0 || value.data.size() > capacity)
        return std::nullopt;
    return value.data;
}

std::optional<std::uint16_t> readLow16(const Key& key, std::string_view name)
{
    const auto data = readSized(key, name, 4);
    if (!data || data->size() < 2)
        return std::nullopt;
    // Takes the low half of a little-endian value of two to four bytes: 34 12 00 00 gives 0x1234,
    // and the upper bytes are ignored.
    return static_cast<std::uint16_t>((*data)[0] | (*data)[1] << 8);
}

std::uint16_t port(std::string_view key, std::uint16_t defaultPort)
{
    const std::uint32_t value = profileInt("Network", key, defaultPort);
    // Zero and numbers above 65535 give the default: 70000 is not cut down to 16 bits.
    return value > 0 && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : defaultPort;
}

}  // namespace

std::uint32_t profileInt(std::string_view section, std::string_view key, std::uint32_t defaultValue)
{
    Key k;
    std::uint32_t value = 0;
    if (Key::open(Hive::CurrentUser, sectionPath(section), k) == 0 && k.getDword(key, value) == 0)
        return value;
    std::string text;
    // The number may also be stored as decimal text. Only digits are let through, so stoul does
    // not throw, and taking at most nine of them keeps the result within 32 bits.
    if (k.valid() && k.getString(key, text) == 0 && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<std::uint32_t>(std::stoul(text.substr(0, 9)));
    return defaultValue;
}

std::string profileText(std::string_view section, std::string_view key, std::string_view defaultValue)
{
    Key k;
    std::string text;
    if (Key::open(Hive::CurrentUser, sectionPath(section), k) == 0 && k.getString(key, text) == 0)
        return text;
    return std::string(defaultValue);
}

bool writeProfileInt(std::string_view section, std::string_view key, std::uint32_t value)
{
    Key k;
    return Key::create(Hive::CurrentUser, sectionPath(section), k) == 0 && k.setDword(key, value) == 0;
}

DriverSettings DriverSettings::read()
{
    DriverSettings s;
    auto timeout = [](std::string_view key, std::uint32_t defaultValue) {
        Key k;
        std::uint32_t value = 0;
        if (Key::open(Hive::CurrentUser, sectionPath("Timeouts"), k) == 0 && k.getDword(key, value) == 0)
            return value;
        // Writes the default back, so that the value exists in the registry for editing. A failed
        // write is ignored and the default still applies.
        writeProfileInt("Timeouts", key, defaultValue);
        return defaultValue;
    };
    s.tftpTimeout = timeout("TFTP", s.tftpTimeout);
    s.tftpFirst = timeout("TFTP_FIRST", s.tftpFirst);
    s.snmpRetries = timeout("SNMP_RETRIES", s.snmpRetries);
    s.community = profileText("Network", "Community", kDefaultCommunity);
    // The member's initial value serves as the default, so it has to be passed before it is
    // overwritten.
    s.snmpPort = port("SNMP_PORT", s.snmpPort);
    s.tftpPort = port("TFTP_PORT", s.tftpPort);
    s.bootpServerPort = port("BOOTP_SERVER_PORT", s.bootpServerPort);
    s.bootpClientPort = port("BOOTP_CLIENT_PORT", s.bootpClientPort);
    in_addr broadcast{};
    // Text that is not a dotted IPv4 address leaves the default broadcast address in place.
    if (::inet_pton(AF_INET, profileText("Network", "BOOTP_BROADCAST", "255.255.255.255").c_str(), &broadcast) == 1)
        s.bootpBroadcast = broadcast;
    return s;
}

// None means that the table could not be opened or an entry was bad; a table without entries gives
// an empty vector.
std::optional<std::vector<OidTableEntry>> readOidTable()
{
    Key table;
    if (Key::open(Hive::LocalMachine, std::string(kDriverKey) + "\\OID", table) != 0)
        return std::nullopt;
    std::vector<OidTableEntry> entries;
    for (const std::string& name : table.subKeyNames()) {
        Key entry;
        if (name.size() > 23 || table.openSubKey(name, entry) != 0)
            return std::nullopt;
        const auto oid = readSized(entry, "OID", 18);
        const auto vendor = readLow16(entry, "VendorID");
        const auto type = readLow16(entry, "ProdType");
        const auto code = readLow16(entry, "ProdCode");
        const auto plc = readSized(entry, "PLC", 4);
        if (!oid || oid->empty() || oid->size() % 2 != 0 || !vendor || !type || !code || !plc)
            return std::nullopt;
        OidTableEntry e{name, {}, *vendor, *type, *code, false};
        // Each pair of bytes is one sub-identifier, low byte first: 01 00 03 00 gives 1.3. The
        // limit of 18 bytes allows nine, and the even size tested above keeps i + 1 in range.
        for (std::size_t i = 0; i < oid->size(); i += 2)
            e.oid.push_back(static_cast<std::uint16_t>((*oid)[i] | (*oid)[i + 1] << 8));
        // One byte other than zero sets the flag, whatever the value's width; an empty value
        // leaves it false.
        for (std::uint8_t b : *plc)
            e.plc = e.plc || b != 0;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace kv::snmpdrv
