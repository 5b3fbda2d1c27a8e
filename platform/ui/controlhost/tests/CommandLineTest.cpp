// controlhost's command line: what it refuses, and with which exit code.
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Runs the built controlhost program through the shell once per row and compares its exit code and
// printed text with what the row expects. A row's args are pasted unquoted into the command, so
// the shell splits them into separate arguments.
struct Refusal {
    const char* name;
    const char* args;
    int code;
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing row as its arguments
// instead of raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.args; }

class ControlHostCommandLine : public ::testing::TestWithParam<Refusal> {};

TEST_P(ControlHostCommandLine, Refuses)
{
    kv::testing::TempMachineRoot root;
    const std::filesystem::path out = root.path() / "out.txt";
    // The order of redirections matters: stdout goes to the file first, then stderr joins it, so
    // usage and error text both land in out.txt.
    const std::string command = "QT_QPA_PLATFORM=offscreen " + (kv::testing::buildBinFolder() / "controlhost").string() +
                                " " + GetParam().args + " >" + out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    // std::system returns a wait status, not an exit code; WEXITSTATUS means something only after
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(status)) << text.str();
    EXPECT_EQ(WEXITSTATUS(status), GetParam().code) << text.str();
    EXPECT_NE(text.str().find(GetParam().says), std::string::npos) << text.str();
}

// A well-formed line whose control cannot be created gives 1; a malformed line gives 2, even
// though its ProgID is unknown too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlHostCommandLine,
    ::testing::Values(Refusal{"UnknownProgId", "No.Such.Control", 1, "cannot create No.Such.Control"},
                      Refusal{"ScreenshotWithoutExitEvent", "No.Such.Control --screenshot shot.png", 2, "usage:"},
                      Refusal{"ExitEventNotANumber", "No.Such.Control --exit-on soon", 2, "usage:"},
                      Refusal{"UnknownOption", "No.Such.Control --run", 2, "usage:"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
