/*
 * Checks host name lookup and the list of this computer's addresses for a module, using loopback
 * addresses and the reserved .invalid domain.
 */
#include "drivers/snmp/HostAddress.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace kv::snmp {
namespace {

// inet_ntoa() reuses one buffer; the returned string is a copy, so two results can be compared in
// one expression.
std::string dotted(in_addr a)
{
    return ::inet_ntoa(a);
}

TEST(HostAddressTest, ResolveHost)
{
    EXPECT_EQ(dotted(*ResolveHost("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(dotted(*ResolveHost("localhost")), "127.0.0.1");
    EXPECT_FALSE(ResolveHost("no-such-host.invalid"));
    EXPECT_FALSE(ResolveHost(""));
}

// The address toward the module comes first, so that the address dialog preselects it.
TEST(HostAddressTest, ChoicesStartWithTheSourceTowardTheModule)
{
    in_addr module{};
    ::inet_aton("127.0.0.2", &module);
    const std::vector<in_addr> choices = AddressChoices(module);
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(dotted(choices[0]), dotted(*SourceAddressToward(module)));
    EXPECT_EQ(dotted(choices[0]), "127.0.0.1");
    EXPECT_LE(choices.size(), 4u);
    for (std::size_t i = 1; i < choices.size(); ++i)
        EXPECT_NE(choices[i].s_addr, choices[0].s_addr) << "listed once";
    // A limit of 1 cuts the list, which holds the address toward the module in any case.
    EXPECT_EQ(AddressChoices(module, 1).size(), 1u);
}

}  // namespace
}  // namespace kv::snmp
