/*
 * Checks how manual and automatic events behave when polled, when threads block on them, and when
 * several are waited on through waitAny and waitAll. A zero timeout turns a wait into a poll,
 * which shows the state and, on an automatic event, also uses it up. Threaded cases wait up to
 * kSafety, which only bounds a failing run. Where waiters count their results in atomics, clearing
 * the thread vector joins them before the counts are read.
 */
#include "platform/threads/Event.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kv::threads {
namespace {

using namespace std::chrono_literals;
constexpr auto kSafety = 10s;

enum class Action { None, Set, Reset, SetTwice };

struct EventCase {
    Event::Reset kind;
    bool initiallySet;
    Action action;
    // Two polls in a row: the second shows whether the first used the event up.
    bool firstWait;
    bool secondWait;
};

TEST(Event, ManualStaysSetAutoReleasesOnce)
{
    using R = Event::Reset;
    const EventCase cases[] = {
        {R::Manual, false, Action::None, false, false},
        {R::Manual, true, Action::None, true, true},
        {R::Manual, false, Action::Set, true, true},
        {R::Manual, true, Action::Reset, false, false},
        {R::Auto, false, Action::None, false, false},
        {R::Auto, true, Action::None, true, false},
        {R::Auto, false, Action::Set, true, false},
        {R::Auto, false, Action::SetTwice, true, false},
        {R::Auto, true, Action::Reset, false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        Event e(c.kind, c.initiallySet);
        if (c.action == Action::Set || c.action == Action::SetTwice)
            e.set();
        // Sets do not add up: after two of them an automatic event still releases one wait, so
        // this row expects true, then false.
        if (c.action == Action::SetTwice)
            e.set();
        if (c.action == Action::Reset)
            e.reset();
        EXPECT_EQ(e.wait(0ms), c.firstWait) << "row " << i;
        EXPECT_EQ(e.wait(0ms), c.secondWait) << "row " << i;
    }
}

TEST(Event, ManualSetReleasesEveryBlockedWaiter)
{
    Event e(Event::Reset::Manual);
    std::atomic<int> released{0};
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { released += e.wait(kSafety) ? 1 : 0; });
    // The waiters need not be blocked yet: a manual event stays set, so a thread that starts late
    // passes too.
    e.set();
    waiters.clear();
    EXPECT_EQ(released, 4);
}

TEST(Event, AutoSetReleasesExactlyOneOfSeveralWaiters)
{
    Event item(Event::Reset::Auto);
    Event stop(Event::Reset::Manual);
    std::array<Event*, 2> both{&item, &stop};
    std::atomic<int> gotItem{0}, gotStop{0};
    Event firstBack(Event::Reset::Auto);

    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            const auto index = waitAny(both, kSafety);
            if (index == 0u)
                ++gotItem;
            else if (index == 1u)
                ++gotStop;
            firstBack.set();
        });
    item.set();
    // While stop is unset, only item can bring a waiter back, so this shows that its single set
    // released one. The other two then leave through stop, giving 1 and 2.
    ASSERT_TRUE(firstBack.wait(kSafety));
    stop.set();
    waiters.clear();
    EXPECT_EQ(gotItem, 1);
    EXPECT_EQ(gotStop, 2);
    EXPECT_FALSE(item.wait(0ms));
}

TEST(WaitAny, GivesTheLowestSetIndexAndConsumesOnlyThatEvent)
{
    Event manualOff(Event::Reset::Manual), autoOn(Event::Reset::Auto, true), manualOn(Event::Reset::Manual, true);
    std::array<Event*, 3> events{&manualOff, &autoOn, &manualOn};

    EXPECT_EQ(waitAny(events, 0ms), 1u);
    // The previous call took index 1 and so cleared the automatic event. Index 2 is manual and is
    // found again until it is reset.
    EXPECT_EQ(waitAny(events, 0ms), 2u);
    EXPECT_EQ(waitAny(events, 0ms), 2u);
    manualOn.reset();
    EXPECT_EQ(waitAny(events, 0ms), std::nullopt);
}

TEST(WaitAny, WakesForAnEventSetByAnotherThread)
{
    Event a(Event::Reset::Auto), b(Event::Reset::Auto);
    std::array<Event*, 2> events{&a, &b};
    std::jthread setter([&] { b.set(); });
    EXPECT_EQ(waitAny(events, kSafety), 1u);
}

TEST(WaitAny, TimesOutNoEarlierThanAskedAndFailsForNoEvents)
{
    Event a(Event::Reset::Manual);
    std::array<Event*, 1> events{&a};
    const auto start = Clock::now();
    EXPECT_EQ(waitAny(events, 30ms), std::nullopt);
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_EQ(waitAny({}, 0ms), std::nullopt);
    // An empty list fails here too, instead of counting as "all set".
    EXPECT_FALSE(waitAll({}, 0ms));
}

TEST(WaitAll, ConsumesNothingUntilAllAreSet)
{
    Event autoOn(Event::Reset::Auto, true), manual(Event::Reset::Manual);
    std::array<Event*, 2> events{&autoOn, &manual};

    EXPECT_FALSE(waitAll(events, 0ms));
    EXPECT_TRUE(autoOn.wait(0ms)) << "a failed waitAll must leave the auto event set";
    // The poll above used the event up, so it is set again for the successful case.
    autoOn.set();

    std::jthread setter([&] { manual.set(); });
    EXPECT_TRUE(waitAll(events, kSafety));
    // Success consumes the automatic event but leaves the manual one set.
    EXPECT_FALSE(autoOn.wait(0ms));
    EXPECT_TRUE(manual.wait(0ms));
}

}  // namespace
}  // namespace kv::threads
