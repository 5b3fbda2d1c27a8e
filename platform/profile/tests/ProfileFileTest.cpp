/*
 * Checks INI reading and writing on real files: a test puts a text in a temporary folder, calls
 * the profile functions or ProfileFile on its path, and compares the outcome. The reading tests
 * share kSample, so a change to its text shifts expected lengths and name lists in several of
 * them. The table of writes has its own short texts and compares the whole file afterwards, so an
 * unwanted change elsewhere in it shows. The last test alters a file between two reads, to catch
 * an answer kept from the first.
 */
#include "platform/profile/ProfileFile.h"

#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace kv::profile {
namespace {

// GoogleTest builds a new fixture object for each test, so files written under root_ by one test
// do not meet those of another.
class ProfileFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text)
    {
        const auto path = root_.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out. Binary mode keeps "\n" and "\r\n" as given, and
        // an existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    kv::testing::TempMachineRoot root_;
};

// Replaces each "\n" by nl, so one sample serves for both line ends. The text must hold bare LFs:
// a "\r\n" in it would become "\r\r\n".
std::string withLineEnds(std::string text, const std::string& nl)
{
    std::string out;
    for (const char c : text)
        out += c == '\n' ? nl : std::string(1, c);
    return out;
}

// Must stay above kSample, whose initializer copies it: globals in one source file are initialized
// in order. Its 300 characters overflow the usual 260-byte buffer and exactly fill one of 301.
const std::string kLongValue(300, 'v');

// The repeats are deliberate: "dup" and "DUP" differ only in case, and "[ general ]" repeats
// "[General]" with blanks and trailing text. "Other" stands only in that second section, so
// finding it would mean that the wrong section was searched.
const std::string kSample =
    "; comment=not a key\n"
    "orphan=before any section\n"
    "[General]\n"
    "Name = Value with blanks   \n"
    "Quoted=\"  inside quotes  \"\n"
    "Single='single'\n"
    "Mixed=\"open only\n"
    "Pair=\"a\" and \"b\"\n"
    "Empty=\n"
    "Blank =   \n"
    "dup=first\n"
    "DUP=second\n"
    "NoEquals\n"
    "  Spaced Key  =  x  \n"
    "\n"
    "  [ general ]  trailing\n"
    "Name=second section\n"
    "Other=only in second\n"
    "[Long]\n"
    "Value=" + kLongValue + "\n"
    "[Numbers]\n"
    "dec=42\n"
    "neg=-5\n"
    "plus=+7\n"
    "hex=0x1F\n"
    "lead=12abc\n"
    "text=abc\n"
    "empty=\n"
    "quoted=\"15\"\n"
    "big=99999999999\n"
    "[Empty Section]\n";

// size is what the function is told, not the real buffer length; result is the returned length
// without the closing NUL.
struct StringCase {
    const char* section;
    const char* key;
    const char* def;
    DWORD size;
    std::string expected;
    DWORD result;
};

TEST_F(ProfileFiles, GetPrivateProfileStringFollowsTheDocumentedRules)
{
    // For example, Quoted holds 17 characters, so size 5 leaves room for four, "  in", and the
    // NUL, and 4 is returned. Pair loses only its outermost quotes: "a" and "b" becomes a" and "b,
    // 9 characters. Mixed has no closing quote and keeps its opening one.
    const StringCase cases[] = {
        {"General", "Name", "def", 260, "Value with blanks", 17},
        {"GENERAL", "name", "def", 260, "Value with blanks", 17},
        {"General", "Quoted", "def", 260, "  inside quotes  ", 17},
        {"General", "Single", "def", 260, "single", 6},
        {"General", "Mixed", "def", 260, "\"open only", 10},
        {"General", "Pair", "def", 260, "a\" and \"b", 9},
        {"General", "Empty", "def", 260, "", 0},
        {"General", "Blank", "def", 260, "", 0},
        {"General", "dup", "def", 260, "first", 5},
        {"General", "Other", "def", 260, "def", 3},       // only the first [General] counts
        {"General", "NoEquals", "def", 260, "def", 3},
        {"General", "comment", "def", 260, "def", 3},
        {"General", "Spaced Key", "def", 260, "x", 1},
        {"", "orphan", "def", 260, "def", 3},
        {"Missing", "Name", "def", 260, "def", 3},
        {"General", "Missing", "def   ", 260, "def", 3},  // trailing blanks of the default go
        {"General", "Missing", nullptr, 260, "", 0},
        {"Long", "Value", "def", 260, std::string(259, 'v'), 259},
        {"Long", "Value", "def", 301, kLongValue, 300},
        {"General", "Quoted", "def", 5, "  in", 4},
        {"General", "Missing", "default", 4, "def", 3},
        {"General", "Name", "def", 1, "", 0},
    };
    for (const std::string nl : {"\n", "\r\n"}) {
        const std::string file = write("sample.ini", withLineEnds(kSample, nl));
        for (const StringCase& c : cases) {
            char buf[400];
            // The '#' filling makes untouched bytes recognizable. The largest size in the table is
            // 301, so buf[c.size] stays inside the 400 bytes.
            std::memset(buf, '#', sizeof buf);
            const DWORD result = GetPrivateProfileString(c.section, c.key, c.def, buf, c.size, file.c_str());
            EXPECT_EQ(result, c.result) << c.section << "/" << c.key << " size " << c.size;
            EXPECT_EQ(std::string(buf), c.expected) << c.section << "/" << c.key << " size " << c.size;
            EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
        }
    }
}

TEST_F(ProfileFiles, MissingFileGivesTheDefault)
{
    char buf[16];
    const std::string file = (root_.path() / "none.ini").string();
    EXPECT_EQ(GetPrivateProfileString("General", "Name", "def", buf, sizeof buf, file.c_str()), 3u);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(GetPrivateProfileInt("General", "Name", 9, file.c_str()), 9u);
    EXPECT_EQ(readProfileString(file, "General", "Name"), std::nullopt);
}

TEST_F(ProfileFiles, CppFormTellsMissingFromEmpty)
{
    const std::string file = write("sample.ini", kSample);
    // An empty optional never equals "", so this fails if a key without a value is reported as
    // missing.
    EXPECT_EQ(readProfileString(file, "General", "Empty"), "");
    EXPECT_EQ(readProfileString(file, "General", "Missing"), std::nullopt);
    EXPECT_EQ(readProfileString(file, "general", "QUOTED"), "  inside quotes  ");
}

TEST_F(ProfileFiles, GetPrivateProfileIntReadsLeadingDecimalDigits)
{
    // "empty" and "missing" both give the default 77, while "text" gives 0 because a value is
    // there but has no digits. "big" is 99999999999 and stops at the 32-bit maximum; "quoted"
    // loses its quotes before the number is read.
    const struct {
        const char* key;
        UINT expected;
    } cases[] = {
        {"dec", 42}, {"neg", static_cast<UINT>(-5)}, {"plus", 7}, {"hex", 0}, {"lead", 12},
        {"text", 0}, {"empty", 77}, {"missing", 77}, {"quoted", 15}, {"big", 2147483647},
    };
    const std::string file = write("sample.ini", kSample);
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("numbers", c.key, 77, file.c_str()), c.expected) << c.key;
}

// The bytes written for a list: everything up to the first byte still '#'.
std::string listed(const char* section, DWORD size, const std::string& file, DWORD& result)
{
    // The 8 spare bytes let a small overrun land inside the vector, where it lengthens the
    // returned text and fails the comparison.
    std::vector<char> buf(size + 8, '#');
    result = GetPrivateProfileString(section, nullptr, "def", buf.data(), size, file.c_str());
    return std::string(buf.data(), std::find(buf.begin(), buf.end(), '#') - buf.begin());
}

TEST_F(ProfileFiles, NullKeyOrSectionListsNames)
{
    using namespace std::string_literals;
    const std::string file = write("sample.ini", kSample);
    // The nine key names of General with their NULs take 57 bytes, and the closing NUL makes 58,
    // so size 58 just fits. Size 57 keeps 55 bytes, cutting the last name to "Spaced Ke", and adds
    // two NULs. A missing section gives an empty list, not the default text that listed passes.
    // The s suffix keeps the NULs inside the literals.
    const struct {
        const char* section;
        DWORD size;
        std::string written;
        DWORD result;
    } cases[] = {
        {nullptr, 64, "General\0Long\0Numbers\0Empty Section\0\0"s, 35},
        {"general", 64, "Name\0Quoted\0Single\0Mixed\0Pair\0Empty\0Blank\0dup\0Spaced Key\0\0"s, 57},
        {"General", 58, "Name\0Quoted\0Single\0Mixed\0Pair\0Empty\0Blank\0dup\0Spaced Key\0\0"s, 57},
        {"General", 57, "Name\0Quoted\0Single\0Mixed\0Pair\0Empty\0Blank\0dup\0Spaced Ke\0\0"s, 55},
        {"General", 10, "Name\0Quo\0\0"s, 8},
        {"Empty Section", 4, "\0\0"s, 0},
        {"Missing", 4, "\0\0"s, 0},
        {nullptr, 1, "\0"s, 0},
    };
    for (const auto& c : cases) {
        DWORD result = 0;
        // Building a std::string from a null pointer is undefined, so the section listing gets a
        // label of its own.
        const std::string name = c.section ? c.section : "(sections)";
        EXPECT_EQ(listed(c.section, c.size, file, result), c.written) << name << " size " << c.size;
        EXPECT_EQ(result, c.result) << name << " size " << c.size;
    }
}

struct WriteCase {
    const char* name;
    std::string before;  // empty: no file
    const char* section;
    const char* key;
    const char* value;
    BOOL result;
    std::string after;  // empty: no file
};

TEST_F(ProfileFiles, WritePrivateProfileStringChangesOnlyWhatItMust)
{
    const std::string lf = "; settings\n[A]\nx = 1\ny=2\n\n[B]\nz=3\n";
    const std::string crlf = "[A]\r\nx=1\r\n\r\n[B]\r\nz=3\r\n";
    // Matching ignores case, but the line is rewritten in the caller's spelling: "x = 1" set
    // through "X" becomes "X=10". A key added after an unterminated last line leaves the file
    // unterminated, while a new section ends with a line break. Deleting from a missing file
    // succeeds without creating it. The last case has to leave a file behind, because the count
    // after the loop expects one entry.
    const WriteCase cases[] = {
        {"creates the file", "", "S", "k", "v", TRUE, "[S]\r\nk=v\r\n"},
        {"replaces in place", lf, "a", "X", "10", TRUE, "; settings\n[A]\nX=10\ny=2\n\n[B]\nz=3\n"},
        {"adds a key after the last", lf, "A", "w", "0", TRUE, "; settings\n[A]\nx = 1\ny=2\nw=0\n\n[B]\nz=3\n"},
        {"adds a section", lf, "C", "k", "", TRUE, lf + "[C]\nk=\n"},
        {"ends an unterminated last line", "[A]\nx=1", "A", "y", "2", TRUE, "[A]\nx=1\ny=2"},
        {"ends a last line that ends in a lone CR", "[A]\nx=1\r", "A", "y", "2", TRUE, "[A]\nx=1\r\ny=2"},
        {"new section after unterminated line", "[A]\nx=1", "B", "y", "2", TRUE, "[A]\nx=1\n[B]\ny=2\n"},
        {"deletes a key", lf, "A", "y", nullptr, TRUE, "; settings\n[A]\nx = 1\n\n[B]\nz=3\n"},
        {"deletes a section", lf, "a", nullptr, nullptr, TRUE, "; settings\n[B]\nz=3\n"},
        {"deletes every duplicate section", "[A]\nx=1\n[B]\n[A]\ny=2\n", "A", nullptr, nullptr, TRUE, "[B]\n"},
        {"deleting a missing key", lf, "A", "q", nullptr, TRUE, lf},
        {"deleting from a missing file", "", "A", "q", nullptr, TRUE, ""},
        {"CRLF kept for a key", crlf, "A", "y", "2", TRUE, "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n"},
        {"CRLF kept for a section", crlf, "C", "k", "v", TRUE, crlf + "[C]\r\nk=v\r\n"},
        {"CRLF kept on replace", crlf, "B", "z", "4", TRUE, "[A]\r\nx=1\r\n\r\n[B]\r\nz=4\r\n"},
        {"refuses = in a key", lf, "A", "a=b", "1", FALSE, lf},
        {"refuses a line break in a value", lf, "A", "x", "1\n[Evil]", FALSE, lf},
        {"refuses ] in a section", lf, "A]", "x", "1", FALSE, lf},
        {"refuses a key read as a section", lf, "A", "[B]", "1", FALSE, lf},
        {"refuses a key read as a comment", lf, "A", ";x", "1", FALSE, lf},
        {"refuses a blank key", lf, "A", " ", "1", FALSE, lf},
        {"refuses a null section", lf, nullptr, "x", "1", FALSE, lf},
    };
    for (const WriteCase& c : cases) {
        const std::string file = (root_.path() / "w.ini").string();
        // Clears the previous case's file, so that "no file" cases really start without one;
        // removing a missing file is no error.
        std::filesystem::remove(file);
        if (!c.before.empty())
            write("w.ini", c.before);
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()), c.result) << c.name;
        EXPECT_EQ(std::filesystem::exists(file), !c.after.empty()) << c.name;
        if (!c.after.empty()) {
            EXPECT_EQ(kv::testing::readFile(file), c.after) << c.name;
        }
    }
    // Only the profile is left: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path()), {}), 1);
}

TEST_F(ProfileFiles, WriteKeepsTheFileModeAndReadsBack)
{
    const std::string file = write("mode.ini", "[A]\nx=1\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // The blanks and quotes are written as given; reading then strips the blanks first and the
    // quote pair next, so the text read back is shorter than the one set.
    ASSERT_TRUE(WritePrivateProfileString("A", "x", " \"quoted value\" ", file.c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Saving renames a new file over the old one, so the mode survives only if it is carried over.
    // The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readProfileString(file, "A", "x"), "quoted value");
}

TEST_F(ProfileFiles, WriteFailsWithoutTheFolder)
{
    const std::string file = (root_.path() / "no" / "such.ini").string();
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "1", file.c_str()));
}

TEST_F(ProfileFiles, ClassAnswersFromOneParse)
{
    const std::string file = write("sample.ini", kSample);
    auto profile = ProfileFile::load(file);
    ASSERT_TRUE(profile);
    // With the file gone, the lookups below can succeed only from what load kept in memory.
    std::filesystem::remove(file);
    EXPECT_EQ(profile->value("general", "dup"), "first");
    EXPECT_EQ(profile->keyNames("Missing"), std::nullopt);
    // The new value is 295 characters shorter, so the lookup that follows also needs line
    // positions and index to match the changed text.
    ASSERT_TRUE(profile->setValue("Long", "Value", "short"));
    EXPECT_EQ(profile->value("LONG", "value"), "short");
}

// Every read after a change sees the change, however the file was changed and however soon.
TEST_F(ProfileFiles, ReadsFollowEveryChangeOfTheFile)
{
    struct Case {
        const char* name;
        void (*change)(const std::string& file);
        const char* expected;  // null: the file is gone, the default comes back
    };
    const Case cases[] = {
        {"rewritten in place, same size",
         [](const std::string& file) { std::ofstream(file, std::ios::binary) << "[A]\nx=2\n"; }, "2"},
        {"rewritten in place, same size and modification time",
         [](const std::string& file) {
             // Both texts are 8 bytes long and the old modification time is put back below, so
             // size and modification time cannot reveal this change. The status change time still
             // can, as utimensat cannot set it.
             struct stat before {};
             ::stat(file.c_str(), &before);
             std::ofstream(file, std::ios::binary) << "[A]\nx=5\n";
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, file.c_str(), times, 0);
         },
         "5"},
        {"written through the profile functions", [](const std::string& file) {
             WritePrivateProfileString("A", "x", "3", file.c_str());
         }, "3"},
        {"replaced by another file", [](const std::string& file) {
             // The rename puts a different inode under the same path.
             std::ofstream(file + ".new", std::ios::binary) << "[A]\nx=4\n";
             std::filesystem::rename(file + ".new", file);
         }, "4"},
        {"removed", [](const std::string& file) { std::filesystem::remove(file); }, nullptr},
        {"replaced by a folder", [](const std::string& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name per case keeps an earlier case's file, or the folder left by the last one,
        // out of the way.
        const std::string file = write("changed-" + std::to_string(++n) + ".ini", "[A]\nx=1\n");
        char buf[16];
        // This first read gives any caching something to hold; without it the read after the
        // change would prove nothing.
        GetPrivateProfileString("A", "x", "none", buf, sizeof buf, file.c_str());
        ASSERT_STREQ(buf, "1");
        c.change(file);
        GetPrivateProfileString("A", "x", "none", buf, sizeof buf, file.c_str());
        EXPECT_STREQ(buf, c.expected ? c.expected : "none");
        // The default -1 comes back as 4294967295 in the unsigned result, which no expected value
        // in the table can be mistaken for.
        EXPECT_EQ(GetPrivateProfileInt("A", "x", -1, file.c_str()), c.expected ? UINT(std::atoi(c.expected)) : UINT(-1));
        EXPECT_EQ(readProfileString(file, "A", "x"), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
}

}  // namespace
}  // namespace kv::profile
