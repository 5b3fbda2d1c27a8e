// .reg import and export, and the kvreg tool around them.
#include "platform/registry/Registry.h"
#include "platform/registry/tests/ChildProcess.h"

#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>

namespace kv::registry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ChildProcess;

const std::filesystem::path kData = KV_REGISTRY_TEST_DATA;
// The key that the tests expect in both every-type files.
constexpr std::string_view kFixtureKey = "Software\\Kelvane Test";

using kv::testing::readFile;

class RegFileTest : public ::testing::Test {
protected:
    // Writes the bytes unchanged and returns the path. The temporary stream closes at the end of
    // its statement, so the file is complete before an import opens it. Each call replaces the
    // previous input.reg.
    std::filesystem::path write(const std::string& text)
    {
        const std::filesystem::path file = root_.path() / "input.reg";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    kv::testing::TempMachineRoot root_;
};

// A data file and the format it is written in. The two must agree, or the export could not match
// the input byte for byte.
struct RoundTripCase {
    const char* file;
    RegFormat format;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.file;
}

class RoundTripTest : public RegFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Two checks on one import: the export must equal the input, and the typed getters must see the
// expected values. The second is needed because a mistake made alike in reading and writing would
// cancel out in the comparison of the files. Both formats must give the same values.
TEST_P(RoundTripTest, ExportGivesBackTheImportedFileByteForByte)
{
    const std::filesystem::path input = kData / GetParam().file;
    std::string error;
    ASSERT_EQ(importRegFile(input, &error), ERROR_SUCCESS) << error;
    const std::filesystem::path output = root_.path() / "output.reg";
    // The path is in another case than kFixtureKey, which the lookup has to ignore.
    // KvregImportsExportsAndQueries exports the same data under the other spelling and expects the
    // same bytes, so the output cannot simply repeat the case passed in.
    ASSERT_EQ(exportRegFile(Hive::LocalMachine, "SOFTWARE\\kelvane test", output, GetParam().format), ERROR_SUCCESS);
    EXPECT_EQ(readFile(output), readFile(input));

    // The typed view of what was imported.
    Key key;
    ASSERT_EQ(Key::open(Hive::LocalMachine, kFixtureKey, key), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(key.getString("Quoted \"name\"", text), ERROR_SUCCESS);
    // The value ends in a backslash right before the closing quote and has quotes inside, so both
    // escapes are exercised in the place where they are easiest to confuse.
    EXPECT_EQ(text, "C:\\Program Files\\Kelvane \"x\"\\");
    EXPECT_EQ(key.getString("Expand", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "%SystemRoot%\\system32\\kelvane");
    EXPECT_EQ(key.getString("größe", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Überlänge ÄÖÜ");
    std::vector<std::string> strings;
    EXPECT_EQ(key.getMultiString("Multi", strings), ERROR_SUCCESS);
    EXPECT_THAT(strings, ElementsAre("first", "second string", "drei"));
    std::uint32_t dword = 0;
    EXPECT_EQ(key.getDword("Dword", dword), ERROR_SUCCESS);
    EXPECT_EQ(dword, 42u);
    Value qword;
    EXPECT_EQ(key.getValue("Qword", qword), ERROR_SUCCESS);
    // Compared as a raw type number and bytes: 0x1122334455667788 with its lowest byte first.
    EXPECT_EQ(qword, (Value{static_cast<ValueType>(11), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}));
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(RoundTripCase{"every-type-5.reg", RegFormat::Regedit5},
                                           RoundTripCase{"every-type-4.reg", RegFormat::Regedit4}),
                         [](const auto& info) { return info.param.format == RegFormat::Regedit5 ? "Regedit5" : "Regedit4"; });

// Covers the looser forms the parser accepts: a UTF-8 byte order mark, bare LF line ends, a
// comment, the short root name HKCU, spaces around the equals sign and an indented continuation
// line. Deleting "Missing", which does not exist, must not fail the import.
TEST_F(RegFileTest, DeletesKeysAndValuesAndReadsUtf8WithLf)
{
    Key key;
    ASSERT_EQ(Key::create(Hive::CurrentUser, "Software\\App\\Old\\Deeper", key), ERROR_SUCCESS);
    // Moves key from Deeper to App, which already exists; create then opens it. The handle stays
    // open over the import and must show its effects.
    ASSERT_EQ(Key::create(Hive::CurrentUser, "Software\\App", key), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Gone", 1), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Kept", 2), ERROR_SUCCESS);

    std::string error;
    ASSERT_EQ(importRegFile(write("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                                  "\n"
                                  "; a comment\n"
                                  "[-HKEY_CURRENT_USER\\Software\\App\\Old]\n"
                                  "[HKCU\\Software\\App]\n"
                                  "\"gone\"=-\n"
                                  "\"Missing\"=-\n"
                                  "\"New\" = hex(2):41,00,\\\n"
                                  "   00,00\n"),
                            &error),
              ERROR_SUCCESS)
        << error;
    // Old is gone although it still had the subkey Deeper.
    EXPECT_THAT(key.subKeyNames(), ElementsAre());
    EXPECT_THAT(key.valueNames(), ElementsAre("Kept", "New"));
    std::string text;
    EXPECT_EQ(key.getString("New", text), ERROR_SUCCESS);
    // In a version 5 file the hex form holds UTF-16LE: 41,00 is "A" and 00,00 its terminator,
    // joined across the continuation.
    EXPECT_EQ(text, "A");
}

struct MalformedCase {
    const char* what;
    std::string lines;  // after a header and a valid key with a value
    int line;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.what;
}

class MalformedTest : public RegFileTest, public ::testing::WithParamInterface<MalformedCase> {};

// An import is all or nothing. The lines before the bad one are valid and would set Value to 2 and
// create Software\New; after the refusal neither may have happened.
TEST_P(MalformedTest, IsRefusedWithItsLineAndChangesNothing)
{
    Key existing;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Existing", existing), ERROR_SUCCESS);
    ASSERT_EQ(existing.setDword("Value", 1), ERROR_SUCCESS);

    const std::string file = "REGEDIT4\r\n"
                             "\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Existing]\r\n"
                             "\"Value\"=dword:00000002\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\New]\r\n" +
                             GetParam().lines;
    std::string error;
    EXPECT_EQ(importRegFile(write(file), &error), ERROR_INVALID_DATA);
    EXPECT_THAT(error, HasSubstr("line " + std::to_string(GetParam().line) + ":"));

    std::uint32_t value = 0;
    EXPECT_EQ(existing.getDword("Value", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    Key created;
    EXPECT_EQ(Key::open(Hive::LocalMachine, "Software\\New", created), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedTest,
    ::testing::Values(
        MalformedCase{"key without bracket", "[HKEY_LOCAL_MACHINE\\Software\\X\r\n", 6},
        MalformedCase{"unknown root", "[HKEY_NOWHERE\\X]\r\n", 6},
        MalformedCase{"root deleted", "[-HKEY_LOCAL_MACHINE]\r\n", 6},
        MalformedCase{"name not quoted", "Name=\"x\"\r\n", 6},
        MalformedCase{"no equals", "\"a\" \"x\"\r\n", 6},
        MalformedCase{"string not closed", "\"a\"=\"x\r\n", 6},
        MalformedCase{"unknown escape", "\"a\"=\"C:\\temp\"\r\n", 6},
        MalformedCase{"text after string", "\"a\"=\"x\" y\r\n", 6},
        MalformedCase{"dword too long", "\"a\"=dword:123456789\r\n", 6},
        MalformedCase{"dword not hex", "\"a\"=dword:12g4\r\n", 6},
        MalformedCase{"hex byte too long", "\"a\"=hex:01,234\r\n", 6},
        MalformedCase{"hex trailing comma", "\"a\"=hex:01,\r\n", 6},
        MalformedCase{"hex type not closed", "\"a\"=hex(2:01\r\n", 6},
        MalformedCase{"bad byte on continuation line", "\r\n\"a\"=hex:01,\\\r\n  zz\r\n", 8},
        MalformedCase{"bad byte on third line of a value", "\"a\"=hex:01,\\\r\n  02,\\\r\n  03,0g\r\n", 8},
        MalformedCase{"unknown data", "\"a\"=qword:1\r\n", 6},
        MalformedCase{"value under deleted key", "[-HKEY_LOCAL_MACHINE\\Software\\Y]\r\n\"a\"=\"x\"\r\n", 7}),
    [](const auto& info) {
        // The cases must still differ once other characters have become underscores, as GoogleTest
        // rejects duplicate names.
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// REGEDIT4 files are 8-bit text in the Windows code page (1252); its unassigned bytes
// stand for the C1 controls of the same number, as on Windows. The hex form of a string
// type carries the same 8-bit text.
TEST_F(RegFileTest, Regedit4TextIsWindows1252BothWays)
{
    std::string error;
    // The literal is split before "e" because a hex escape takes every hex digit that follows:
    // \xdfe would be a single escape. The bytes f6 and df are ö and ß, 80 is €, 9f is Ÿ, and the
    // unassigned 81 becomes U+0081. In hex(2):e9,00 each character takes one byte, so this is "é"
    // and its NUL, unlike the two-byte units of version 5.
    ASSERT_EQ(importRegFile(write("REGEDIT4\r\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Code Page]\r\n"
                                  "\"Gr\xf6\xdf" "e\"=\"\x80 5 \x81\x9f\"\r\n"
                                  "\"Expand\"=hex(2):e9,00\r\n"),
                            &error),
              ERROR_SUCCESS)
        << error;
    Key key;
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Code Page", key), ERROR_SUCCESS);
    EXPECT_THAT(key.valueNames(), ElementsAre("Expand", "Größe"));
    std::string text;
    EXPECT_EQ(key.getString("Größe", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "€ 5 \u0081Ÿ");
    EXPECT_EQ(key.getString("Expand", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "é");

    const std::filesystem::path output = root_.path() / "output.reg";
    ASSERT_EQ(exportRegFile(Hive::LocalMachine, "Software\\Code Page", output, RegFormat::Regedit4), ERROR_SUCCESS);
    // The export gives back the same 8-bit bytes, with values in the order of enumeration, a blank
    // line after the header and one after the key.
    EXPECT_EQ(readFile(output), "REGEDIT4\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Code Page]\r\n"
                                "\"Expand\"=hex(2):e9,00\r\n"
                                "\"Gr\xf6\xdf" "e\"=\"\x80 5 \x81\x9f\"\r\n"
                                "\r\n");

    // Text the code page cannot carry is not exported in it (the version 5 form can).
    ASSERT_EQ(key.setString("Kana", "カナ"), ERROR_SUCCESS);
    // The export fails with its own error code instead of replacing the characters it cannot
    // write.
    EXPECT_EQ(exportRegFile(Hive::LocalMachine, "Software\\Code Page", output, RegFormat::Regedit4),
              ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(exportRegFile(Hive::LocalMachine, "Software\\Code Page", output, RegFormat::Regedit5), ERROR_SUCCESS);
}

// Unicode files must hold valid text: a byte sequence that is not UTF-8, or a UTF-16 half
// of a pair, is refused with its line instead of being stored as U+FFFD.
TEST_F(RegFileTest, InvalidUnicodeTextIsRefusedWithItsLine)
{
    const std::string utf16Surrogate = [] {
        const std::u16string text = u"Windows Registry Editor Version 5.00\r\n"
                                    u"[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n"
                                    u"\"a\"=\"x\xD800y\"\r\n";
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text)
            bytes += {char(c & 0xFF), char(c >> 8)};
        return bytes;
    }();
    const struct {
        const char* what;
        std::string file;
        int line;
    } cases[] = {
        {"8-bit byte in UTF-8", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"Gr\xf6\xdf" "e\"=\"x\"\r\n", 4},
        {"8-bit byte after a UTF-8 BOM", "\xEF\xBB\xBFREGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\n\"a\"=\"\xe9\"\n", 3},
        {"lone UTF-16 surrogate", utf16Surrogate, 3},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(importRegFile(write(c.file), &error), ERROR_INVALID_DATA) << c.what;
        EXPECT_THAT(error, HasSubstr("line " + std::to_string(c.line) + ": ")) << c.what;
        Key key;
        // The key's own line is valid and comes before the bad one, so its absence shows that
        // nothing was applied.
        EXPECT_EQ(Key::open(Hive::LocalMachine, "Software\\Bad", key), ERROR_FILE_NOT_FOUND) << c.what;
    }
}

// The largest value the store holds goes out and back in through the longest form a
// .reg file gives it (UTF-16, hex, wrapped).
TEST_F(RegFileTest, LargestValueRoundTrips)
{
    Value big{REG_BINARY, std::vector<std::uint8_t>(kMaxValueSize)};
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats (i = 37 gives
    // 259, stored as 3), so lost or shifted bytes show up in the comparison.
    for (std::size_t i = 0; i < big.data.size(); ++i)
        big.data[i] = static_cast<std::uint8_t>(i * 7);
    {
        Key key;
        ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Big", key), ERROR_SUCCESS);
        ASSERT_EQ(key.setValue("Blob", big), ERROR_SUCCESS);
    }
    const std::filesystem::path output = root_.path() / "big.reg";
    ASSERT_EQ(exportRegFile(Hive::LocalMachine, "Software\\Big", output), ERROR_SUCCESS);
    // Removes the original, so the value read back can only come from the import.
    ASSERT_EQ(Key::deleteKey(Hive::LocalMachine, "Software\\Big"), ERROR_SUCCESS);
    std::string error;
    ASSERT_EQ(importRegFile(output, &error), ERROR_SUCCESS) << error;
    Key key;
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Big", key), ERROR_SUCCESS);
    Value back;
    ASSERT_EQ(key.getValue("Blob", back), ERROR_SUCCESS);
    EXPECT_TRUE(back == big);
}

TEST_F(RegFileTest, RefusesAFileWithoutTheHeader)
{
    std::string error;
    EXPECT_EQ(importRegFile(write("[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"), &error), ERROR_INVALID_DATA);
    EXPECT_THAT(error, HasSubstr("line 1:"));
    // A file that is not there has its own code, apart from the one for bad content.
    EXPECT_EQ(importRegFile(root_.path() / "absent.reg", &error), ERROR_FILE_NOT_FOUND);
}

// Runs the tool as a user would. The blocks build on each other: the first child imports the data
// that the next two export and query. Each child is waited for before the following one starts, so
// its writes are done by then.
TEST_F(RegFileTest, KvregImportsExportsAndQueries)
{
    const std::filesystem::path exported = root_.path() / "exported.reg";
    {
        ChildProcess kvreg("kvreg", {"import", (kData / "every-type-5.reg").string()});
        // A successful import prints nothing to stdout.
        EXPECT_EQ(kvreg.readOutput(), "");
        EXPECT_EQ(kvreg.wait(), 0);
    }
    {
        ChildProcess kvreg("kvreg", {"export", "HKLM\\Software\\Kelvane Test", exported.string()});
        EXPECT_EQ(kvreg.wait(), 0);
        EXPECT_EQ(readFile(exported), readFile(kData / "every-type-5.reg"));
    }
    {
        ChildProcess kvreg("kvreg", {"query", "HKEY_LOCAL_MACHINE\\Software\\Kelvane Test"});
        const std::string out = kvreg.readOutput();
        EXPECT_EQ(kvreg.wait(), 0);
        EXPECT_THAT(out, HasSubstr("    Dword    REG_DWORD    0x2a\n"));
        // The strings of a list are joined by a printed backslash and zero, not by a NUL byte.
        EXPECT_THAT(out, HasSubstr("    Multi    REG_MULTI_SZ    first\\0second string\\0drei\n"));
        // Asking for the key also prints its subkey Beta. The newline in front ties the match to
        // the start of a line.
        EXPECT_THAT(out, HasSubstr("\nHKEY_LOCAL_MACHINE\\Software\\Kelvane Test\\Beta\n"));
    }
    {
        // The trailing comma makes the third line invalid; the tool must pass the importer's line
        // number on to stderr.
        ChildProcess kvreg("kvreg", {"import", write("REGEDIT4\n[HKLM\\X]\n\"a\"=hex:1,\n").string()});
        EXPECT_THAT(kvreg.readErrors(), HasSubstr("line 3:"));
        EXPECT_NE(kvreg.wait(), 0);
    }
    {
        ChildProcess kvreg("kvreg", {"query", "HKLM\\Software\\Absent"});
        // 1 stands for a request that failed, here for a missing key; 2 is kept for wrong usage as
        // below.
        EXPECT_EQ(kvreg.wait(), 1);
    }
    // No command, a command without its file, and an unknown command. The first element spells out
    // its type because the loop cannot deduce one from bare braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"import"}, {"frobnicate", "x"}}) {
        ChildProcess kvreg("kvreg", args);
        EXPECT_THAT(kvreg.readErrors(), HasSubstr("exit status: 0 done, 1 failed, 2 usage error"));
        EXPECT_EQ(kvreg.wait(), 2);
    }
}

}  // namespace
}  // namespace kv::registry
