// Opening update scripts: the reading rules, every reported error with its text and
// HRESULT, the failure event and the error information.
#include "ScriptFixture.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <memory>
#include <unistd.h>
#include <variant>

namespace kv::control::testing {
namespace {

// Which object the factory fails to create.
enum class Fail { None, Identities, Identity, Key, Updates, Update };

// Makes one chosen creation fail and passes the others to the real factory, so a script is read
// normally up to the object under test. The key fails with E_FAIL and the rest with E_OUTOFMEMORY,
// so the tests can see that the original HRESULT is carried into the error text.
class FailingFactory : public ScriptObjectFactory {
public:
    explicit FailingFactory(Fail fail) : fail_(fail) {}
    HRESULT createIdentities(kv::com::ComPtr<Identities>& out) override
    {
        return fail_ == Fail::Identities ? E_OUTOFMEMORY : ScriptObjectFactory::createIdentities(out);
    }
    HRESULT createIdentity(kv::com::ComPtr<Identity>& out) override
    {
        return fail_ == Fail::Identity ? E_OUTOFMEMORY : ScriptObjectFactory::createIdentity(out);
    }
    HRESULT createElectronicKey(kv::com::ComPtr<ElectronicKey>& out) override
    {
        return fail_ == Fail::Key ? E_FAIL : ScriptObjectFactory::createElectronicKey(out);
    }
    HRESULT createUpdates(kv::com::ComPtr<Updates>& out) override
    {
        return fail_ == Fail::Updates ? E_OUTOFMEMORY : ScriptObjectFactory::createUpdates(out);
    }
    HRESULT createUpdate(kv::com::ComPtr<Update>& out) override
    {
        return fail_ == Fail::Update ? E_OUTOFMEMORY : ScriptObjectFactory::createUpdate(out);
    }

private:
    Fail fail_;
};

enum class Target { Script, Missing, Directory };

// One run of OpenScript: changes to the fixture's complete script, what Open must return, and
// either a check of the opened script or the text of the failure event.
struct ScriptCase {
    const char* name;
    // Each edit names a section, an item and its new value. An empty string leaves the item
    // present without a value, while nullopt takes the item out; the reader may treat the two
    // differently.
    std::vector<Edit> edits;
    HRESULT hr;
    // The failure event's text; {script} is the script path, {dir} its folder with the
    // separator. Empty for a script that opens.
    std::string message;
    // Called only when message is empty, because a script that failed to open has no content to
    // check.
    std::function<void(NVSScript&)> check = {};
    // Missing and Directory replace the path that is opened, so the edits have no effect in those
    // rows.
    Target target = Target::Script;
    Fail fail = Fail::None;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failing case,
// where the generated test name shows only its index.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Fetches update n through the public collection and casts it to its implementation class, which
// gives access to values(). Counting starts at 1, so n is also the number in the [UpdateN]
// section. In the single-threaded build the getter may be what first reads the update part.
kv::com::ComPtr<Update> update(NVSScript& script, int n)
{
    kv::com::ComPtr<IDispatch> disp;
    EXPECT_EQ(script.get_Updates(disp.put()), S_OK);
    kv::com::ComPtr<IUpdates> updates;
    EXPECT_EQ(disp.as(updates), S_OK);
    kv::com::Variant item;
    EXPECT_EQ(updates->get_Item(n, &item), S_OK);
    return kv::com::ComPtr<Update>(dynamic_cast<Update*>(item.pdispVal));
}

// The pointer is borrowed: disp gives up its reference on return, so the result is usable only
// while the script keeps its identities. Numbering starts at 1, as for the IdentityN items.
Identity* identity(NVSScript& script, int n)
{
    kv::com::ComPtr<IDispatch> disp;
    EXPECT_EQ(script.get_Identities(disp.put()), S_OK);
    return dynamic_cast<Identity*>(dynamic_cast<Identities*>(disp.get())->at(n));
}

// The numbers come back at the width of their fields. From the line "0x10001,-1,017,258,0x1FF,X"
// the vendor keeps 16 bits and reads 1, the octal 017 reads 15, and the two revisions keep 8 bits
// and read 2 and 255.
ElectronicKeyValue identityKey(NVSScript& script, int n)
{
    return dynamic_cast<ElectronicKey*>(identity(script, n)->key())->value();
}

// Takes the getter as a member pointer so that one helper serves both collections. The casts find
// out which one came back, and n stays -1 if it was neither, a value no test expects.
LONG count(NVSScript& script, HRESULT (NVSScript::*get)(IDispatch**))
{
    kv::com::ComPtr<IDispatch> disp;
    EXPECT_EQ((script.*get)(disp.put()), S_OK);
    LONG n = -1;
    if (auto* c = dynamic_cast<Identities*>(disp.get()))
        c->get_Count(&n);
    else if (auto* u = dynamic_cast<Updates*>(disp.get()))
        u->get_Count(&n);
    return n;
}

// Starts at -1 so that a getter that leaves its output alone cannot pass for a total of 0. Asking
// for the total also reads the update part if it has not been read, which some tests below depend
// on.
LONG total(NVSScript& script)
{
    LONG n = -1;
    EXPECT_EQ(script.get_TotalDataFileSize(&n), S_OK);
    return n;
}

std::string catalogRevision(NVSScript& script)
{
    kv::com::Bstr value;
    EXPECT_EQ(script.get_CatalogRevision(value.out()), S_OK);
    return value.utf8();
}

// Defined ahead of kCases because the table's rows are built from it during static initialisation,
// which runs in order of definition within a file.
const std::string kNotFound = "The file could not be located.";

// Each row changes as little of the complete script as it needs, so the one item named in its
// edits explains the result. Messages are compared in full, including the line breaks and the item
// and section names. Rows that make a number item empty differ on purpose: an optional one reads 0
// and a required one is reported as not found.
const ScriptCase kCases[] = {
    {"a complete script opens", {}, S_OK, "",
     [](NVSScript& s) {
         EXPECT_EQ(text(&INVSScript::get_Description, &s), "Test firmware");
         EXPECT_EQ(text(&INVSScript::get_NewRevision, &s), "2.005");
         EXPECT_EQ(text(&INVSScript::get_DialogNewRevision, &s), "2.005");
         EXPECT_EQ(text(&INVSScript::get_DriverShortName, &s), "TK_ZMT");
         INT connection = -1;
         EXPECT_EQ(s.get_ConnectionType(&connection), S_OK);
         EXPECT_EQ(connection, kvConnectionTypeConnected);
         EXPECT_EQ(s.validateMask(), 234);
         // The script has one update, whose data file fw.bin is 10 bytes long.
         EXPECT_EQ(total(s), 10);
         const UpdateValues& v = update(s, 1)->values();
         EXPECT_EQ(v.NVSInstance, 1);
         EXPECT_EQ(v.MaximumTimeout, 30);
         EXPECT_EQ(v.UpdateReset, kvUpdateResetNormalReset);
         EXPECT_EQ(v.FirstTransferDelay, 0);  // missing
         EXPECT_EQ(v.StartingChunkNumber, 0);
         // The first five numbers come from the identity line. That line has no hardware revision,
         // so the sixth field is 0 and the last two take the value 1. A line that ends in
         // "CAT,4,5" gives 1, 4, 5 there instead.
         EXPECT_EQ(identityKey(s, 1), (ElectronicKeyValue{1, 12, 54, 2, 3, 0, 1, 1}));
         EXPECT_EQ(identity(s, 1)->catalogName(), u"TEST-1");
         EXPECT_EQ(identity(s, 1)->GetVendorIDMask(), 0xFFFF);
     }},
    {"device texts and integers",
     {{"Device", "DialogNewRevision", "2.5 (beta)"}, {"Device", "DisableSubminor", "5"},
      {"Device", "ValidateMask", "255"}, {"Device", "ProgrammingProtocol", "TK_SNMP"},
      {"Device", "ConnectionType", "UNCONNECTED"}},
     S_OK, "",
     [](NVSScript& s) {
         EXPECT_EQ(text(&INVSScript::get_DialogNewRevision, &s), "2.5 (beta)");
         LONG disable = -1;
         s.get_DisableSubminor(&disable);
         // The item is read as a switch: the 5 in the script comes back as 1.
         EXPECT_EQ(disable, 1);
         EXPECT_EQ(s.validateMask(), 255);
         // The text of ProgrammingProtocol is what DriverShortName returns.
         EXPECT_EQ(text(&INVSScript::get_DriverShortName, &s), "TK_SNMP");
         INT connection = -1;
         s.get_ConnectionType(&connection);
         EXPECT_EQ(connection, kvConnectionTypeUnconnected);
     }},
    {"NumberIdentities 0 opens without identities", {{"Device", "NumberIdentities", "0"}}, S_OK, "",
     [](NVSScript& s) { EXPECT_EQ(count(s, &NVSScript::get_Identities), 0); }},
    {"NumberUpdates -1 opens without updates", {{"Device", "NumberUpdates", "-1"}}, S_OK, "",
     [](NVSScript& s) {
         // A count below zero is treated as none. The [Update1] section is still in the script,
         // but it adds neither an object nor its 10 bytes to the total.
         EXPECT_EQ(count(s, &NVSScript::get_Updates), 0);
         EXPECT_EQ(total(s), 0);
     }},
    {"0x1F reads 31 and 017 reads 15", {{"Update1", "NVSInstance", "0x1F"}, {"Update1", "MajorRevision", "017"}},
     S_OK, "",
     [](NVSScript& s) {
         // The prefix sets the base: 0x1F is 16 + 15 = 31, and the leading zero of 017 makes it
         // octal, 8 + 7 = 15.
         EXPECT_EQ(update(s, 1)->values().NVSInstance, 31);
         EXPECT_EQ(update(s, 1)->values().MajorRevision, 15);
     }},
    {"a minus sign negates in 32 bits", {{"Update1", "StartingLocation", "-2"}}, S_OK, "",
     [](NVSScript& s) { EXPECT_EQ(update(s, 1)->values().StartingLocation, -2); }},
    {"a 25-digit number is cut to 19 characters", {{"Update1", "StartingLocation", "1234567890123456789x12345"}},
     S_OK, "", [](NVSScript& s) { EXPECT_EQ(static_cast<DWORD>(update(s, 1)->values().StartingLocation), 4294967295u); }},
    {"a number with a blank inside", {{"Update1", "NVSInstance", "1 2"}}, controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'NVSInstance' in section [Update1] of script file is invalid.\r\n  File: {script}."},
    {"FirstTransferDelay present and empty reads 0",
     {{"Update1", "FirstTransferDelay", ""}, {"Update1", "LastTransferDelay", "7"}}, S_OK, "",
     [](NVSScript& s) {
         // An empty delay counts as 0 and does not stop the reading, so the item after it still
         // gets its 7. The same emptiness in NVSInstance is an error in the next row.
         EXPECT_EQ(update(s, 1)->values().FirstTransferDelay, 0);
         EXPECT_EQ(update(s, 1)->values().LastTransferDelay, 7);
     }},
    {"NVSInstance present and empty", {{"Update1", "NVSInstance", ""}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'NVSInstance' in section [Update1] of script file.\r\n  File: {script}."},
    {"PreBurnInstructions empty falls back to PreBurn",
     {{"Update1", "PreBurnInstructions", ""}, {"Update1", "PreBurn", "Turn the key to PROG."},
      {"Update1", "PostBurnInstructions", "Cycle power."}, {"Update1", "PostBurn", "unused"},
      {"Update1", "ErrorInstructions", "Call support."}},
     S_OK, "",
     [](NVSScript& s) {
         // The shorter item name is used only when the longer one has no text. PreBurn therefore
         // supplies the first value, while PostBurn is ignored because PostBurnInstructions is
         // filled.
         EXPECT_EQ(update(s, 1)->values().PreBurnInstructions, u"Turn the key to PROG.");
         EXPECT_EQ(update(s, 1)->values().PostBurnInstructions, u"Cycle power.");
         EXPECT_EQ(update(s, 1)->values().ErrorInstructions, u"Call support.");
     }},
    {"ConnectionType in lower case", {{"Device", "ConnectionType", "connected"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'ConnectionType' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"ConnectionType missing", {{"Device", "ConnectionType", std::nullopt}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'ConnectionType' in section [Device] of script file.\r\n  File: {script}."},
    {"UpdateReset 3", {{"Update1", "UpdateReset", "3"}}, controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'UpdateReset' in section [Update1] of script file is invalid.\r\n  File: {script}."},
    {"UpdateReset missing", {{"Update1", "UpdateReset", std::nullopt}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'UpdateReset' in section [Update1] of script file.\r\n  File: {script}."},
    {"AutoResetOnError 2", {{"Update1", "AutoResetOnError", "2"}}, controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'AutoResetOnError' in section [Update1] of script file is invalid.\r\n  File: {script}."},
    {"a trailing comment after the catalog name", {{"Device", "Identity1", "1,12,54,2,3, TEST-1;old name"}},
     S_OK, "", [](NVSScript& s) { EXPECT_EQ(identity(s, 1)->catalogName(), u"TEST-1"); }},
    {"a catalog name that begins with a semicolon", {{"Device", "Identity1", "1,12,54,2,3,;TEST-1"}}, S_OK, "",
     [](NVSScript& s) { EXPECT_EQ(identity(s, 1)->catalogName(), u";TEST-1"); }},
    {"two commas act as one", {{"Device", "Identity1", ",1,,12,54,2,3,CAT,,2,1"}}, S_OK, "",
     [](NVSScript& s) {
         // Empty fields are skipped, including the one before the leading comma, so the line
         // yields eight values: 1, 12, 54, 2, 3, CAT, 2, 1. An empty field can therefore never
         // stand for a default, and later values move up.
         EXPECT_EQ(identityKey(s, 1), (ElectronicKeyValue{1, 12, 54, 2, 3, 1, 2, 1}));
         EXPECT_EQ(identity(s, 1)->catalogName(), u"CAT");
     }},
    {"identity numbers in any base, kept at their widths", {{"Device", "Identity1", "0x10001,-1,017,258,0x1FF,X"}},
     S_OK, "",
     [](NVSScript& s) { EXPECT_EQ(identityKey(s, 1), (ElectronicKeyValue{1, -1, 15, 2, 255, 0, 1, 1})); }},
    {"hardware major without hardware minor", {{"Device", "Identity1", "1,12,54,2,3,CAT,2"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'Identity1' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"a blank after a comma is accepted", {{"Device", "Identity1", "1, 12, 54, 2, 3, CAT, 4, 5"}}, S_OK, "",
     [](NVSScript& s) { EXPECT_EQ(identityKey(s, 1), (ElectronicKeyValue{1, 12, 54, 2, 3, 1, 4, 5})); }},
    {"a blank before a comma", {{"Device", "NumberIdentities", "2"}, {"Device", "Identity2", "1 ,12,54,2,3,CAT"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'Identity2' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"an identity line without a catalog name", {{"Device", "Identity1", "1,12,54,2,3"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'Identity1' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"an identity missing", {{"Device", "NumberIdentities", "2"}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'Identity2' in section [Device] of script file.\r\n  File: {script}."},
    {"a mask line with a trailing comment", {{"Device", "IdentityMask1", "0xFF00,0xFFFF,0x00FF;family"}}, S_OK, "",
     [](NVSScript& s) {
         // The three masks are vendor, product type and product code, in that order, and all three
         // are required. A comment may follow the last one only directly after it: the row with a
         // blank before the semicolon is refused.
         EXPECT_EQ(identity(s, 1)->GetVendorIDMask(), 0xFF00);
         EXPECT_EQ(identity(s, 1)->GetProductTypeMask(), 0xFFFF);
         EXPECT_EQ(identity(s, 1)->GetProductCodeMask(), 0x00FF);
     }},
    {"a mask line with two masks", {{"Device", "IdentityMask1", "0xFF00,0xFFFF"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'IdentityMask1' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"a blank between a mask and its comment", {{"Device", "IdentityMask1", "0xFF00,0xFFFF,0xFFFF ;family"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'IdentityMask1' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"NewRevision missing", {{"Device", "NewRevision", std::nullopt}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'NewRevision' in section [Device] of script file.\r\n  File: {script}."},
    {"NumberIdentities empty", {{"Device", "NumberIdentities", ""}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'NumberIdentities' in section [Device] of script file.\r\n  File: {script}."},
    {"NumberUpdates not a number", {{"Device", "NumberUpdates", "one"}}, controlError(kvNVSScriptItemInvalid),
     "Error #1902: Item 'NumberUpdates' in section [Device] of script file is invalid.\r\n  File: {script}."},
    {"DataFileName missing", {{"Update1", "DataFileName", std::nullopt}}, controlError(kvNVSScriptItemNotFound),
     "Error #1901: Could not find item 'DataFileName' in section [Update1] of script file.\r\n  File: {script}."},
    {"a data file one byte longer than FileSize", {{"Update1", "FileSize", "9"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1904: FileSize item in section [Update1] of script file does not match actual file size of "
     "DataFileName '{dir}fw.bin'.\r\n  File: {script}\r\n  Actual Size: 10 bytes."},
    {"a FileSize of 2 GiB never matches", {{"Update1", "FileSize", "0x8000000A"}},
     controlError(kvNVSScriptItemInvalid),
     "Error #1904: FileSize item in section [Update1] of script file does not match actual file size of "
     "DataFileName '{dir}fw.bin'.\r\n  File: {script}\r\n  Actual Size: 10 bytes."},
    {"the data file in another case", {{"Update1", "DataFileName", "FW.BIN"}}, S_OK, "",
     [](NVSScript& s) { EXPECT_TRUE(update(s, 1)->values().DataFilePathName.ends_with(u"/scripts/fw.bin")); }},
    {"the data file missing", {{"Update1", "DataFileName", "gone.bin"}}, controlError(kvDataFileOpenFailed),
     "Error #1905: Could not open data file.\r\n  File: {dir}gone.bin\r\n  System Error: " + kNotFound},
    {"the data file is a folder", {{"Update1", "DataFileName", "."}}, controlError(kvDataFileOpenFailed),
     "Error #1905: Could not open data file.\r\n  File: {dir}.\r\n  System Error: The file could not be accessed."},
    {"the script missing", {}, controlError(kvNVSScriptOpenFailed),
     "Error #1900: Could not open script file.\r\n  File: {script}\r\n  System Error: " + kNotFound, {},
     Target::Missing},
    {"the script is a folder", {}, controlError(kvNVSScriptOpenFailed),
     "Error #1900: Could not open script file.\r\n  File: {script}\r\n  System Error: The file could not be accessed.",
     {}, Target::Directory},
    {"Identities not created", {}, controlError(kvNVSScriptCreateFailed),
     "Error #1101: Could not create NVSScript object, HRESULT = 0x8007000E.", {}, Target::Script, Fail::Identities},
    {"Identity not created", {}, controlError(kvNVSScriptCreateFailed),
     "Error #1101: Could not create NVSScript object, HRESULT = 0x8007000E.", {}, Target::Script, Fail::Identity},
    {"ElectronicKey not created", {}, controlError(kvNVSScriptCreateFailed),
     "Error #1101: Could not create NVSScript object, HRESULT = 0x80004005.", {}, Target::Script, Fail::Key},
    {"Updates not created", {}, controlError(kvUpdatesCreateFailed),
     "Error #1103: Could not create Updates object, HRESULT = 0x8007000E.", {}, Target::Script, Fail::Updates},
    {"Update not created", {}, controlError(kvUpdateCreateFailed),
     "Error #1104: Could not create Update object, HRESULT = 0x8007000E.", {}, Target::Script, Fail::Update},
};

std::string expand(std::string text, const std::string& script, const std::string& dir)
{
    // Each placeholder is replaced until none is left. This ends because the replacement paths do
    // not contain the placeholder themselves. The folder is passed with its trailing separator, so
    // "{dir}fw.bin" becomes a full path.
    for (auto [from, to] : {std::pair<std::string, std::string>{"{script}", script}, {"{dir}", dir}})
        for (std::size_t p; (p = text.find(from)) != std::string::npos;)
            text.replace(p, from.size(), to);
    return text;
}

class OpenScript : public ScriptFixture, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(OpenScript, ReadsOrReportsTheError)
{
    const ScriptCase& c = GetParam();
    // Set before open so that the script under test gets its objects from this factory. With
    // Fail::None it behaves as the real one.
    factory_ = std::make_shared<FailingFactory>(c.fail);
    std::string path = writeScript(c.edits);
    if (c.target == Target::Missing)
        path = (folder_ / "missing.nvs").string();
    else if (c.target == Target::Directory)
        path = folder_.string();
    // Error information is kept per thread and outlives a call. Clearing it ensures that what is
    // read further down was set by this Open and not by an earlier case.
    SetErrorInfo(0, nullptr);

    EXPECT_EQ(open(path), c.hr);

    // An empty message marks a script that opens, which must report no event at all. The rest of
    // the test applies to failures only.
    if (c.message.empty()) {
        EXPECT_TRUE(events_.empty());
        if (c.check)
            c.check(*script_);
        return;
    }
    // Exactly one event is allowed, so an error may not be reported again at each level it passes
    // through. The assertion also guards the indexing below.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].code, static_cast<DWORD>(kvEventLoadScript));
    EXPECT_EQ(events_[0].status, static_cast<DWORD>(kvEventStatusFailure));
    EXPECT_EQ(events_[0].text, expand(c.message, path, (folder_ / "").string()));

    kv::com::ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    kv::com::Bstr description, helpFile;
    DWORD helpContext = 0;
    GUID iid{};
    info->GetDescription(description.out());
    info->GetHelpFile(helpFile.out());
    info->GetHelpContext(&helpContext);
    info->GetGUID(&iid);
    // The error information gives the same general text for every failure, with the path filled
    // in. The specific cause, such as the item name, is found only in the event text.
    EXPECT_EQ(description.utf8(), "Failed to open script file, " + path + ".\r\nA file error has occurred.");
    // This is the plain context number. The 0x30000 offset belongs to the application's message
    // boxes and is not applied here.
    EXPECT_EQ(helpContext, 226u);
    EXPECT_EQ(helpFile.view(), LocalizedApp::instance().helpFilePath());
    EXPECT_EQ(iid, INVSScript::kIid);
}

// Generated names may hold only letters, digits and underscores, which the row names with their
// blanks and signs do not meet, so the index is used.
INSTANTIATE_TEST_SUITE_P(Cases, OpenScript, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ScriptFixture, PathWithoutSeparatorFindsDataFilesByBareName)
{
    writeScript({}, "bare.nvs");
    const auto previous = std::filesystem::current_path();
    // The bare name can only be found from the script's own folder. The working directory is
    // shared by the process, so it is put back before the first ASSERT, which could leave the test
    // early.
    std::filesystem::current_path(folder_);
    const HRESULT hr = open("bare.nvs");
    std::filesystem::current_path(previous);

    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(text(&INVSScript::get_ScriptFilePath, script_.get()), "");
    EXPECT_EQ(text(&INVSScript::get_ScriptFileName, script_.get()), "bare.nvs");
    // With no folder in the script path nothing is put in front of the data file name, so it stays
    // relative to the working directory at the time of reading.
    EXPECT_EQ(update(*script_, 1)->values().DataFilePathName, u"fw.bin");
}

TEST_F(ScriptFixture, PathSplitsAtEitherSeparator)
{
    const std::string path = writeScript({});
    ASSERT_EQ(open(path), S_OK);
    EXPECT_EQ(text(&INVSScript::get_ScriptFilePathName, script_.get()), path);
    // The folder is returned without its trailing separator, while the full path is returned just
    // as it was passed in.
    EXPECT_EQ(text(&INVSScript::get_ScriptFilePath, script_.get()), folder_.string());
    EXPECT_EQ(text(&INVSScript::get_ScriptFileName, script_.get()), "test.nvs");
}

TEST_F(ScriptFixture, TotalDataFileSizeSumsEveryUpdate)
{
    writeFile("boot.bin", std::string(3, 'b'));
    // Update2 does not exist in the fixture's script, so the edits have to supply its items in
    // full; a required one left out would fail the open.
    const std::string path = writeScript({{"Device", "NumberUpdates", "2"},
                                          {"Update2", "NVSInstance", "2"},
                                          {"Update2", "MajorRevision", "1"},
                                          {"Update2", "MinorRevision", "1"},
                                          {"Update2", "MaxTimeoutSeconds", "5"},
                                          {"Update2", "StartingLocation", "0"},
                                          {"Update2", "FileSize", "3"},
                                          {"Update2", "DataFileName", "boot.bin"},
                                          {"Update2", "UpdateReset", "0"},
                                          {"Update2", "AutoResetOnError", "1"}});
    ASSERT_EQ(open(path), S_OK);
    // 10 bytes of fw.bin plus 3 of boot.bin.
    EXPECT_EQ(total(*script_), 13);
    EXPECT_EQ(count(*script_, &NVSScript::get_Updates), 2);
    EXPECT_EQ(update(*script_, 2)->values().AutoResetOnError, kvAutoResetOnErrorEnabled);
}

// After a failure in the update part, the next getter that needs it reads it again.
TEST_F(ScriptFixture, UpdatePartIsReadAgainAfterAFailure)
{
    const std::string path = writeScript({});
    ASSERT_EQ(open(path), S_OK);
    // Replaces the script on disk behind the already opened object. Update1 now has a FileSize but
    // lacks other required items, so reading the updates again ends in "not found".
    writeFile("test.nvs", "[Device]\r\nConnectionType=CONNECTED\r\nNumberUpdates=1\r\n[Update1]\r\nFileSize=10\r\n");
    ASSERT_EQ(script_->ReadUpdates(), controlError(kvNVSScriptItemNotFound));
    // A failed read must not count as done, or the getter below would work from an incomplete
    // update part.
    EXPECT_FALSE(script_->updatePartRead());

    writeScript({});
    // No explicit read comes before this. The getter sees that the update part is not read, reads
    // the restored file and returns its 10 bytes.
    EXPECT_EQ(total(*script_), 10);
    EXPECT_TRUE(script_->updatePartRead());
    // The one event is from the failed read. The successful one added none.
    EXPECT_EQ(events_.size(), 1u);
}

constexpr ControlBuild kMT = ControlBuild::multiThreaded, kST = ControlBuild::singleThreaded;

// A broken update part fails the multi-threaded build's open, and the single-threaded
// build's first get of each member that needs the update part.
TEST_F(ScriptFixture, BrokenUpdatePartFailsAtOpenOrAtFirstUse)
{
    using Get = std::function<HRESULT(NVSScript&)>;
    // These four getters all depend on the update part. Each opens with a fresh output variable,
    // since only the HRESULT matters here.
    const Get driver = [](NVSScript& s) { kv::com::Bstr b; return s.get_DriverShortName(b.out()); };
    const Get connection = [](NVSScript& s) { INT v = 0; return s.get_ConnectionType(&v); };
    const Get updates = [](NVSScript& s) { kv::com::ComPtr<IDispatch> d; return s.get_Updates(d.put()); };
    const Get total = [](NVSScript& s) { LONG v = 0; return s.get_TotalDataFileSize(&v); };
    struct Case {
        const char* name;
        ControlBuild build;
        Get get;
        HRESULT openHr;
    } cases[] = {
        {"multi-threaded: open fails", kMT, total, controlError(kvDataFileOpenFailed)},
        {"single-threaded: DriverShortName", kST, driver, S_OK},
        {"single-threaded: ConnectionType", kST, connection, S_OK},
        {"single-threaded: Updates", kST, updates, S_OK},
        {"single-threaded: TotalDataFileSize", kST, total, S_OK},
    };
    // The device part is intact and only the data file is absent, so a failure can come from
    // nothing but the update part.
    const std::string path = writeScript({{"Update1", "DataFileName", "missing.bin"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        // Every row opens a script with the build it names, so no update part read for an earlier
        // getter can hide the failure of the next one.
        ASSERT_EQ(open(path, c.build), c.openHr);
        if (c.build == kST) {
            // The single-threaded open succeeds silently because it has not looked at the updates
            // yet. The same error appears at the first getter instead.
            EXPECT_TRUE(events_.empty());
            EXPECT_EQ(c.get(*script_), controlError(kvDataFileOpenFailed));
        }
        // Both builds report once: during open in the multi-threaded one, during the getter in the
        // other.
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].text.rfind("Error #1905: Could not open data file.", 0), 0u) << events_[0].text;
        EXPECT_FALSE(script_->updatePartRead());
    }
}

// Opening again: the same path re-reads in the multi-threaded build and is taken as read in
// the single-threaded one, which keeps its first callback; another path reads anew.
TEST_F(ScriptFixture, SecondOpenPerBuild)
{
    struct Case {
        const char* name;
        ControlBuild build;
        const char* secondName;
        bool breakUpdatePart;  // after the second open, so that its lazy read reports
        std::string description;
        LONG identities;
        std::size_t firstEvents, secondEvents;
    } cases[] = {
        {"multi-threaded, same path: read again", kMT, "test.nvs", false, "Second", 2, 0, 0},
        {"single-threaded, same path: nothing read, first callback kept", kST, "test.nvs", true, "First", 1, 1, 0},
        {"single-threaded, another path: read anew", kST, "other.nvs", true, "Second", 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        // Starts each row from a script with one identity and the description "First", reporting
        // into events_. The file is written again below, so the description tells which version
        // the object holds.
        ASSERT_EQ(open(writeScript({{"Device", "Description", "First"}}), c.build), S_OK);
        const std::string path = writeScript({{"Device", "Description", "Second"},
                                              {"Device", "NumberIdentities", "2"},
                                              {"Device", "Identity2", "1,12,55,2,3,TEST-2"}},
                                             c.secondName);
        // The second open reports into its own list, so the list that receives a later error shows
        // which callback the script kept.
        std::vector<Event> secondEvents;
        ASSERT_EQ(script_->Open(path, &recordEvent, reinterpret_cast<std::intptr_t>(&secondEvents)), S_OK);
        // "short" is 5 bytes against a FileSize of 10, so the first read of the update part has an
        // error to report. The multi-threaded row leaves the file alone, as it has read its
        // updates during the open.
        if (c.breakUpdatePart)
            writeFile("fw.bin", "short");
        EXPECT_EQ(text(&INVSScript::get_Description, script_.get()), c.description);
        EXPECT_EQ(count(*script_, &NVSScript::get_Identities), c.identities);
        LONG size = 0;
        // The result is ignored because the rows with a broken update part are meant to fail here;
        // the call is made to trigger the report.
        script_->get_TotalDataFileSize(&size);
        EXPECT_EQ(events_.size(), c.firstEvents);
        EXPECT_EQ(secondEvents.size(), c.secondEvents);
        // Restores the 10 bytes that the fixture's script declares, or the next row's first script
        // would not match its data file.
        writeFile("fw.bin", std::string(10, 'x'));
    }
}

// The single-threaded build holds its script against writers that lock it until it opens
// another path or is released, and cannot open a script that a writer holds; the
// multi-threaded build holds nothing.
TEST_F(ScriptFixture, HeldScriptPerBuild)
{
    struct Case {
        ControlBuild build;
        bool writerRefusedWhileOpen;
        HRESULT openUnderWriter;
    } cases[] = {
        {kMT, false, S_OK},
        {kST, true, controlError(kvNVSScriptOpenFailed)},
    };
    const std::string path = writeScript({});
    const std::string other = writeScript({}, "other.nvs");
    // A writer that locks the script exclusively while it lives.
    struct Writer {
        // LOCK_NB makes a refused lock return at once instead of blocking the test. flock ties a
        // lock to the open file description, so this separate open conflicts with a lock held
        // elsewhere in the same process.
        explicit Writer(const std::string& path)
            : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)), locked(::flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
        }
        ~Writer() { ::close(fd); }
        // Must stay declared before locked, whose initialiser uses it.
        int fd;
        bool locked;
    };
    // Used as a temporary, the writer closes its file at the end of the statement, so a probe that
    // gets the lock does not keep it for the next step.
    auto writer = [&] { return std::make_unique<Writer>(path); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build == kMT ? "multi-threaded" : "single-threaded");
        ASSERT_EQ(open(path, c.build), S_OK);
        EXPECT_EQ(writer()->locked, !c.writerRefusedWhileOpen);
        ASSERT_EQ(script_->Open(other, &recordEvent, 0), S_OK);
        EXPECT_TRUE(writer()->locked);  // another path releases it
        // Takes the first script again so that the following release is tested from the state in
        // which the single-threaded build holds it.
        ASSERT_EQ(script_->Open(path, &recordEvent, 0), S_OK);
        script_ = nullptr;
        EXPECT_TRUE(writer()->locked);  // and so does the object's release

        // Kept in a variable, this writer holds its lock until the end of the loop pass, through
        // the open below.
        const auto holder = writer();
        ASSERT_TRUE(holder->locked);
        events_.clear();
        EXPECT_EQ(open(path, c.build), c.openUnderWriter);
        if (FAILED(c.openUnderWriter)) {
            ASSERT_EQ(events_.size(), 1u);
            // The system error inside the message must name the lock as the cause, which sets this
            // apart from a script that is missing or cannot be accessed.
            EXPECT_NE(events_[0].text.find("a shared region was locked"), std::string::npos) << events_[0].text;
        }
    }
}

TEST_F(ScriptFixture, MessagesFollowTheThreadsLanguage)
{
    // 1031 is German. The language is set before open because the text is composed when the error
    // is reported, not when the event is read.
    kv::text::setCurrentLcid(1031);
    ASSERT_EQ(open(writeScript({{"Device", "NewRevision", std::nullopt}})), controlError(kvNVSScriptItemNotFound));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_TRUE(events_[0].text.starts_with("Fehler #1901: Der Eintrag 'NewRevision' wurde im Abschnitt [Device]"))
        << events_[0].text;
}

// A host sees the script through IDispatch: every member by its DISPID, and Validate with
// a key object, which also sets CatalogRevision.
TEST_F(ScriptFixture, MembersAnswerByTheirDispids)
{
    // The two identities share vendor, type and code and differ in revision: identity 1 is 2.3 and
    // identity 2 is 3.1. A key with major revision 3 can therefore be told apart by the catalog
    // name it selects.
    const std::string path = writeScript({{"Device", "NumberIdentities", "2"},
                                          {"Device", "Identity2", "1,12,54,3,1,TEST-2"},
                                          {"Device", "DisableSubminor", "1"}});
    ASSERT_EQ(open(path), S_OK);
    kv::com::ComPtr<IDispatch> disp;
    ASSERT_EQ(script_.queryInterface(IID_IDispatch, disp.putVoid()), S_OK);

    // Reads a property the way a scripting host does, by number and without arguments. The id is
    // added to the failure text since all rows share this call.
    auto get = [&](DISPID id) {
        kv::com::Variant result;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK) << id;
        return result;
    };
    const struct {
        DISPID id;
        std::variant<std::string, LONG> expected;
    } rows[] = {
        {0, path},          {1, folder_.string()}, {2, "test.nvs"}, {3, "Test firmware"},
        {4, "TK_ZMT"},      {5, "2.005"},          {6, 0},          {9, 10},
        {11, "2.005"},      {12, ""},              {13, 1},
    };
    // The type tag is asserted before the value is read, because a Variant holds its string and
    // its number in the same storage. Strings are built with SysStringLen, the length stored with
    // a BSTR.
    for (const auto& row : rows) {
        kv::com::Variant value = get(row.id);
        if (const auto* expected = std::get_if<std::string>(&row.expected)) {
            ASSERT_EQ(value.vt, VT_BSTR) << row.id;
            EXPECT_EQ(utf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))), *expected) << row.id;
        } else {
            ASSERT_EQ(value.vt, VT_I4) << row.id;
            EXPECT_EQ(value.lVal, std::get<LONG>(row.expected)) << row.id;
        }
    }
    EXPECT_EQ(get(7).vt, VT_DISPATCH);
    EXPECT_EQ(get(8).vt, VT_DISPATCH);

    auto key = kv::com::make<ElectronicKey>();
    key->setValue({1, 12, 54, 3, 2, 0, 1, 1});  // minor above identity 2's: 4, masked to 0
    // The cast goes through IElectronicKey2 to say which interface's IDispatch is handed over.
    kv::com::Variant arg(static_cast<IDispatch*>(static_cast<IElectronicKey2*>(key.get())));
    DISPPARAMS params{&arg, nullptr, 1, 0};
    kv::com::Variant result;
    ASSERT_EQ(disp->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    // The fixture's ValidateMask is 234, which is 128 + 64 + 32 + 8 + 2. The finding 4 is not
    // among these bits, so 234 & 4 is 0 and the key passes in spite of its higher minor revision.
    EXPECT_EQ(result.lVal, kvDeviceValidateSuccess);
    EXPECT_EQ(catalogRevision(*script_), "TEST-2");

    key->setValue({2, 12, 54, 3, 2, 0, 1, 1});  // no identity fits: the catalog stays
    DeviceValidateConstants r{};
    // A key that fits no identity is an answer and not a failure of the call: the HRESULT is S_OK
    // and the verdict is in r. Only a null key makes the call itself fail.
    EXPECT_EQ(script_->Validate(static_cast<IElectronicKey2*>(key.get()), &r), S_OK);
    EXPECT_EQ(r, kvDeviceValidateErrCatalog);
    EXPECT_EQ(catalogRevision(*script_), "TEST-2");
    EXPECT_EQ(script_->Validate(nullptr, &r), E_INVALIDARG);
}

}  // namespace
}  // namespace kv::control::testing
