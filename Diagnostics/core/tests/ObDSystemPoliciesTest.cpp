// The audit policies against the security provider's values in a fresh machine root,
// and the log that they drive.
#include "Diagnostics/core/ObDSystemPolicies.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/tests/ItemFixture.h"
#include "platform/registry/Registry.h"
#include "platform/threads/Event.h"

namespace kv::diagnostics::testing {
namespace {

using kv::registry::Hive;
using kv::registry::Key;

// The text form of a class id; a location that is not one is never looked up in the directory, as
// the last test shows.
constexpr std::u16string_view kLocation = u"{4C1D7A52-3E8B-4F60-9A17-2B5E8C0D9F34}";

// Stands in for the log. The flag is stored before the event is set, so whoever wakes from the
// wait reads the new value. It is atomic because a change notification can arrive on another
// thread.
class RecordingTarget : public AuditTarget {
public:
    void SetAuditingEnabled(bool enabled) override
    {
        last = enabled;
        calls.set();
    }
    std::atomic<bool> last{true};
    // Each successful wait uses up the signal, and several calls before a wait leave just one. The
    // event therefore says that something happened, not how often.
    kv::threads::Event calls{kv::threads::Event::Reset::Auto};
};

class Policies : public ::testing::Test {
protected:
    // Creating this key is what makes the provider available; a test that does not call it runs
    // with the provider missing.
    Key auditPolicies()
    {
        Key key;
        Key::create(Hive::LocalMachine,
                    std::string(kv::security::kProviderKey) + "\\$Policies\\$SystemPolicies\\$AuditPolicies", key);
        return key;
    }

    kv::testing::TempMachineRoot root_;
};

struct PolicyCase {
    const char* what;
    std::vector<std::pair<const char*, std::uint32_t>> dwords;
    std::vector<std::pair<const char*, const char*>> texts;
    std::uint32_t enabled, granted, denied;
};

TEST_F(Policies, ValuesOfTheProviderSetTheSettings)
{
    // With no values auditing is on and the two access audits are off. Only numeric values count,
    // and they are reduced to 0 or 1: 5 gives 1, while the text "0" leaves auditing on.
    const PolicyCase cases[] = {
        {"no values", {}, {}, 1, 0, 0},
        {"auditing off", {{"AuditingEnabled", 0}}, {}, 0, 0, 0},
        {"names without case", {{"auditingenabled", 0}, {"AUDITACCESSGRANTED", 1}}, {}, 0, 1, 0},
        {"any non-zero is true", {{"AuditAccessDenied", 5}}, {}, 1, 0, 1},
        {"a text leaves the setting", {}, {{"AuditingEnabled", "0"}}, 1, 0, 0},
        {"other names are ignored", {{"AuditSomethingElse", 0}}, {}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        Key key = auditPolicies();
        // All cases use the same machine root, so the values of the previous case are removed
        // first; otherwise AuditingEnabled 0 would carry over to later rows.
        key.deleteTree("");
        for (const auto& [name, value] : c.dwords)
            key.setDword(name, value);
        for (const auto& [name, value] : c.texts)
            key.setString(name, std::string_view(value));
        // Declared before policies and so destroyed after it, since policies is given a pointer to
        // this target.
        RecordingTarget log;
        CObDSystemPolicies policies;
        policies.Initialise(kLocation, u"directory", &log);
        EXPECT_EQ(policies.EnsurePoliciesLoaded(), S_OK) << c.what;
        EXPECT_EQ(policies.AuditingEnabled(), c.enabled) << c.what;
        EXPECT_EQ(policies.AuditAccessGranted(), c.granted) << c.what;
        EXPECT_EQ(policies.AuditAccessDenied(), c.denied) << c.what;
        EXPECT_EQ(log.last, c.enabled != 0) << c.what;
    }
}

// If the policies cannot be read the load fails, auditing stays at its default of on, and the
// target is not called at all.
TEST_F(Policies, UnavailableProviderKeepsAuditingOn)
{
    RecordingTarget log;
    CObDSystemPolicies policies;
    policies.Initialise(kLocation, u"directory", &log);
    EXPECT_EQ(policies.EnsurePoliciesLoaded(), E_FAIL);
    EXPECT_EQ(policies.AuditingEnabled(), 1u);
    EXPECT_FALSE(log.calls.wait(std::chrono::milliseconds(0)));
}

// The stored value would switch auditing off, so the 1 below shows that it was not read without a
// location.
TEST_F(Policies, NotInitialisedLoadsNothing)
{
    auditPolicies().setDword("AuditingEnabled", 0);
    CObDSystemPolicies policies;
    EXPECT_EQ(policies.EnsurePoliciesLoaded(), E_UNEXPECTED);
    EXPECT_EQ(policies.AuditingEnabled(), 1u);
}

TEST_F(Policies, AChangeNotificationDrivesTheLog)
{
    Key key = auditPolicies();
    key.setDword("AuditingEnabled", 0);
    RecordingTarget log;
    CObDSystemPolicies policies;
    policies.Initialise(kLocation, u"directory", &log);
    ASSERT_EQ(policies.AuditingEnabled(), 0u);
    // Uses up the signal of the first load, so that the waits below are for the change.
    ASSERT_TRUE(log.calls.wait(std::chrono::seconds(0)));
    key.setDword("AuditingEnabled", 1);
    // Tests the recorded value and not the number of signals, because a notification may arrive
    // before the new value is seen. Each wait is limited to ten seconds, so a missing notification
    // fails the test instead of hanging it.
    while (!log.last)
        ASSERT_TRUE(log.calls.wait(std::chrono::seconds(10)));
    EXPECT_EQ(policies.AuditingEnabled(), 1u);
}

// Reports every location as audited and notes the question. Each call adds two entries, the
// location and then the user.
class FixedDirectory : public AuditDirectory {
public:
    std::optional<std::u16string> AuditedLocationText(std::u16string_view location,
                                                      std::u16string_view userName) override
    {
        asked.emplace_back(location);
        asked.emplace_back(userName);
        return std::u16string(u"directory");
    }
    std::vector<std::u16string> asked;
};

class LogAudit : public Policies {
protected:
    LogAudit() { log_->Init(Bstr(kLocation).get(), Bstr(u"provider").get()); }

    // Only the result matters to these tests; the item is released on return. Without a location
    // the audit check uses the one given to Init.
    HRESULT build(LONG severity, std::u16string_view location = {})
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        Bstr user(u"operator"), where(location);
        return log_->BuildItemEx(nullptr, user.get(), static_cast<QVXDiagSeverity>(severity),
                                 static_cast<QVXDiagAudience>(1), 0, Variant(u"text"), nullptr, where.get(), nullptr,
                                 item.put());
    }

    ComPtr<CQVXDiagnosticLog> log_ = kv::com::make<CQVXDiagnosticLog>();
};

TEST_F(LogAudit, TheFirstAuditItemOfAnAuditedLocationReadsThePolicies)
{
    auditPolicies().setDword("AuditingEnabled", 0);
    auto directory = std::make_shared<FixedDirectory>();
    log_->SetAuditDirectory(directory);
    // Severity 4 has no Audit bit, so the policies are not needed and the directory is not asked.
    // Severity 8 is the Audit bit.
    ASSERT_EQ(build(4), S_OK);
    EXPECT_TRUE(directory->asked.empty());  // not an Audit item
    ASSERT_EQ(build(8), S_OK);
    EXPECT_EQ(directory->asked, (std::vector<std::u16string>{std::u16string(kLocation), u"operator"}));
    // The build above succeeded although auditing turned out to be off: reading the policies
    // changes the state of the log, not the result of the build.
    EXPECT_FALSE(log_->AuditingEnabled());
    ASSERT_EQ(build(8), S_OK);
    // Still the two entries of the first question, so the second audit item did not ask again.
    EXPECT_EQ(directory->asked.size(), 2u);  // once per Init
    // Init drops what was learned for the old location. Auditing is on again until an audit item
    // causes the policies to be read once more.
    log_->Init(Bstr(kLocation).get(), nullptr);
    EXPECT_TRUE(log_->AuditingEnabled());
}

TEST_F(LogAudit, WithoutADirectoryOrAClassIdAuditingStaysOn)
{
    // The stored value says off throughout this test, so auditing that stays on proves that the
    // policies were not applied.
    auditPolicies().setDword("AuditingEnabled", 0);
    ASSERT_EQ(build(8), S_OK);
    EXPECT_TRUE(log_->AuditingEnabled());

    auto directory = std::make_shared<FixedDirectory>();
    log_->SetAuditDirectory(directory);
    // Now there is a directory, but the location cannot be read as a class id, so it is not asked.
    log_->Init(Bstr(u"not a class id").get(), nullptr);
    ASSERT_EQ(build(8), S_OK);
    EXPECT_TRUE(directory->asked.empty());
    EXPECT_TRUE(log_->AuditingEnabled());
}

}  // namespace
}  // namespace kv::diagnostics::testing
