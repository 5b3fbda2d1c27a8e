// IPv4 addresses of the hosts the SNMP driver talks to.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string_view>

namespace kv::snmp {

// A dotted address, or the first IPv4 address of a host name.
std::optional<in_addr> ResolveHost(std::string_view name);
// The address the kernel sends from toward `target`: the one the module can answer.
std::optional<in_addr> SourceAddressToward(in_addr target);

}  // namespace kv::snmp
