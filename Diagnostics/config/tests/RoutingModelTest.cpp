// The general page's boxes without widgets: what they show over one or more selected
// adaptors, how clicks cycle them, and what goes back into the adaptors' settings.
#include "Diagnostics/config/RoutingModel.h"
#include "Diagnostics/config/tests/FakeAdaptor.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::config {
namespace {

using testing::fakeAdaptor;

// One bit for each severity, so a mask of 15 routes all four and 7 all but Audit.
constexpr std::uint32_t kError = 1, kWarning = 2, kInfo = 4, kAudit = 8;

// The array has one severity mask per audience, in the order Zentrac, Dev, Eng, Op, and bit i of
// the audiences stands for entry i. The default 14 (binary 1110) thus leaves out Zentrac. allowCE
// is set after load, directly in the settings, and does not come from the fake adaptor.
AdaptorSettings settings(std::u16string name, std::array<std::uint32_t, 4> routed, std::uint32_t audiences = 14,
                         std::uint32_t severities = 15, std::uint32_t allowCe = 0)
{
    auto fake = fakeAdaptor(name, u"{00000000-0000-0000-0000-000000000001}", routed, audiences);
    fake->severities = severities;
    AdaptorSettings s;
    EXPECT_EQ(s.load(fake.get()), S_OK);
    s.allowCE = allowCe;
    return s;
}

// Returns the values in the order of the ids given, so a whole group of boxes can be compared at
// once.
std::vector<int> values(const RoutingModel& model, std::initializer_list<int> ids)
{
    std::vector<int> out;
    for (int id : ids)
        out.push_back(model.box(id).value);
    return out;
}

TEST(RoutingModel, ShowsOneAdaptorsRoutingBoxByBox)
{
    // Error and Info for Eng, Audit for Op, Warning for Dev.
    std::vector<AdaptorSettings> list{settings(u"A", {0, kWarning, kError | kInfo, kAudit})};
    RoutingModel model(&list, false);
    model.select({0});
    // Together the two lists name the twelve boxes outside the Zentrac column: four set by the
    // masks above, eight clear.
    EXPECT_EQ(values(model, {239, 244, 248, 242}), (std::vector<int>{kSet, kSet, kSet, kSet}));
    EXPECT_EQ(values(model, {246, 249, 237, 238, 247, 240, 251, 250}), std::vector<int>(8, kClear));
    for (int id : {239, 244, 248, 242, 246, 249, 237, 240})
        EXPECT_TRUE(model.box(id).enabled) << id;
}

// An adaptor without Zentrac (as both adaptors of the system) leaves the Zentrac column
// disabled; one without Audit the Audit row.
TEST(RoutingModel, UnsupportedAudiencesAndSeveritiesAreDisabled)
{
    // 14 lacks bit 1, the Zentrac audience; 7 lacks bit 8, the Audit severity. With both selected,
    // only box 252, Audit for Zentrac, is supported by neither.
    std::vector<AdaptorSettings> list{settings(u"NoZentrac", {}, 14, 15), settings(u"NoAudit", {}, 15, 7)};
    RoutingModel model(&list, false);
    const struct {
        std::vector<std::size_t> selection;
        std::vector<int> disabled;
    } cases[] = {
        {{0}, {241, 243, 245, 252}},
        {{1}, {252, 250, 249, 248}},
        {{0, 1}, {252}},  // each box that one of them supports stays enabled
        {{}, {241, 240, 239, 237, 243, 242, 246, 238, 245, 251, 244, 247, 252, 250, 249, 248}},
    };
    for (const auto& c : cases) {
        model.select(c.selection);
        // Goes through the whole table, so a box that is disabled without being listed fails as
        // well.
        for (const auto& box : kRoutingBoxes) {
            const bool disabled = std::find(c.disabled.begin(), c.disabled.end(), box.id) != c.disabled.end();
            EXPECT_EQ(model.box(box.id).enabled, !disabled) << "box " << box.id << " of " << c.selection.size();
        }
    }
}

TEST(RoutingModel, ClicksToggleOrCycleAsTheBoxCameOut)
{
    // Box 239 is Error for Eng, the third entry: set in A and clear in B, hence mixed when both
    // are selected.
    std::vector<AdaptorSettings> list{settings(u"A", {0, 0, kError, 0}), settings(u"B", {0, 0, 0, 0})};
    RoutingModel model(&list, false);
    // A box that came out set or clear has two states. One that came out mixed has three, in the
    // order clear, set, mixed, so its fourth click gives clear again.
    const struct {
        std::vector<std::size_t> selection;
        int first;
        std::vector<int> afterClicks;
    } cases[] = {
        {{0}, kSet, {kClear, kSet, kClear}},
        {{1}, kClear, {kSet, kClear, kSet}},
        {{0, 1}, kMixed, {kClear, kSet, kMixed, kClear}},
    };
    for (const auto& c : cases) {
        // Selecting also stores the boxes of the previous selection, so a case that left box 239
        // changed would alter the values the next one starts from.
        model.select(c.selection);
        SCOPED_TRACE(c.selection.size());
        ASSERT_EQ(model.box(239).value, c.first);
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.afterClicks.size(); ++i) {
            model.click(239);
            seen.push_back(model.box(239).value);
        }
        EXPECT_EQ(seen, c.afterClicks);
        // Back to where it came out, so the next case starts from the adaptors' own values.
        while (model.box(239).value != c.first)
            model.click(239);
    }
}

TEST(RoutingModel, AMixedBoxKeepsEachAdaptorsValue)
{
    std::vector<AdaptorSettings> list{settings(u"A", {0, kInfo, kError | kWarning, 0}),
                                      settings(u"B", {0, 0, kWarning, kAudit})};
    RoutingModel model(&list, false);
    model.select({0, 1});
    ASSERT_EQ(model.box(239).value, kMixed);
    model.click(239);  // clear
    model.click(239);  // set
    model.click(239);  // mixed again
    // Only B routes Audit to Op, so the one click to clear takes it from B and leaves A as it was.
    model.click(248);  // Audit/Op came out mixed: to clear
    // Writes the boxes into the selected adaptors without a change of selection. Box 239 is mixed
    // again, so A keeps Error and B stays without it.
    model.readCheckBoxes();
    EXPECT_EQ(list[0].routed, (std::array<std::uint32_t, 4>{0, kInfo, kError | kWarning, 0}));
    EXPECT_EQ(list[1].routed, (std::array<std::uint32_t, 4>{0, 0, kWarning, 0}));
}

TEST(RoutingModel, TheValuesGoIntoThePreviousSelectionWhenItChanges)
{
    std::vector<AdaptorSettings> list{settings(u"A", {}), settings(u"B", {})};
    RoutingModel model(&list, false);
    model.select({0});
    model.click(239);
    model.click(247);
    // First stores the two clicks in A, Error for Eng and Info for Op, then loads B's own values.
    // B must not inherit A's boxes.
    model.select({1});
    EXPECT_EQ(list[0].routed, (std::array<std::uint32_t, 4>{0, 0, kError, kInfo}));
    EXPECT_EQ(list[1].routed, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(model.box(239).value, kClear);
}

TEST(RoutingModel, SeveritiesAreKeptToWhatTheAdaptorSupports)
{
    AdaptorSettings a = settings(u"A", {}, 6, 5);
    // Audiences 6 allow only entries 1 and 2, severities 5 only Error and Info. Entries 0 and 3
    // become 0 whatever they ask for; entry 1 asks for 11 and keeps 11 & 5 = 1, entry 2 asks for
    // 15 and keeps 5.
    a.setSeverities({kError, kError | kWarning | kAudit, 15, kInfo});
    EXPECT_EQ(a.routed, (std::array<std::uint32_t, 4>{0, kError, kError | kInfo, 0}));
}

TEST(RoutingModel, TheCeBoxShowsOnlyWhenTheReceiverIsInstalled)
{
    std::vector<AdaptorSettings> list{settings(u"A", {}, 14, 15, 1), settings(u"B", {}, 14, 15, 0),
                                      settings(u"C", {}, 14, 15, 1)};
    // The second argument says whether the receiver is installed. A's own allowCE of 1 does not
    // enable the box without it.
    RoutingModel notInstalled(&list, false);
    notInstalled.select({0});
    EXPECT_FALSE(notInstalled.box(kAllowCeBox).enabled);

    RoutingModel model(&list, true);
    const struct {
        std::vector<std::size_t> selection;
        int shown;
        std::vector<int> afterClicks;
    } cases[] = {
        {{0, 2}, kSet, {kClear, kSet}},
        {{1}, kClear, {kSet, kClear}},
        {{0, 1}, kMixed, {kClear, kSet, kMixed}},
    };
    // Each case stores its result, so the next one sees it. The click counts are chosen so that
    // every case ends on the value it began with.
    for (const auto& c : cases) {
        model.select(c.selection);
        EXPECT_TRUE(model.box(kAllowCeBox).enabled);
        EXPECT_EQ(model.box(kAllowCeBox).value, c.shown);
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.afterClicks.size(); ++i) {
            model.click(kAllowCeBox);
            seen.push_back(model.box(kAllowCeBox).value);
        }
        EXPECT_EQ(seen, c.afterClicks);
        model.readCheckBoxes();
        // Empties the selection, so the next select has no adaptor to store boxes into.
        model.select({});
    }
    // The last case ended mixed: each kept its own.
    EXPECT_EQ(list[0].allowCE, 1u);
    EXPECT_EQ(list[1].allowCE, 0u);
    // The first case ended set again, the second clear again.
    EXPECT_EQ(list[2].allowCE, 1u);
}

}  // namespace
}  // namespace kv::diagnostics::config
