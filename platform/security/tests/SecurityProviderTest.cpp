/*
 * Runs the provider against registry keys that each test creates, since reads and notices both
 * depend on what the registry holds. The fixture's install() makes the key that Connect looks for,
 * and auditPolicies() gives access to the key behind the audit policy path. Tests change values
 * through that key and check what comes back through the provider or reaches an advised sink.
 */
#include "platform/security/SecurityProvider.h"

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/threads/Event.h"

#include <gtest/gtest.h>

namespace kv::security {
namespace {

using kv::registry::Hive;
using kv::registry::Key;

class Provider : public ::testing::Test {
protected:
    void install() { Key::create(Hive::LocalMachine, kProviderKey, root_); }

    Key auditPolicies()
    {
        Key key;
        Key::create(Hive::LocalMachine, std::string(kProviderKey) + "\\$Policies\\$SystemPolicies\\$AuditPolicies", key);
        return key;
    }

    RequestHeader header() const
    {
        RequestHeader h;
        // data() serves as a C string here because the constant views a whole literal, which ends
        // in a null.
        h.providerName = kProviderName.data();
        return h;
    }

    // Declared before root_, so it is set up first and torn down only after the key handle has
    // gone.
    kv::testing::TempMachineRoot machine_;
    Key root_;
};

TEST_F(Provider, NotInstalledFailsToConnect)
{
    std::shared_ptr<SecurityProvider> provider;
    EXPECT_EQ(SecurityProvider::Connect(provider), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(provider);
}

TEST_F(Provider, ReadsTheValuesOfAPathAsBooleansAndTexts)
{
    install();
    Key key = auditPolicies();
    // The numbers cover both sides of the conversion: 0 must read as VARIANT_FALSE, and 7, not
    // just 1, as VARIANT_TRUE.
    key.setDword("AuditingEnabled", 0);
    key.setDword("AuditAccessGranted", 7);
    key.setString("Comment", "text");
    key.setValue("Blob", {kv::registry::REG_BINARY, {1, 2}});
    std::shared_ptr<SecurityProvider> provider;
    ASSERT_EQ(SecurityProvider::Connect(provider), S_OK);
    RegistrationId id{};
    ASSERT_EQ(provider->Register(header(), u"$System", id), S_OK);
    EXPECT_NE(id, RegistrationId{});
    std::vector<PolicyValue> values;
    ASSERT_EQ(provider->ReadValues(header(), id, kAuditPoliciesPath, values), S_OK);
    ASSERT_EQ(values.size(), 3u);  // sorted by name; the binary value is not listed
    EXPECT_EQ(values[0].name, u"AuditAccessGranted");
    EXPECT_EQ(values[0].value.vt, VT_BOOL);
    EXPECT_EQ(values[0].value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(values[1].name, u"AuditingEnabled");
    EXPECT_EQ(values[1].value.boolVal, VARIANT_FALSE);
    EXPECT_EQ(values[2].value.vt, VT_BSTR);
    EXPECT_EQ(provider->Unregister(header(), id), S_OK);
    EXPECT_EQ(provider->Unregister(header(), id), E_INVALIDARG);
}

TEST_F(Provider, ReadsAtMostTheValueLimit)
{
    install();
    Key key = auditPolicies();
    // 74 values are written and 64 must be listed. They are all REG_DWORD, so the type filter
    // removes none and only the limit can shorten the list.
    for (std::size_t i = 0; i < kMaxValues + 10; ++i)
        key.setDword("V" + std::to_string(i), 1);
    std::shared_ptr<SecurityProvider> provider;
    ASSERT_EQ(SecurityProvider::Connect(provider), S_OK);
    RegistrationId id{};
    ASSERT_EQ(provider->Register(header(), u"$System", id), S_OK);
    std::vector<PolicyValue> values;
    ASSERT_EQ(provider->ReadValues(header(), id, kAuditPoliciesPath, values), S_OK);
    EXPECT_EQ(values.size(), kMaxValues);
}

// One read that must fail. Each row breaks a single condition, so the expected code can be traced
// to that check.
struct RefusedRead {
    const char* what;
    std::u16string_view path;
    bool registered;
    bool namedProvider;
    HRESULT expected;
};

TEST_F(Provider, RefusesMalformedRequests)
{
    install();
    std::shared_ptr<SecurityProvider> provider;
    ASSERT_EQ(SecurityProvider::Connect(provider), S_OK);
    const RefusedRead cases[] = {
        {"not registered", kAuditPoliciesPath, false, true, E_ACCESSDENIED},
        {"other provider", kAuditPoliciesPath, true, false, E_INVALIDARG},
        {"empty path", u"", true, true, E_INVALIDARG},
        {"empty part", u"$Policies//$AuditPolicies", true, true, E_INVALIDARG},
        {"backslash in a part", u"$Policies/..\\x", true, true, E_INVALIDARG},
        {"too deep", u"a/b/c/d/e/f/g/h/i", true, true, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        // Without Register the id stays value-initialised, which the provider never hands out.
        RegistrationId id{};
        if (c.registered) {
            ASSERT_EQ(provider->Register(header(), u"$System", id), S_OK);
        }
        RequestHeader h = header();
        if (!c.namedProvider)
            h.providerName = u"Other";
        std::vector<PolicyValue> values;
        EXPECT_EQ(provider->ReadValues(h, id, c.path, values), c.expected) << c.what;
    }
}

class RecordingSink : public PolicyChangeSink {
public:
    void OnPolicyChanged(std::u16string_view p) override
    {
        // Stored before the event is set, so a test woken by the event finds the path in place.
        path = p;
        changed.set();
    }
    std::u16string path;
    kv::threads::Event changed{kv::threads::Event::Reset::Manual};
};

TEST_F(Provider, AdvisedSinkHearsOfChangesAndIsWithdrawnOnce)
{
    install();
    auto sink = std::make_shared<RecordingSink>();
    std::uint32_t cookie = 0;
    // The sink must be advised before the write below, as it is promised only the changes that
    // follow.
    ASSERT_EQ(SecurityProvider::AdviseChanges(GUID{}, sink, cookie), S_OK);
    auditPolicies().setDword("AuditingEnabled", 1);
    // The notice comes from the watcher's thread; ten seconds is just the upper limit, since the
    // event ends the wait.
    ASSERT_TRUE(sink->changed.wait(std::chrono::seconds(10)));
    EXPECT_EQ(sink->path, u"$AuditPolicies");
    EXPECT_EQ(SecurityProvider::UnadviseChanges(cookie), S_OK);
    EXPECT_EQ(SecurityProvider::UnadviseChanges(cookie), E_INVALIDARG);
}

}  // namespace
}  // namespace kv::security
