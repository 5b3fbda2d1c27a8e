// The driver's tables and texts without a device: the error table, the identify reply,
// the route text, the script key and the communications dialog behind NVS_Address.
#include "drivers/common/DialogHost.h"
#include "drivers/common/tests/OffscreenDialogs.h"
#include "drivers/nimbrel/ErrorTable.h"
#include "drivers/nimbrel/IdentifyReply.h"
#include "drivers/nimbrel/NimbrelDriver.h"
#include "drivers/nimbrel/Route.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QRadioButton>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace kv::nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using drivers::testing::click;
using drivers::testing::OffscreenDialogHost;

// Looks up errors by context, code and extended code together. The rows cover exact matches, near
// misses that fall to the default entry, and the default entry's own code.
TEST(NimbrelErrorTable, FirstMatchDefaultAndFlags)
{
    struct Row {
        const char* name;
        std::uint32_t context, code, ext;
        std::uint32_t flags, result;
        std::string_view text;
    };
    // The same code can mean different things: 46 is a silent result 4 on connect but a reported
    // error on passthru. The extended code matters too: code 2 matches with 27 and falls to the
    // default with 0. In the EXT STS row, 523 is 0x20B, whose low byte is the 0x0B of the name.
    const Row rows[] = {
        {"DTL_INIT answers 39: no error", kContextInit, 39, 0, 0, 0, ""},
        {"DTL_INIT not initialised", kContextInit, 17, 0, 0x13, 3, "The DF1 Driver was not initialized."},
        {"connect 46: invalid route, silently", kContextConnect, 46, 0, 0, 4, ""},
        {"passthru 46 is not the connect row", kContextPassthru, 46, 0, 0x13, 3, "The network ID is incorrect."},
        {"time-out", kContextPccc, 24, 18, 0x13, 3, "The command timed out to the device."},
        {"EXT STS 0x0B", kContextPccc, 24, 523, 0x13, 3, "Command ignored, controller is not in the correct state."},
        {"port in use carries the extended code 27", kContextPccc, 2, 27, 0x13, 3,
         "The port selected is currently in use."},
        {"port in use with another extended code: default", kContextPccc, 2, 0, 0x03, 3, "Unknown error occured."},
        {"library rows carry no DTL text", kContextLibrary, kErrNoTransferDelay, 0, 0x03, 3,
         "Unable to find first transfer delay value in script file."},
        {"unknown context", 9, 1, 0, 0x03, 3, "Unknown error occured."},
        {"the end row's own code", kContextLibrary, kErrUnknown, 0, 0x03, 3, "Unknown error occured."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lookup returns a reference even for an unknown context, so callers get the default
        // entry and need no null check.
        const ErrorTableEntry& e = findError(row.context, row.code, row.ext);
        EXPECT_EQ(e.flags, row.flags);
        EXPECT_EQ(e.result, row.result);
        EXPECT_EQ(loadString(e.stringId), row.text);
    }
    // The same text under two contexts is one string.
    EXPECT_EQ(findError(kContextInit, 17, 0).stringId, findError(kContextPccc, 19, 0).stringId);
    // Compares just the first 31 characters, which is why the expected text stops in the middle of
    // a word.
    EXPECT_EQ(loadString(kQuestionDualCore).substr(0, 31), "1. If your PC supports dual-cor");
}

// A reply of `size` bytes with `catalog` at offset 5 and the given bytes at 15 to 17, 25, 26.
Bytes identifyReply(std::size_t size, const std::string& catalog, char flag = ' ', std::uint8_t at16 = ' ',
                    std::uint8_t at17 = 1)
{
    // The buffer has at least 27 bytes so that the writes up to offset 26 stay inside it. The
    // final resize then cuts it to the requested size: a reply of 23 bytes loses the revision at
    // 25 and 26.
    Bytes r(std::max<std::size_t>(size, 27), 0);
    std::string text = catalog;
    // Pads or cuts the name to exactly ten characters, as the copy below reads ten bytes into
    // offsets 5 to 14.
    text.resize(10, ' ');
    std::memcpy(r.data() + 5, text.data(), 10);
    r[15] = static_cast<std::uint8_t>(flag);
    r[16] = at16;
    r[17] = at17;
    // These two bytes are the major and minor revision, shown as "2.7" when the decoder reads
    // them.
    r[25] = 2;
    r[26] = 7;
    r.resize(size);
    return r;
}

TEST(NimbrelIdentifyReply, Decode)
{
    struct Row {
        const char* name;
        Bytes reply;
        std::vector<std::string> lines;
        std::string catalog;
        bool known;
        bool readStatus;
    };
    // The sizes sit on the decoder's limits: with the 'T' flag, 29 bytes give the revision and 28
    // do not. The flag at offset 15 is the eleventh character of the catalog line, hence five
    // blanks between "MT-A2" and "T". For status reads, a newline at 16 makes the byte at 17
    // decide: 0 means no and 5 means yes.
    const Row rows[] = {
        {"short reply: nothing read", identifyReply(23, "MT-A1"), {"N/A", "N/A"}, "", false, false},
        {"unknown catalog", identifyReply(32, "ZZ-9"),
         {"N/A", "N/A", "Unknown", "Processor Unit", "Catalog #: ZZ-9"}, "MT-xx", false, true},
        {"known model, status reads follow", identifyReply(32, "MT-B2"),
         {"N/A", "N/A", "Mintrel Basso", "Processor Unit", "Catalog #: MT-B2"}, "MT-B2", true, true},
        {"'T' flag with the FRN in the reply", identifyReply(29, "MT-A2", 'T'),
         {"2.7", "N/A", "Mintrel Alto", "Processor Unit", "Catalog #: MT-A2     T", "FRN #: 2.7"}, "MT-A2", true, false},
        {"'T' flag, reply too short for the FRN", identifyReply(28, "MT-A2", 'T'),
         {"N/A", "N/A", "Mintrel Alto", "Processor Unit", "Catalog #: MT-A2     T"}, "MT-A2", true, false},
        {"newline and 0: no OS lines", identifyReply(32, "MT-C1", ' ', '\n', 0),
         {"N/A", "N/A", "Mintrel Cento", "Processor Unit", "Catalog #: MT-C1"}, "MT-C1", true, false},
        {"newline and not 0: OS lines", identifyReply(32, "MT-C1", ' ', '\n', 5),
         {"N/A", "N/A", "Mintrel Cento", "Processor Unit", "Catalog #: MT-C1"}, "MT-C1", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const IdentifyReply d = DecodeIdentifyReply(row.reply);
        // The catalog line ends at the blanks' end: 11 characters from offset 5.
        std::vector<std::string> lines = d.lines;
        // Removes trailing blanks only, so the blanks before a 'T' stay. A line of nothing but
        // blanks would become empty, since npos + 1 wraps to 0.
        for (std::string& l : lines)
            l.erase(l.find_last_not_of(' ') + 1);
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(d.catalog, row.catalog);
        EXPECT_EQ(d.model != nullptr, row.known);
        EXPECT_EQ(d.readStatus, row.readStatus);
    }
    const IdentifyReply c1 = DecodeIdentifyReply(identifyReply(32, "MT-C1"));
    // Fatal on purpose: the next lines dereference the pointer, which is null for a catalog name
    // that is not known.
    ASSERT_NE(c1.model, nullptr);
    EXPECT_EQ(c1.model->productType, 12);
    EXPECT_EQ(c1.model->productCode, 185);
}

// Checks the "port speed" text that Address() also writes. For the length limit at the end, 63
// blanks leave room for just the "2" as character 64, so the speed is cut off and the route is
// invalid.
TEST(NimbrelRoute, Parse)
{
    struct Row {
        const char* text;
        bool valid;
        int port, speed;
    };
    // A bad field does not stop the other from being read: "x 1" gives port 0 and speed 1, "2 x"
    // gives port 2 and speed -1. Those are the values for a field that fails, and a speed index of
    // 3 is already out of range. A number must fill its whole field, so "2a" is refused.
    const Row rows[] = {
        {"2 1", true, 2, 1},     {"1 2", true, 1, 2},     {"4\t0", true, 4, 0},  {"  3\n1  ", true, 3, 1},
        {"0 1", false, 0, 1},    {"x 1", false, 0, 1},    {"2", false, 2, -1},   {"2 3", false, 2, -1},
        {"2 x", false, 2, -1},   {"", false, 0, -1},      {"2a 1", false, 0, 1}, {"70000 1", false, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Route r = ParseAddress(row.text);
        EXPECT_EQ(r.valid, row.valid);
        EXPECT_EQ(r.port, row.port);
        EXPECT_EQ(r.speedIndex, row.speed);
        DTSA_SERIAL a;
        // Copies the bytes into the serial form instead of casting the pointer, which avoids
        // alignment and aliasing trouble. The address is filled in for invalid routes too, so
        // check valid before using it.
        std::memcpy(&a, &r.dtsa, sizeof a);
        EXPECT_EQ(a.atype, static_cast<std::uint32_t>(DTL_DTSA_SERIAL));
        EXPECT_EQ(a.port, row.port);
        EXPECT_EQ(a.station, 0);
    }
    // Only the first 64 characters count.
    EXPECT_FALSE(ParseAddress(std::string(63, ' ') + "2 1").valid);
}

TEST(NimbrelScriptValue, LineScan)
{
    struct Row {
        const char* name;
        const char* text;
        std::optional<std::string> value;
    };
    // Blanks around the separator are dropped, but those after the value stay, as in "12 ". A
    // carriage return at the line's end is not part of the value. A line with the key but no
    // separator is passed over and the scan goes on.
    const Row rows[] = {
        {"INI line", "[Device]\r\nHeaderTransferDelay=30\r\n", "30"},
        {"blanks and tabs", "HeaderTransferDelay \t = 12 \n", "12 "},
        {"first line wins, sections ignored", "[A]\nHeaderTransferDelay=4\n[B]\nHeaderTransferDelay=5\n", "4"},
        {"no separator", "HeaderTransferDelay30\nHeaderTransferDelay=6\n", "6"},
        {"nothing after the separator", "HeaderTransferDelay=\n", std::nullopt},
        {"indented key is not at the line's start", " HeaderTransferDelay=3\n", std::nullopt},
        {"missing", "[Device]\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path script = std::filesystem::temp_directory_path() / "nimbrel.nvs";
        // Binary mode keeps the "\r\n" of the first row as written. The temporary stream closes
        // the file before it is read, and each row replaces the previous content.
        std::ofstream(script, std::ios::binary) << row.text;
        EXPECT_EQ(ReadScriptValue(script, "HeaderTransferDelay"), row.value);
    }
    // A script that cannot be opened gives the same empty result as a missing key, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(ReadScriptValue("/nonexistent/x.nvs", "HeaderTransferDelay"), std::nullopt);
}

// Finds the button by its object name. A missing button counts as not checked, so a renamed id
// fails the test instead of crashing it.
bool checked(QDialog& dialog, const char* id)
{
    auto* radio = dialog.findChild<QRadioButton*>(id);
    return radio && radio->isChecked();
}

// Holds the arguments for Address(): two text buffers and the array of pointers to them. The
// pointers refer to this object's own buffers, so a copy would still point into the source.
struct AddressList {
    explicit AddressList(const char* first)
    {
        std::snprintf(entries[0], sizeof entries[0], "%s", first);
        for (auto& e : entries)
            pointers.push_back(e);
    }
    char entries[2][NVS_ADDRESS_PATH_SIZE] = {};
    std::vector<char*> pointers;
    // Address() writes 1 to count and 0 to manual on success. Starting at 7 and 9 makes it visible
    // when it leaves them alone.
    std::int32_t count = 7;
    std::uint8_t manual = 9;
};

TEST(NimbrelAddress, DialogPreselectsAndWritesTheRoute)
{
    struct Row {
        const char* name;
        const char* preset;
        std::vector<const char*> checkedIds;  // shown selected
        std::vector<const char*> clicks;
        std::uint32_t result;
        const char* route;
    };
    // The ids do not follow the port order: COM1 is 1000, COM3 is 1001, COM2 is 1002 and COM4 is
    // 1003. Speeds 9600, 19200 and 38400 are 1005, 1006 and 1007, written to the route as 0, 1 and
    // 2. Button "1" accepts and "2" goes back.
    const Row rows[] = {
        {"COM3 at 38400, unchanged", "3 2", {"1001", "1007"}, {"1"}, 0, "3 2"},
        {"COM2, 9600 chosen", "2 1", {"1002", "1006"}, {"1005", "1"}, 0, "2 0"},
        {"text that does not parse: COM1 at the current speed", "junk", {"1000", "1006"}, {"1003", "1"}, 0, "4 1"},
        {"9600 is shown as 19200", "4 0", {"1003", "1006"}, {"1"}, 0, "4 1"},
        {"Back cancels", "2 1", {}, {"2"}, 3, "2 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new driver for each row keeps one row's chosen speed out of the next, which matters
        // where unparsable text falls back to the current speed.
        CNimbrel driver;
        std::vector<std::string> boxes;
        // The callback plays the user while Address() has its dialog open, so the host must be in
        // place before that call.
        OffscreenDialogHost host([&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle().toStdString(), "Communications Setup");
            for (const char* id : row.checkedIds)
                EXPECT_TRUE(checked(dialog, id)) << id;
            // "Cancel" and "Help" do nothing: the dialog stays open.
            click(dialog, "3");
            click(dialog, "4");
            EXPECT_TRUE(dialog.isVisible());
            // The last click in each row is "1" or "2", which ends the dialog and lets Address()
            // return.
            for (const char* id : row.clicks)
                click(dialog, id);
        });
        AddressList list(row.preset);
        EXPECT_EQ(driver.Address(list.pointers.data(), &list.count, &list.manual), row.result);
        // On success the first buffer holds the new route. After Back it still holds the preset,
        // and count and manual keep their starting values.
        EXPECT_STREQ(list.entries[0], row.route);
        EXPECT_EQ(list.count, row.result == 0 ? 1 : 7);
        EXPECT_EQ(list.manual, row.result == 0 ? 0 : 9);
    }
}

}  // namespace
}  // namespace kv::nimbrel
