// IPv4 addresses of the hosts the SNMP driver talks to.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kv::snmp {

// A dotted address, or the first IPv4 address of a host name.
std::optional<in_addr> ResolveHost(std::string_view name);
// The address the kernel sends from toward `target`: the one the module can answer.
std::optional<in_addr> SourceAddressToward(in_addr target);

// What the user may pick as this computer's address toward a module: the IPv4 addresses of
// the interfaces that are up (at most `limit`), with the source address toward the module
// first, so that a list preselects it.
std::vector<in_addr> AddressChoices(in_addr target, std::size_t limit = 4);

}  // namespace kv::snmp
