/*
 * Checks keys and values through the public Key interface, with a root_ that the fixture sets up
 * for each test. The tests pin down name lookup and order, recursive deletion, how ClassesRoot and
 * CurrentUser map onto other hives, the stored bytes and the name limits. ASSERT_EQ guards steps
 * that later checks build on, EXPECT_EQ mostly the facts under test. The typed getters are tested
 * from a table: raw bytes go in through setValue and each getter reads them back.
 */
#include "platform/registry/Registry.h"

#include "platform/testing/TempMachineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace kv::registry {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class KeyTest : public ::testing::Test {
protected:
    kv::testing::TempMachineRoot root_;
};

// The literal's units as UTF-16LE, embedded NULs included, without the implicit one.
template <std::size_t N>
std::vector<std::uint8_t> utf16le(const char16_t (&s)[N])
{
    std::vector<std::uint8_t> out;
    // N counts the implicit NUL, so u"ab" has N = 3 and gives four bytes. A test that wants a
    // stored terminator writes \0 itself.
    for (char16_t c : std::u16string_view(s, N - 1)) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

TEST_F(KeyTest, OpensWithoutCaseAndKeepsTheCaseItWasCreatedWith)
{
    Key created;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\MixedCase\\Ünïcode", created), ERROR_SUCCESS);
    ASSERT_EQ(created.setDword("Count", 1), ERROR_SUCCESS);

    Key opened;
    // The case of ü and Ï is swapped too, so a lookup that folds only ASCII letters would fail
    // here.
    ASSERT_EQ(Key::open(Hive::LocalMachine, "SOFTWARE\\mixedcase\\üNÏCODE", opened), ERROR_SUCCESS);
    std::uint32_t count = 0;
    EXPECT_EQ(opened.getDword("COUNT", count), ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);

    // Writing under other cases finds the same key and value and keeps the first names.
    Key again;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "software\\MIXEDCASE\\ÜNÏCODE", again), ERROR_SUCCESS);
    ASSERT_EQ(again.setDword("COUNT", 2), ERROR_SUCCESS);
    Key parent;
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\MixedCase", parent), ERROR_SUCCESS);
    EXPECT_THAT(parent.subKeyNames(), ElementsAre("Ünïcode"));
    EXPECT_THAT(opened.valueNames(), ElementsAre("Count"));
    EXPECT_EQ(opened.getDword("count", count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);

    Key missing;
    // Ignoring case does not mean ignoring accents: "Unicode" must not find "Ünïcode".
    EXPECT_EQ(Key::open(Hive::LocalMachine, "Software\\MixedCase\\Unicode", missing), ERROR_FILE_NOT_FOUND);
}

TEST_F(KeyTest, EnumeratesSortedByUpperCasedNameInUtf16Units)
{
    // Upper-cased: "_X" (5F) after "Z" (5A), although '_' sorts before 'a'; U+1D49C is a
    // surrogate pair (D835 DC9C) and sorts before the fullwidth U+FF21.
    const std::vector<std::string> created{"_x", "Ａ", "b", "a1", "𝒜", "A", "Z"};
    // "A" comes before "a1" because it is a prefix of "A1". The last two tell UTF-16 order from
    // UTF-8 order: as bytes, U+FF21 (EF BC A1) would come before U+1D49C (F0 9D 92 9C).
    const std::vector<std::string> sorted{"A", "a1", "b", "Z", "_x", "𝒜", "Ａ"};
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Sorted", key), ERROR_SUCCESS);
    for (const std::string& name : created) {
        Key sub;
        ASSERT_EQ(key.createSubKey(name, sub), ERROR_SUCCESS);
        // Values get the same names as the subkeys, so one expected list checks both enumerations.
        ASSERT_EQ(key.setDword(name, 0), ERROR_SUCCESS);
    }
    EXPECT_THAT(key.subKeyNames(), ElementsAreArray(sorted));
    EXPECT_THAT(key.valueNames(), ElementsAreArray(sorted));
}

TEST_F(KeyTest, DeletesRecursively)
{
    Key top;
    Key deep;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Top", top), ERROR_SUCCESS);
    // Creates Middle on the way to Deep.
    ASSERT_EQ(top.createSubKey("Middle\\Deep", deep), ERROR_SUCCESS);
    ASSERT_EQ(deep.setString("Name", "deep"), ERROR_SUCCESS);
    ASSERT_EQ(top.setString("Name", "top"), ERROR_SUCCESS);

    // "" empties the key but keeps it.
    ASSERT_EQ(top.deleteTree(""), ERROR_SUCCESS);
    EXPECT_TRUE(top.subKeyNames().empty());
    EXPECT_TRUE(top.valueNames().empty());
    // deep was opened before its key was removed, so the handle reports the deletion instead of
    // bringing the key back.
    EXPECT_EQ(deep.setString("Name", "again"), ERROR_KEY_DELETED);

    // Points deep at a new, live key, so that the checks further down see the effect of deleteKey
    // and not of the deleteTree above.
    ASSERT_EQ(top.createSubKey("Middle\\Deep", deep), ERROR_SUCCESS);
    ASSERT_EQ(Key::deleteKey(Hive::LocalMachine, "SOFTWARE\\TOP"), ERROR_SUCCESS);
    Key gone;
    EXPECT_EQ(Key::open(Hive::LocalMachine, "Software\\Top\\Middle\\Deep", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Key::open(Hive::LocalMachine, "Software\\Top", gone), ERROR_FILE_NOT_FOUND);

    // A handle keeps pointing at the deleted key, also once the name exists again.
    Key recreated;
    // The whole path exists again from here on. If handles were resolved by path, the calls on
    // deep and top below would succeed.
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Top\\Middle\\Deep", recreated), ERROR_SUCCESS);
    Value value;
    EXPECT_EQ(deep.getValue("Name", value), ERROR_KEY_DELETED);
    EXPECT_EQ(top.createSubKey("X", gone), ERROR_KEY_DELETED);
    // valueNames has no error code to return, so a deleted key shows as an empty list.
    EXPECT_TRUE(deep.valueNames().empty());

    EXPECT_EQ(Key::deleteKey(Hive::LocalMachine, "Software\\Nothing"), ERROR_FILE_NOT_FOUND);
    // The root of a hive cannot be deleted, whether it is written as an empty path or as a lone
    // backslash.
    EXPECT_EQ(Key::deleteKey(Hive::LocalMachine, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Key::deleteKey(Hive::ClassesRoot, "\\"), ERROR_ACCESS_DENIED);
    // A default-constructed Key refers to no key at all.
    EXPECT_EQ(Key().deleteTree(""), ERROR_INVALID_HANDLE);
}

TEST_F(KeyTest, ClassesRootIsLocalMachineSoftwareClasses)
{
    const std::string clsid = "CLSID\\{12345678-1234-1234-1234-123456789ABC}\\InprocServer32";
    Key written;
    ASSERT_EQ(Key::create(Hive::ClassesRoot, clsid, written), ERROR_SUCCESS);
    ASSERT_EQ(written.setString("", "/opt/x/Server.so"), ERROR_SUCCESS);

    Key read;
    // The same key reached through the other hive. The value written through ClassesRoot is read
    // here, and ThreadingModel then goes the opposite way, so both directions are covered.
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Classes\\" + clsid, read), ERROR_SUCCESS);
    std::string path;
    EXPECT_EQ(read.getString("", path), ERROR_SUCCESS);
    EXPECT_EQ(path, "/opt/x/Server.so");

    ASSERT_EQ(read.setString("ThreadingModel", "Both"), ERROR_SUCCESS);
    std::string model;
    EXPECT_EQ(written.getString("threadingmodel", model), ERROR_SUCCESS);
    EXPECT_EQ(model, "Both");
    Key classesRoot;
    ASSERT_EQ(Key::open(Hive::ClassesRoot, "", classesRoot), ERROR_SUCCESS);
    EXPECT_THAT(classesRoot.subKeyNames(), ElementsAre("CLSID"));
}

TEST_F(KeyTest, CurrentUserIsTheUsersProfileOfTheLoginName)
{
    const std::string login = getpwuid(getuid())->pw_name;
    Key users;
    ASSERT_EQ(Key::open(Hive::Users, "", users), ERROR_SUCCESS);
    // Nothing has been created under CurrentUser in this test yet, so the profile key has to be
    // there before its first use.
    EXPECT_THAT(users.subKeyNames(), ElementsAre(login));

    Key mine;
    ASSERT_EQ(Key::create(Hive::CurrentUser, "Software\\App", mine), ERROR_SUCCESS);
    ASSERT_EQ(mine.setDword("Run", 7), ERROR_SUCCESS);
    Key viaUsers;
    ASSERT_EQ(Key::open(Hive::Users, login + "\\Software\\App", viaUsers), ERROR_SUCCESS);
    std::uint32_t run = 0;
    EXPECT_EQ(viaUsers.getDword("Run", run), ERROR_SUCCESS);
    EXPECT_EQ(run, 7u);
}

// One stored value and what each of the three getters must make of it. A getter's expected result
// (text, dword, strings) counts only if its return code is ERROR_SUCCESS; in the other cases the
// field is a filler.
struct AccessorCase {
    const char* what;
    Value stored;
    long stringRc;
    std::string text;
    long dwordRc;
    std::uint32_t dword;
    long multiRc;
    std::vector<std::string> strings;
};

// GoogleTest finds this by argument lookup and shows the case's name in messages instead of the
// bytes of the struct.
void PrintTo(const AccessorCase& c, std::ostream* os)
{
    *os << c.what;
}

class TypedAccessorTest : public KeyTest, public ::testing::WithParamInterface<AccessorCase> {};

TEST_P(TypedAccessorTest, ReadsTheStoredBytesByType)
{
    const AccessorCase& c = GetParam();
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Typed", key), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("V", c.stored), ERROR_SUCCESS);

    std::string text;
    EXPECT_EQ(key.getString("V", text), c.stringRc);
    if (c.stringRc == ERROR_SUCCESS) {
        EXPECT_EQ(text, c.text);
    }
    std::uint32_t dword = 0;
    EXPECT_EQ(key.getDword("V", dword), c.dwordRc);
    if (c.dwordRc == ERROR_SUCCESS) {
        EXPECT_EQ(dword, c.dword);
    }
    std::vector<std::string> strings;
    EXPECT_EQ(key.getMultiString("V", strings), c.multiRc);
    if (c.multiRc == ERROR_SUCCESS) {
        EXPECT_EQ(strings, c.strings);
    }
}

constexpr long kOk = ERROR_SUCCESS;
constexpr long kType = ERROR_UNSUPPORTED_TYPE;

// The stored type decides which getter works, not the look of the data: the binary case holds four
// bytes that would read as the DWORD 1, yet getDword refuses it. A wrong type gives
// ERROR_UNSUPPORTED_TYPE, while a DWORD of three bytes has the right type and gives
// ERROR_INVALID_DATA. Strings may lack their NUL, and a list stops at its first empty string, so
// "b" is not returned in that case.
INSTANTIATE_TEST_SUITE_P(
    Types, TypedAccessorTest,
    ::testing::Values(
        AccessorCase{"sz", {REG_SZ, utf16le(u"Grüße\0")}, kOk, "Grüße", kType, 0, kType, {}},
        AccessorCase{"sz without NUL", {REG_SZ, utf16le(u"ab")}, kOk, "ab", kType, 0, kType, {}},
        AccessorCase{"expand sz stays unexpanded", {REG_EXPAND_SZ, utf16le(u"%HOME%\\x\0")}, kOk, "%HOME%\\x", kType, 0, kType, {}},
        AccessorCase{"dword little-endian", {REG_DWORD, {0x78, 0x56, 0x34, 0x12}}, kType, "", kOk, 0x12345678u, kType, {}},
        AccessorCase{"dword too short", {REG_DWORD, {1, 2, 3}}, kType, "", ERROR_INVALID_DATA, 0, kType, {}},
        AccessorCase{"multi sz", {REG_MULTI_SZ, utf16le(u"a\0bc\0\0")}, kType, "", kType, 0, kOk, {"a", "bc"}},
        AccessorCase{"multi sz ends at empty string", {REG_MULTI_SZ, utf16le(u"a\0\0b\0\0")}, kType, "", kType, 0, kOk, {"a"}},
        AccessorCase{"binary", {REG_BINARY, {1, 0, 0, 0}}, kType, "", kType, 0, kType, {}}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "sz without
        // NUL" becomes "sz_without_NUL". The cast matters because isalnum is undefined for
        // negative char values.
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(KeyTest, TypedSettersStoreWindowsBytes)
{
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Typed", key), ERROR_SUCCESS);
    // The empty name is a valid value name; it sorts first in the list at the end.
    ASSERT_EQ(key.setDword("", 0x01020304), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Expand", "%PATH%;é", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(key.setMultiString("Multi", {"one", "zwö"}), ERROR_SUCCESS);
    ASSERT_EQ(key.setMultiString("Empty", {}), ERROR_SUCCESS);

    Value v;
    ASSERT_EQ(key.getValue("", v), ERROR_SUCCESS);
    EXPECT_EQ(v, (Value{REG_DWORD, {4, 3, 2, 1}}));
    ASSERT_EQ(key.getValue("Expand", v), ERROR_SUCCESS);
    EXPECT_EQ(v, (Value{REG_EXPAND_SZ, utf16le(u"%PATH%;é\0")}));
    ASSERT_EQ(key.getValue("Multi", v), ERROR_SUCCESS);
    EXPECT_EQ(v, (Value{REG_MULTI_SZ, utf16le(u"one\0zwö\0\0")}));
    ASSERT_EQ(key.getValue("Empty", v), ERROR_SUCCESS);
    // An empty list is stored as its final NUL alone, not as zero bytes of data.
    EXPECT_EQ(v, (Value{REG_MULTI_SZ, {0, 0}}));

    // An empty string inside a list would read back as the end of the list, so it is refused
    // rather than lost.
    EXPECT_EQ(key.setMultiString("Bad", {"a", ""}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.setString("Bad", "x", REG_BINARY), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.getValue("Missing", v), ERROR_FILE_NOT_FOUND);
    // Deleting ignores case, so the second call, in the original spelling, finds nothing left.
    EXPECT_EQ(key.deleteValue("MULTI"), ERROR_SUCCESS);
    EXPECT_EQ(key.deleteValue("Multi"), ERROR_FILE_NOT_FOUND);
    // "Bad" is absent: the refused setters stored nothing.
    EXPECT_THAT(key.valueNames(), ElementsAre("", "Empty", "Expand"));
}

TEST_F(KeyTest, RefusesNamesBeyondTheWindowsLimits)
{
    Key key;
    // The limit holds for one name, not for the path: this path is 264 characters long and is
    // accepted.
    EXPECT_EQ(Key::create(Hive::LocalMachine, "Software\\" + std::string(255, 'k'), key), ERROR_SUCCESS);
    EXPECT_EQ(Key::create(Hive::LocalMachine, "Software\\" + std::string(256, 'k'), key), ERROR_INVALID_PARAMETER);
    // The explicit length 9 carries the embedded NUL into the string; without it the path would
    // just be "Soft".
    EXPECT_EQ(Key::create(Hive::LocalMachine, std::string("Soft\0ware", 9), key), ERROR_INVALID_PARAMETER);
    // key still has to hold the 255-character key from above, so this also relies on the refused
    // creates leaving their output usable.
    EXPECT_EQ(key.setDword(std::string(16383, 'v'), 1), ERROR_SUCCESS);
    EXPECT_EQ(key.setDword(std::string(16384, 'v'), 1), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kv::registry
