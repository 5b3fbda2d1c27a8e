/*
 * Turns a host name or dotted text into an IPv4 address and finds which of this computer's
 * addresses faces a given module. Both lookups ask the system and give no value on failure.
 * AddressChoices builds on SourceAddressToward: it puts that answer first and adds the interface
 * addresses behind it.
 */
#include "drivers/snmp/HostAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace kv::snmp {

std::optional<in_addr> ResolveHost(std::string_view name)
{
    // inet_aton and getaddrinfo need a terminated string, which a string_view does not promise.
    const std::string text(name);
    in_addr address{};
    if (::inet_aton(text.c_str(), &address))
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (text.empty() || ::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // Copied out first, because freeaddrinfo releases the record the address lies in.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

std::optional<in_addr> SourceAddressToward(in_addr target)
{
    // Connecting a datagram socket sends nothing; it only makes the kernel choose the route.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    to.sin_port = htons(9);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return local.sin_addr;
}

std::vector<in_addr> AddressChoices(in_addr target, std::size_t limit)
{
    std::vector<in_addr> choices;
    if (const std::optional<in_addr> source = SourceAddressToward(target))
        choices.push_back(*source);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                continue;
            const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            // The source address normally belongs to one of these interfaces and would be listed
            // twice without this test.
            if (std::none_of(choices.begin(), choices.end(),
                             [&](const in_addr& c) { return c.s_addr == address.s_addr; }))
                choices.push_back(address);
        }
        ::freeifaddrs(list);
    }
    // Cut only at the end: with a limit of 4 and six addresses found, the source address stays
    // because it was added first.
    if (choices.size() > limit)
        choices.resize(limit);
    return choices;
}

}  // namespace kv::snmp
