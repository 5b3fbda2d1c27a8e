// The main of every test program. Before anything of a case runs (its fixture's
// constructor included) the case gets its own CaseSandbox, removed after the fixture is
// gone; what runs outside cases (suite set-up, work at exit) shares one for the process.
// So no test reads or writes the user's data, whether it runs one case per process under
// CTest or whole and shuffled.
#include "platform/testing/CaseSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

class SandboxPerCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { sandbox_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { sandbox_.reset(); }

    std::optional<kv::testing::CaseSandbox> sandbox_;
};

}  // namespace

int main(int argc, char** argv)
{
    kv::testing::CaseSandbox process(kv::testing::CaseSandbox::AtEnd::KeepVariables);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxPerCase);
    return RUN_ALL_TESTS();
}
