/*
 * Checks the scenario parser by feeding it text and looking only at what comes back. Each parse
 * takes an error string that is filled when the text is refused. A parsed scenario is then asked
 * through answerFor for the answer to an entry point and a call number. The tests cover which
 * section answers a call, how values and steps are stored, which faults are refused, and that
 * quote writes text the parser reads back unchanged.
 */
#include "drivers/testdriver/Scenario.h"

#include <gtest/gtest.h>

namespace kv::testdriver {
namespace {

// Two rules decide the section: one numbered for the call beats the plain one, and an _MT name
// with no section of its own uses the name without _MT.
TEST(ScenarioTest, NumberedSectionWinsAndInstanceFormsFallBackToPlain)
{
    std::string error;
    auto s = Scenario::parse("[NVS_Transfer]\nresult 0\n[NVS_Transfer#3]\nresult 3\n"
                             "[NVS_Reset_MT]\nresult 6\n[NVS_Reset]\nresult 4\n",
                             error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->answerFor("NVS_Transfer", 2).result, 0u);
    EXPECT_EQ(s->answerFor("NVS_Transfer", 3).result, 3u);
    // No NVS_Transfer_MT section exists, so call 3 falls through to NVS_Transfer#3. NVS_Reset_MT
    // below has its own section and keeps its 6 instead of taking the 4 of NVS_Reset.
    EXPECT_EQ(s->answerFor("NVS_Transfer_MT", 3).result, 3u);
    EXPECT_EQ(s->answerFor("NVS_Reset_MT", 1).result, 6u);
    EXPECT_EQ(s->answerFor("NVS_Reset", 1).result, 4u);
    // An entry point without a section still gets an answer object, but its result tests false.
    EXPECT_FALSE(s->answerFor("NVS_Identify", 1).result);
}

TEST(ScenarioTest, KeepsStepsInOrderAndValuesInTheirWidths)
{
    std::string error;
    auto s = Scenario::parse("# comment\n"
                             "[NVS_Identify, NVS_Identify_MT]\n"
                             "  event 2048 1 \"read \\\"id\\\"\\r\\n\"\n"
                             "  delay 0\n"
                             "  messagebox 0x30 7 \"Text\" \"Caption\"\n"
                             "  deviceinfo 0 u16 0x1234\n"
                             "  deviceinfo 157 hex 0A0B\n"
                             "  moreinfo 1 \"0012ABCD\"\n"
                             "  moreinfocount 60\n",
                             error);
    ASSERT_TRUE(s) << error;
    // One header lists both names, so the same body must answer for each.
    for (const char* entry : {"NVS_Identify", "NVS_Identify_MT"}) {
        const Answer& a = s->answerFor(entry, 1);
        // Only event, delay and messagebox become steps, and a delay of 0 still counts as one. The
        // assertion is fatal because the lines below index the vector.
        ASSERT_EQ(a.steps.size(), 3u);
        EXPECT_EQ(a.steps[0].kind, Step::Kind::Event);
        EXPECT_EQ(a.steps[0].text, "read \"id\"\r\n");
        EXPECT_EQ(a.steps[1].kind, Step::Kind::Delay);
        EXPECT_EQ(a.steps[2].kind, Step::Kind::MessageBox);
        EXPECT_EQ(a.steps[2].a, 0x30);
        EXPECT_EQ(a.steps[2].caption, "Caption");
        // A u16 is stored low byte first, so 0x1234 becomes 34 12, while hex bytes stay in the
        // order written.
        EXPECT_EQ(a.deviceInfo.at(0), (std::vector<std::uint8_t>{0x34, 0x12}));
        EXPECT_EQ(a.deviceInfo.at(157), (std::vector<std::uint8_t>{0x0A, 0x0B}));
        EXPECT_EQ(a.moreInfo.at(1), "0012ABCD");
        EXPECT_EQ(a.moreInfoCount, 60);
    }
}

// Each text holds one fault, and the message is compared whole, so both the wording and the line
// number are fixed. Most range cases sit one past the limit, such as 50 where 49 is the highest
// moreinfo line.
TEST(ScenarioTest, RefusesFaultsNamingTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"result 0\n", "line 1: 'result' before the first section"},
        {"[Foo]\n", "line 1: bad section name 'Foo'"},
        {"[NVS_Reset#0]\n", "line 1: bad section name 'NVS_Reset#0'"},
        {"[NVS_Reset\n", "line 1: section header without ']'"},
        {"[NVS_Reset]\nfrobnicate 1\n", "line 2: unknown keyword 'frobnicate'"},
        {"[NVS_Reset]\nresult\n", "line 2: 'result' takes 1 value(s)"},
        {"[NVS_Reset]\nresult -1\n", "line 2: '-1' is not a number from 0 to 4294967295"},
        {"[NVS_Identify]\nmoreinfo 50 \"x\"\n", "line 2: '50' is not a number from 0 to 49"},
        {"[NVS_Identify]\ndeviceinfo 159 u8 1\n", "line 2: '159' is not a number from 0 to 158"},
        {"[NVS_Identify]\ndeviceinfo 3 u8 256\n", "line 2: '256' is not a number from 0 to 255"},
        {"[NVS_Address]\naddress 1024 \"x\"\n", "line 2: '1024' is not a number from 0 to 1023"},
        {"[NVS_Address]\naddress 0 \"x\n", "line 2: bad quoted string"},
        {"[NVS_Reset]\ndelay 60001\n", "line 2: '60001' is not a number from 0 to 60000"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Scenario::parse(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ScenarioTest, QuoteEscapesWhatTheParserReads)
{
    EXPECT_EQ(quote("a\"b\\c\r\n\t\x01"), "\"a\\\"b\\\\c\\r\\n\\t\\x01\"");
    std::string error;
    // The quoted text goes back through the parser as an event, so quote and the parser must agree
    // on each escape used here, including the hex form for byte 1.
    auto s = Scenario::parse("[NVS_Reset]\nevent 0 0 " + quote("a\"b\\c\r\n\t\x01") + "\n", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->answerFor("NVS_Reset", 1).steps[0].text, "a\"b\\c\r\n\t\x01");
}

}  // namespace
}  // namespace kv::testdriver
