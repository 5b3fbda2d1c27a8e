/*
 * Drives a CUpdateEngine against a FakeControl whose answers come from the shared FakeSetup: a
 * test changes `setup`, walks the engine along its steps and compares the results. Three things
 * are checked: the return codes and getters of the engine, the calls the control recorded in
 * `setup`, and the console and log lines that reached the RecordingHost. Most of the longer tests
 * go through validate(), which loads a device, routes, prepares and identifies it, opens a script
 * and validates it in that order. State is rebuilt for each test, but runs inside one test share
 * the same engine.
 */
#include "app/UpdateEngine.h"

#include "FakeControl.h"

#include <gtest/gtest.h>

namespace {

using namespace kv::app;
using namespace kv::app::testing;

// Holds the three arguments of one logEvent call, so that a test can compare a whole log in one
// expression.
struct LogLine {
    std::uint32_t code;
    int status;
    std::string text;
    // Vectors of lines are compared through this operator, so a field added here takes part in the
    // log expectations at once.
    bool operator==(const LogLine&) const = default;
};

class RecordingHost final : public EngineHost {
public:
    void consoleError(const std::string& text) override { console.push_back(text); }
    void logEvent(std::uint32_t code, int status, const std::string& text) override
    {
        log.push_back({code, status, text});
    }
    std::vector<std::string> console;
    std::vector<LogLine> log;
};

class UpdateEngineTest : public ::testing::Test {
protected:
    // Attach also advises the engine for message boxes, which is why MessageBoxAdvise heads the
    // recorded calls and why boxes are answered before any device is loaded. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(engine.Attach(ComPtr<IDispatch>(control.get())));
        // The first string comes back through GetNewRevision, the second through
        // GetDialogNewRevision. Fields not given keep their defaults.
        setup.scripts["/cat/0001/000E/0036/fw.nvs"] = {"1.2", "1.2 (Release)"};
    }
    // The road up to a validation, with the device as `setup` describes it.
    std::int32_t validate()
    {
        // ASSERT macros need a function returning void, so the steps use EXPECT: a failed step is
        // reported and the later ones still run.
        EXPECT_EQ(engine.LoadDevice("TK_ZMT", 10), 1);
        engine.SetRoute("Conduvo API!DRV1 1 2");
        EXPECT_EQ(engine.PrepareDevice(paths), 1);
        std::uint32_t status = 0;
        // The route is read back from the engine, so SetRoute has to come first; an empty route
        // makes identification return 0.
        EXPECT_EQ(engine.IdentifyDevice(engine.GetRoute(), info, more, status), 1);
        EXPECT_EQ(engine.OpenScript("/cat/0001/000E/0036/fw.nvs", false), 1);
        return engine.ValidateScript(info, status);
    }

    // Declaration order matters: `control` is made from `setup` and `engine` from `host`, so each
    // source must stand above its user. The control works on this very object, which is why
    // changes made later in a test take effect.
    FakeSetup setup;
    ComPtr<FakeControl> control = kv::com::make<FakeControl>(setup);
    RecordingHost host;
    CUpdateEngine engine{host};
    AddressPathList paths;
    DeviceInfoList info;
    MoreInfoList more;
};

TEST_F(UpdateEngineTest, TheRoadOfOneUpdateCallsTheControlInOrder)
{
    // The callback writes into the same list as the control's calls, so the expected order also
    // proves that the run event with handle 7 comes after the call RunMT 7.
    setup.onRun = [&](int handle) { setup.record("fired " + std::to_string(handle)); };
    EXPECT_EQ(validate(), kvDeviceValidateSuccess);
    EXPECT_TRUE(engine.RunMT(7));
    // The latency of 10 is handed to LoadDevice but reaches the control only after the device is
    // loaded, and the route follows it.
    EXPECT_EQ(setup.recorded(),
              (std::vector<std::string>{"MessageBoxAdvise", "LoadDevice TK_ZMT", "NetworkLatency 10",
                                        "Route Conduvo API!DRV1 1 2", "LoadDeviceId Conduvo API!DRV1 1 2",
                                        "OpenNVSScript /cat/0001/000E/0036/fw.nvs", "Validate key", "RunMT 7",
                                        "fired 7"}));
    EXPECT_TRUE(engine.IsDriverLoaded());
    EXPECT_EQ(engine.GetDriverName(), "TK_ZMT");
    EXPECT_EQ(engine.GetCurrentRevision(), "1.1");
    EXPECT_EQ(engine.GetSerialNumber(), "SN0001");
    EXPECT_EQ(engine.GetNewRevision(), "1.2");
    EXPECT_EQ(engine.GetDialogNewRevision(), "1.2 (Release)");
    EXPECT_EQ(engine.GetScriptFileName(), "fw.nvs");
    EXPECT_EQ(engine.GetCatalogRevision(), "B");
    EXPECT_EQ(engine.GetErrorText(), "");
    EXPECT_EQ(engine.GetMessageId(), 0);
    EXPECT_EQ(engine.catalogEntry().VendorId, 0x0001);
    EXPECT_EQ(engine.catalogEntry().ProductCode, 0x0036);
    // The logged text is the error text followed by the key lines. Without an error it starts with
    // the bare line break, and the status is 1 where a failed validation logs 2.
    EXPECT_EQ(host.log, (std::vector<LogLine>{{16, 1, "\r\nVID=0x0001, PT=0x000E, PC=0x0036\r\nMaj Rev=01, Min Rev=02"}}));
    EXPECT_TRUE(host.console.empty());
}

TEST_F(UpdateEngineTest, CompatibilitiesGiveTheirErrorTextsAndMessageIds)
{
    struct Row {
        DeviceValidateConstants compatibility;
        const char* text;
        int messageId;
    };
    // The control's ErrCatalog shares the unknown-error text with the unlisted value 3. The same
    // code carries the #1020 text when the engine itself refuses a device without identity.
    const Row rows[] = {
        {kvDeviceValidateSuccess, "", 0},
        {kvDeviceValidateErrMinRevUpgrade, "ERROR #1022: Catalog directory minor revision upgrade validation error.", 134},
        {kvDeviceValidateErrMinRevDowngrade, "ERROR #1022: Catalog directory minor revision downgrade validation error.",
         134},
        {kvDeviceValidateErrMajRevUpgrade, "ERROR #1022: Catalog directory major revision upgrade validation error.", 134},
        {kvDeviceValidateErrMajRevDowngrade, "ERROR #1022: Catalog directory major revision downgrade validation error.",
         134},
        {kvDeviceValidateErrHWMinRev, "ERROR #1022: Catalog directory hardware minor revision validation error.", 134},
        {kvDeviceValidateErrHWMajRev, "ERROR #1022: Catalog directory hardware major revision validation error.", 134},
        {kvDeviceValidateErrCatalog, "Unknown error encountered in Validate", 144},
        {static_cast<DeviceValidateConstants>(3), "Unknown error encountered in Validate", 144},
    };
    setup.eventMask = kvEventValidate;  // no event line: the text stays as the table gives it
    for (const Row& row : rows) {
        setup.scripts["/cat/0001/000E/0036/fw.nvs"].compatibility = row.compatibility;
        // Each row walks the whole road again on the same engine, so the text and id of the row
        // before must be replaced, for example 134 by 144 at ErrCatalog.
        EXPECT_EQ(validate(), row.compatibility);
        EXPECT_EQ(engine.GetErrorText(), row.text) << row.compatibility;
        EXPECT_EQ(engine.GetMessageId(), row.messageId) << row.compatibility;
    }
    EXPECT_TRUE(host.log.empty());
}

TEST_F(UpdateEngineTest, AFailedValidationLogsTheErrorWithTheKeyLines)
{
    setup.scripts["/cat/0001/000E/0036/fw.nvs"].compatibility = kvDeviceValidateErrMajRevUpgrade;
    EXPECT_EQ(validate(), kvDeviceValidateErrMajRevUpgrade);
    const std::string text =
        "ERROR #1022: Catalog directory major revision upgrade validation error."
        "\r\nVID=0x0001, PT=0x000E, PC=0x0036\r\nMaj Rev=01, Min Rev=02";
    // On failure the key lines are appended to the error text as well as logged; after a success
    // GetErrorText stays empty although the key lines are logged.
    EXPECT_EQ(engine.GetErrorText(), text);
    EXPECT_EQ(host.log, (std::vector<LogLine>{{16, 2, text}}));
}

TEST_F(UpdateEngineTest, ADeviceWithoutIdentityIsNotValidated)
{
    setup.validateStatus = kStatusKey;  // no identity, no revision line
    EXPECT_EQ(validate(), kvDeviceValidateErrCatalog);
    // With no identity there is no revision line, and the text opens with a line break before the
    // error number.
    const std::string text =
        "\r\nERROR #1020: Driver reported catalog directory validation error.\r\nVID=0x0001, PT=0x000E, PC=0x0036";
    EXPECT_EQ(engine.GetErrorText(), text);
    EXPECT_EQ(engine.GetMessageId(), 144);
    EXPECT_EQ(engine.GetCatalogRevision(), "N/A");
    EXPECT_EQ(host.log, (std::vector<LogLine>{{16, 2, text}}));
    // The error code alone could have come from the control, so the recorded calls are searched to
    // show that Validate was not reached.
    for (const auto& call : setup.recorded())
        EXPECT_NE(call, "Validate key");
}

TEST_F(UpdateEngineTest, MissingHardwareRevisionIsTakenAsOneDotOne)
{
    // The engine fills `info` in place on the way, so the entries can be read once validate()
    // returns; its result does not matter here.
    validate();
    EXPECT_EQ(info.entries[kHardwareMajorEntry][0], 1);
    EXPECT_EQ(info.entries[kHardwareMinorEntry][0], 1);
}

TEST_F(UpdateEngineTest, ControlFailuresBecomeTheErrorText)
{
    // The set top bit makes this a failing HRESULT, and the description set beside it is what must
    // become the error text.
    setup.loadDeviceHr = static_cast<HRESULT>(0x800403E8);
    setup.loadDeviceError = u"Error #1000: The driver could not be loaded.";
    EXPECT_EQ(engine.LoadDevice("TK_NONE", 10), 0);
    EXPECT_FALSE(engine.IsDriverLoaded());
    EXPECT_EQ(engine.GetErrorText(), "Error #1000: The driver could not be loaded.");

    // No script is registered under this path. Its fixed text must replace the text left by the
    // failed LoadDevice.
    EXPECT_EQ(engine.OpenScript("/missing.nvs", false), 0);
    EXPECT_EQ(engine.GetErrorText(), "Failed to open script file.");
}

TEST_F(UpdateEngineTest, ALoadDeviceResultOtherThanOneLeavesNoDriver)
{
    // The call itself succeeds here and only its result differs from 1, so the engine has to test
    // both.
    setup.loadDeviceResult = 0;
    EXPECT_EQ(engine.LoadDevice("TK_ZMT", 10), 0);
    EXPECT_FALSE(engine.IsDriverLoaded());
    EXPECT_EQ(engine.GetDriverName(), "");
}

TEST_F(UpdateEngineTest, AddressPathsByDriver)
{
    struct Row {
        const char* driver;
        int count;
        std::vector<std::string> expected;  // calls after LoadDevice
        int countAfter;
    };
    // TK_Vantor gets its list filled by the engine and sends none of it to the control. TK_SNMP
    // sends the list as given, Nimbrel cuts it to one path, and TK_ZMT leaves it alone and sends
    // nothing.
    const Row rows[] = {
        {"TK_Vantor", 0, {"NetworkLatency 10", "Route r"}, 4},
        {"TK_SNMP", 2, {"NetworkLatency 10", "AddressPathListLength 2", "AddressPath p0 p1", "Route r"}, 2},
        {"Nimbrel", 3, {"NetworkLatency 10", "AddressPathListLength 1", "AddressPath p0", "Route r"}, 1},
        {"TK_ZMT", 2, {"NetworkLatency 10", "Route r"}, 2},
    };
    for (const Row& row : rows) {
        AddressPathList list;
        // Three entries are filled whatever `count` says, so a path sent beyond the count would
        // show: with a count of 2, p2 must not appear.
        for (int i = 0; i < 3; ++i)
            std::snprintf(list.entries[static_cast<std::size_t>(i)].data(), 500, "p%d", i);
        list.count = row.count;
        engine.LoadDevice(row.driver, 10);
        // Drops the calls made up to and including LoadDevice, so that each row lists just what
        // follows.
        setup.calls.clear();
        engine.SetRoute("r");
        EXPECT_EQ(engine.PrepareDevice(list), 1);
        EXPECT_EQ(setup.recorded(), row.expected) << row.driver;
        EXPECT_EQ(list.count, row.countAfter) << row.driver;
        if (std::string(row.driver) == "TK_Vantor") {
            // Index 3 lies beyond the three entries filled above, so COM4 can only have come from
            // the engine.
            EXPECT_EQ(std::string(list.entries[3].data()), "COM4");
        }
    }
}

TEST_F(UpdateEngineTest, ADeviceThatIsNoDevice2IsAnInstallationError)
{
    setup.deviceIsDevice2 = false;
    // Loading still succeeds; the missing interface shows only in PrepareDevice, which reports it
    // once on the host's console.
    EXPECT_EQ(engine.LoadDevice("TK_ZMT", 10), 1);
    EXPECT_EQ(engine.PrepareDevice(paths), 0);
    EXPECT_EQ(host.console, std::vector<std::string>{kInstallationError});
}

TEST_F(UpdateEngineTest, IdentificationFailsWithoutRouteOrAnswer)
{
    engine.LoadDevice("TK_ZMT", 10);
    engine.PrepareDevice(paths);
    // A marker value: both failures must leave the caller's status untouched.
    std::uint32_t status = 99;
    EXPECT_EQ(engine.IdentifyDevice("", info, more, status), 0);
    setup.loadDeviceIdResult = -1;  // only the control's 1 means identified
    EXPECT_EQ(engine.IdentifyDevice("r", info, more, status), 0);
    EXPECT_EQ(status, 99u);
    EXPECT_EQ(engine.GetCurrentRevision(), "");
}

TEST_F(UpdateEngineTest, UnreadableUpdateSectionsFailOpenWithoutText)
{
    // The script exists, unlike /missing.nvs, yet opening fails with an empty text, so a caller
    // must judge by the return value and not by the text.
    setup.scripts["/bad.nvs"] = {"1.2", "", "B", kvDeviceValidateSuccess, true};
    EXPECT_EQ(engine.OpenScript("/bad.nvs", false), 0);
    EXPECT_EQ(engine.GetErrorText(), "");
}

TEST_F(UpdateEngineTest, ARefusedRunIsReported)
{
    EXPECT_FALSE(engine.RunMT(1));  // no script open
    validate();
    // A script is now open and validated, so the refusal can come only from the control's failing
    // result.
    setup.runHr = E_INVALIDARG;
    EXPECT_FALSE(engine.RunMT(1));
}

TEST_F(UpdateEngineTest, ConsoleBoxesAnswerTheDefaultButtonAndLogTheQuestion)
{
    struct Row {
        LONG style;
        LONG answer;
    };
    // The low bits choose the buttons and 0x100 or 0x200 moves the default to the second or third
    // one: MB_YESNOCANCEL with 0x200 takes the third of Yes, No, Cancel and answers IDCANCEL.
    const Row rows[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | 0x100, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNOCANCEL | 0x200, IDCANCEL},
        {MB_ABORTRETRYIGNORE | 0x100, IDRETRY},
        {MB_RETRYCANCEL | 0x30, IDRETRY},  // an icon does not change the answer
        {MB_YESNO | 0x300, IDYES},         // a default beyond the buttons is the first
    };
    for (const Row& row : rows)
        EXPECT_EQ(control->askBox(u"Reset the device?", row.style), row.answer) << row.style;
    // One line per box is expected, seven in all; ASSERT stops the test before log[0] is read from
    // an empty log.
    ASSERT_EQ(host.log.size(), std::size(rows));
    EXPECT_EQ(host.log[0], (LogLine{0, 0, "Reset the device?"}));
}

}  // namespace
