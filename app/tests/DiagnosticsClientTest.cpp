/*
 * Checks which audit records a diagnostics client sends, by reading back what a fake log manager
 * wrote. A test registers the fake as an in-process COM server in the registry of a temporary
 * machine root, gets the client, logs messages, and compares the lines of fake-logmgr.txt with
 * expected cycles. The registration has to precede the first GetDiagnosticsClient call, and
 * TearDown releases the client so that the next test starts with its own.
 */
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "app/DiagnosticsClient.h"
#include "platform/com/Guid.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace kv::registry;

class DiagnosticsClientTest : public ::testing::Test {
protected:
    void registerFake()
    {
        Key key;
        ASSERT_EQ(Key::create(Hive::ClassesRoot,
                              "CLSID\\" + kv::com::toRegistryForm(CLSID_QVXDiagnosticLogMgr) + "\\InprocServer32", key),
                  ERROR_SUCCESS);
        key.setString("", (kv::testing::buildBinFolder() / "FakeQVXDiagnostics.so").string());
    }
    // A file that does not exist yields an empty list, which is how a test sees that nothing was
    // sent.
    std::vector<std::string> calls() const
    {
        std::ifstream in(root.path() / "fake-logmgr.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The run of blanks is a parameter because the failure message goes out with 41 of them where
    // the other messages have 39.
    static std::string schema(size_t blanks)
    {
        const std::string b(blanks, ' ');
        return "<Schema" + b + "xmlns=\"urn:schemas-microsoft-com:xml-data\"" + b +
               "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"" + b + "xmlns:xt=\"urn:schema- extensions\">" + b +
               "<QVXDiagnosticExtension>" + b + "<element name = \"Resource\" content=\"textOnly\" dt:type = \"BSTR\">" +
               b + "</QVXDiagnosticExtension>" + b + "</Schema> ";
    }
    // One message makes five lines in this order: create, schema, build, parameter, log. The
    // message text stands in the third.
    static std::vector<std::string> cycle(const std::string& message, size_t blanks = 39)
    {
        return {"CreateQVXDiagnosticLog||Kelvane Application", "ExtendItemSchema|" + schema(blanks),
                "BuildItemEx|8|1|0|" + message + "|defaults", "PutParam|Resource|Kelvane", "LogThisItem|item"};
    }

    void TearDown() override { kv::app::DiagnosticsClient::Release(); }

    kv::testing::TempMachineRoot root;
};

// Eight calls make six cycles: the second 0 in a row adds nothing, nor does the 3, while a 0 after
// the closing 1 starts a new update and sends the started text again.
TEST_F(DiagnosticsClientTest, EachMessageIsOneCompleteAuditCycle)
{
    registerFake();
    auto* client = kv::app::GetDiagnosticsClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(kv::app::GetDiagnosticsClient(), client);
    client->LogLaunched();
    client->LogMessage("TEST-1", "1.1", "2.1", "Conduvo API!DRV1 1", 0);
    client->LogMessage("TEST-1", "1.1", "2.1", "Conduvo API!DRV1 1", 0);
    client->LogMessage("TEST-1", "1.1", "2.1", "Conduvo API!DRV1 1", 1);
    client->LogMessage("TEST-1", "1.1", "2.1", "Conduvo API!DRV1 1", 0);
    client->LogMessage("TEST-1", "1.1", "2.1", "Conduvo API!DRV1 1", 2);
    client->LogMessage("TEST-1", "1.1", "2.1", "Conduvo API!DRV1 1", 3);
    client->LogEnded();

    std::vector<std::string> expected;
    auto add = [&](const std::vector<std::string>& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
    const std::string started = "The device TEST-1 is being updated from version 1.1 to 2.1 and the path to the "
                                "device being flashed is : Conduvo API!DRV1 1";
    add(cycle("Kelvane Application Launched"));
    add(cycle(started));
    add(cycle("The device TEST-1 is SUCCESSFULLY updated from version 1.1 to 2.1 and the path to the device being "
              "flashed is : Conduvo API!DRV1 1"));
    add(cycle(started));
    add(cycle("The update process of the device TEST-1 from version 1.1 to 2.1 FAILED and the path to the device "
              "being flashed is : Conduvo API!DRV1 1",
              41));
    add(cycle("Kelvane Application Ended"));
    EXPECT_EQ(calls(), expected);
}

TEST_F(DiagnosticsClientTest, AFailureBeforeAnyProgressSendsOnlyTheFailure)
{
    registerFake();
    kv::app::GetDiagnosticsClient()->LogMessage("A", "", "", "P", 2);
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 5u);
    // Index 2 is the BuildItemEx line, the one that carries the message.
    EXPECT_NE(lines[2].find("FAILED"), std::string::npos);
}

// A client is handed out even with no class registered, and its calls do nothing that leaves a
// trace.
TEST_F(DiagnosticsClientTest, WithoutARegisteredCoreMessagesAreDropped)
{
    auto* client = kv::app::GetDiagnosticsClient();
    client->LogLaunched();
    client->LogMessage("A", "1.1", "2.1", "P", 0);
    EXPECT_TRUE(calls().empty());
}

}  // namespace
