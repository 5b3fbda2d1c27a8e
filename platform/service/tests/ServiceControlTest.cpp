// The service layer against a small service program, in a fresh machine root.
#include "platform/service/ServiceControl.h"

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

namespace kv::service {
namespace {

using namespace std::chrono_literals;

// Each test gets its own root_, because gtest builds a new fixture object per test. That is why
// the tests can all use the name "probe" without meeting one another's entry.
class Service : public ::testing::Test {
protected:
    // A failed ASSERT_EQ here leaves only this helper, so the calling test still goes on. A second
    // call under the same name must succeed too: one test uses that to change the program.
    void create(std::string_view mode)
    {
        // The probe wants exactly two arguments after its path and ends with 2 otherwise. The
        // first is the name under which it reports its status, so it must equal the service's
        // name.
        ASSERT_EQ(createService("probe", kv::testing::buildBinFolder() / "service_probe", {"probe", std::string(mode)}),
                  ERROR_SUCCESS);
    }

    // EXPECT_EQ, not ASSERT_EQ, since the latter cannot be used in a function that returns a
    // value.
    State query()
    {
        State state{};
        EXPECT_EQ(queryService("probe", state), ERROR_SUCCESS);
        return state;
    }

    // Reads the id from the service's registry key rather than through the service layer. Callers
    // check that it is above 0 before they use it.
    pid_t processId()
    {
        kv::registry::Key key;
        std::uint32_t pid = 0;
        kv::registry::Key::open(kv::registry::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\probe", key);
        key.getDword("ProcessId", pid);
        return static_cast<pid_t>(pid);
    }

    // Not ended: neither reaped nor a zombie.
    static bool runs(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // The program name stands in parentheses and may itself hold spaces or brackets, so the
        // last ')' marks its end. In "123 (service_probe) S 1" the state is the 'S' two characters
        // after it. No line means that the process is gone.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            return false;
        const char state = line[line.rfind(')') + 2];
        return state != 'Z' && state != 'X';
    }

    kv::testing::TempMachineRoot root_;
};

TEST_F(Service, UnknownAndMalformedNames)
{
    State state{};
    // The calls run while the table is being filled, from top to bottom; the loop below only
    // compares their results.
    const struct {
        const char* what;
        long result;
        long expected;
    } cases[] = {
        {"start unknown", startService("none"), ERROR_SERVICE_DOES_NOT_EXIST},
        {"stop unknown", stopService("none"), ERROR_SERVICE_DOES_NOT_EXIST},
        {"query unknown", queryService("none", state), ERROR_SERVICE_DOES_NOT_EXIST},
        {"delete unknown", deleteService("none"), ERROR_SERVICE_DOES_NOT_EXIST},
        {"query a path", queryService("a\\b", state), ERROR_SERVICE_DOES_NOT_EXIST},
        {"create empty", createService("", "/bin/true"), kv::registry::ERROR_INVALID_PARAMETER},
        {"create a path", createService("a\\b", "/bin/true"), kv::registry::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(Service, CreateStartQueryStopDelete)
{
    create("run");
    EXPECT_EQ(query(), State::Stopped);
    EXPECT_EQ(stopService("probe"), ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_EQ(startService("probe"), ERROR_SUCCESS);
    // startService may return before the probe has reported, so the state is compared only after
    // this wait.
    EXPECT_EQ(waitWhileStartPending("probe", 10s), State::Running);
    EXPECT_EQ(query(), State::Running);
    EXPECT_EQ(startService("probe"), ERROR_SERVICE_ALREADY_RUNNING);
    // Taken before the stop, so that the check afterwards looks at the very process that was
    // serving.
    const pid_t pid = processId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(stopService("probe", 10s), ERROR_SUCCESS);
    EXPECT_FALSE(runs(pid));  // ended once stop returns
    EXPECT_EQ(query(), State::Stopped);
    EXPECT_EQ(deleteService("probe"), ERROR_SUCCESS);
    State state{};
    EXPECT_EQ(queryService("probe", state), ERROR_SERVICE_DOES_NOT_EXIST);
}

// A new service starts on demand; the type is switched and survives a change of program.
TEST_F(Service, StartTypeIsOnDemandUntilSwitched)
{
    StartType type{};
    EXPECT_EQ(queryStartType("probe", type), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(setStartType("probe", StartType::Automatic), ERROR_SERVICE_DOES_NOT_EXIST);
    create("run");
    ASSERT_EQ(queryStartType("probe", type), ERROR_SUCCESS);
    EXPECT_EQ(type, StartType::OnDemand);
    ASSERT_EQ(setStartType("probe", StartType::Automatic), ERROR_SUCCESS);
    // The same name again with another program: only the program may change, and the type read
    // next must still be Automatic.
    create("exit");
    ASSERT_EQ(queryStartType("probe", type), ERROR_SUCCESS);
    EXPECT_EQ(type, StartType::Automatic);
    EXPECT_EQ(setStartType("probe", static_cast<StartType>(4)), kv::registry::ERROR_INVALID_PARAMETER);
    ASSERT_EQ(setStartType("probe", StartType::OnDemand), ERROR_SUCCESS);
    ASSERT_EQ(queryStartType("probe", type), ERROR_SUCCESS);
    EXPECT_EQ(type, StartType::OnDemand);
}

TEST_F(Service, AProgramThatCannotBeRunIsAFailedStart)
{
    const auto missing = root_.path() / "no-such-program";
    const auto notExecutable = root_.path() / "not-executable";
    // A file made by ofstream has no execute permission, which is what makes the second case fail
    // with access denied instead of not found.
    std::ofstream(notExecutable) << "data\n";
    const struct {
        const char* what;
        std::filesystem::path program;
        long expected;
    } cases[] = {
        {"missing", missing, kv::registry::ERROR_FILE_NOT_FOUND},
        {"not executable", notExecutable, kv::registry::ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Creating succeeds even for a program that cannot run; the error comes only from the
        // start. Each round deletes the entry, so the next one begins without "broken".
        ASSERT_EQ(createService("broken", c.program), ERROR_SUCCESS);
        EXPECT_EQ(startService("broken"), c.expected);
        State state{};
        ASSERT_EQ(queryService("broken", state), ERROR_SUCCESS);
        EXPECT_EQ(state, State::Stopped);
        ASSERT_EQ(deleteService("broken"), ERROR_SUCCESS);
    }
}

TEST_F(Service, AProgramThatEndsWithoutReportingCountsAsStopped)
{
    create("exit");
    // The start itself succeeds because the program could be run. That it ended without a report
    // shows only in the wait.
    ASSERT_EQ(startService("probe"), ERROR_SUCCESS);
    EXPECT_EQ(waitWhileStartPending("probe", 10s, 20ms), State::Stopped);
    EXPECT_EQ(query(), State::Stopped);
}

TEST_F(Service, AServiceThatIgnoresTheStopIsReportedAsTimedOut)
{
    create("ignore-term");
    ASSERT_EQ(startService("probe"), ERROR_SUCCESS);
    // The probe sets SIGTERM to ignored before it reports Running. Without this wait the stop
    // could arrive earlier and end it, and no time-out would be seen.
    ASSERT_EQ(waitWhileStartPending("probe", 10s), State::Running);
    EXPECT_EQ(stopService("probe", 100ms), ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(query(), State::Running);
    const pid_t pid = processId();
    // The probe would pause for ever, so the test kills it. The check matters: kill with 0 would
    // hit the test's own process group.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace kv::service
