// One adaptor's settings: read from the adaptor object and its key, and saved back: the
// routing through the object, AllowCE into the key, audited only once written.
#include "Diagnostics/config/AdaptorSettings.h"
#include "Diagnostics/config/tests/FakeAdaptor.h"
#include "Diagnostics/config/tests/RecordingLog.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::config {
namespace {

using testing::adaptorKey;
using testing::fakeAdaptor;
using testing::RecordingLog;

// The capital hex digits matter, because the first test sets this text against the same id in
// small letters.
constexpr std::u16string_view kClsid = u"{6F2B8D14-3C57-4A9E-B1D0-7E4C2A9F5B38}";

class AdaptorSettingsTest : public ::testing::Test {
protected:
    // As a fixture member it is set up anew for each test, which the test for a missing key relies
    // on.
    kv::testing::TempMachineRoot root_;
};

TEST_F(AdaptorSettingsTest, LoadsFromTheObjectAndTheKeyWhoseClassMatchesExactly)
{
    // Keys enumerate sorted: "A other case" is met first but its text differs in case.
    adaptorKey("A other case", u"{6f2b8d14-3c57-4a9e-b1d0-7e4c2a9f5b38}", 0);
    // The one key of the three that holds 1. An allowCE of 1 below therefore shows that neither
    // the key differing in case nor the second match was used.
    adaptorKey("B native", kClsid, 1);
    adaptorKey("C second match", kClsid, 0);
    auto fake = fakeAdaptor(u"ZMT-1 Log", std::u16string(kClsid), {0, 2, 3, 12});
    AdaptorSettings s;
    ASSERT_EQ(s.load(fake.get()), S_OK);
    EXPECT_EQ(s.name, u"ZMT-1 Log");
    EXPECT_EQ(s.clsidText, kClsid);
    // 14 is 2 + 4 + 8, so audience 1 is not supported, yet routed still has four entries with 0 in
    // its place.
    EXPECT_EQ(s.supportedAudiences, 14u);
    EXPECT_EQ(s.routed, (std::array<std::uint32_t, 4>{0, 2, 3, 12}));
    EXPECT_EQ(s.allowCE, 1u);
}

TEST_F(AdaptorSettingsTest, AllowCeIsZeroWithoutKeyOrValue)
{
    auto fake = fakeAdaptor(u"SIM-1 Log", std::u16string(kClsid));
    AdaptorSettings s;
    // A value load() would not produce here, so the 0 expected below must come from load() and not
    // from the initial state.
    s.allowCE = 7;
    ASSERT_EQ(s.load(fake.get()), S_OK);
    EXPECT_EQ(s.allowCE, 0u);
    // Now the key exists but has no AllowCE value, which must give the same 0 as no key.
    adaptorKey("Native", kClsid);
    s.allowCE = 7;
    ASSERT_EQ(s.load(fake.get()), S_OK);
    EXPECT_EQ(s.allowCE, 0u);
}

struct SaveCase {
    // Also becomes the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    bool key;
    // Empty means the key is made without the value. It has no effect when key is false.
    std::optional<std::uint32_t> stored;
    std::uint32_t allowCe;
    // What the fake adaptor returns when its routing is set.
    HRESULT setResult;
    bool ok;
    // Empty when no value can be read afterwards, be it for want of the key or of the value.
    std::optional<std::uint32_t> storedAfter;
    std::vector<std::u16string> audits;
    std::size_t reports;
};

// GoogleTest finds this by its name and signature and prints the case's label in failure messages
// instead of raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.what;
}

class AdaptorSave : public AdaptorSettingsTest, public ::testing::WithParamInterface<SaveCase> {};

const std::u16string kAllowedAudit = u"Diagnostics configuration changed: messages from CE devices are allowed for the "
                                     u"adaptor ZMT-1 Log; it now receives them.";
const std::u16string kRefusedAudit =
    u"Diagnostics configuration changed: messages from CE devices are not allowed for the adaptor ZMT-1 Log; it no "
    u"longer receives them.";

// Each case changes the routing and asks for allowCe, then checks the object, the key and the log
// separately, because one of them may fail while the others succeed.
TEST_P(AdaptorSave, WritesAllowCeWhenItDiffersAndAuditsOnlyWhatWasWritten)
{
    const SaveCase& c = GetParam();
    if (c.key)
        adaptorKey("Native", kClsid, c.stored);
    auto fake = fakeAdaptor(u"ZMT-1 Log", std::u16string(kClsid), {0, 1, 2, 3});
    fake->setResult = c.setResult;
    AdaptorSettings s;
    ASSERT_EQ(s.load(fake.get()), S_OK);
    s.allowCE = c.allowCe;
    // Differs from the loaded {0, 1, 2, 3}, so the calls recorded by the fake must carry the
    // edited masks: audience 2 gets 3, audience 4 gets 2 and audience 8 gets 1.
    s.routed = {0, 3, 2, 1};
    RecordingLog log;
    EXPECT_EQ(SUCCEEDED(s.save(log)), c.ok);
    // The routing goes to the object for every audience, in order.
    EXPECT_EQ(fake->sets, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}, {2, 3}, {4, 2}, {8, 1}}));
    // Read back from the key rather than from s, since s.allowCE holds the wanted value even when
    // nothing was written.
    std::optional<std::uint32_t> storedAfter;
    kv::registry::Key key;
    if (openAdaptorKey(kClsid, key) == 0) {
        std::uint32_t v = 0;
        if (key.getDword("AllowCE", v) == 0)
            storedAfter = v;
    }
    EXPECT_EQ(storedAfter, c.storedAfter);
    EXPECT_EQ(log.audits, c.audits);
    EXPECT_EQ(log.reports.size(), c.reports)
        << (log.reports.empty() ? "" : std::string(log.reports[0].begin(), log.reports[0].end()));
}

// MissingValueIsWritten loads 0 and asks for 0, yet expects a write and an audit, so a missing
// value must count as different from a stored 0. RoutingRefusedIsReported shows that a refused
// routing does not hold back AllowCE: the value is written and audited, while save() still fails
// with a single report.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptorSave,
    ::testing::Values(SaveCase{"Unchanged", true, 1, 1, S_OK, true, 1, {}, 0},
                      SaveCase{"Allowed", true, 0, 1, S_OK, true, 1, {kAllowedAudit}, 0},
                      SaveCase{"Refused", true, 1, 0, S_OK, true, 0, {kRefusedAudit}, 0},
                      SaveCase{"MissingValueIsWritten", true, std::nullopt, 0, S_OK, true, 0, {kRefusedAudit}, 0},
                      SaveCase{"NoKeyIsReportedNotAudited", false, std::nullopt, 1, S_OK, false, std::nullopt, {}, 1},
                      SaveCase{"RoutingRefusedIsReported", true, 0, 1, E_INVALIDARG, false, 1, {kAllowedAudit}, 1}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kv::diagnostics::config
