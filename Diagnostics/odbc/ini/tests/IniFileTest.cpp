/*
 * Checks loading, lookup, adding and saving against real files in a temporary folder, and the text
 * and line list classes on their own. A file test usually passes raw bytes to load, works on the
 * returned object, and compares either the lines in memory or the bytes that Save left on disk.
 */
#include "Diagnostics/odbc/ini/IniFile.h"

#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace kv::ini {
namespace {

class IniFileTest : public ::testing::Test {
protected:
    IniFile load(const std::string& bytes)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before IniFile opens the same path.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        return IniFile(path_);
    }
    std::string onDisk()
    {
        // Binary mode keeps the CRLF breaks as they are for the comparison.
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> lines(IniFile& ini)
    {
        std::vector<std::string> out;
        for (auto n = ini.Lines().Begin(); n != ini.Lines().End(); ++n)
            out.push_back(*n);
        return out;
    }

    kv::testing::TempMachineRoot root_;
    // Built from root_, which must therefore be declared before it.
    std::filesystem::path path_ = root_.path() / "test.ini";
};

TEST_F(IniFileTest, KeysBelongToTheirSection)
{
    IniFile ini = load("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(ini.FindSection("b"));
    EXPECT_FALSE(ini.FindKey("x"));
    std::string value = "untouched";
    // The key exists only in [A], so the lookup fails inside [B] and the preset text must survive.
    EXPECT_FALSE(ini.GetString("x", value));
    EXPECT_EQ(value, "untouched");
    ASSERT_TRUE(ini.GetString("Y", value));
    EXPECT_EQ(value, "2");
    // The failed search also drops [B] as current section, which is why the next read clears the
    // value although "y" exists.
    EXPECT_FALSE(ini.FindSection("C"));
    EXPECT_FALSE(ini.GetString("y", value));
    EXPECT_EQ(value, "") << "no current section";
}

TEST_F(IniFileTest, LinesAreTrimmedAndSplit)
{
    IniFile ini = load(std::string("[General]\n KEY = some value \n") + std::string(300, 'k') +
                       "\n   \n;x=comment\nlist=a, b ,c\nfirst=,z\n");
    EXPECT_TRUE(ini.Loaded());
    const auto all = lines(ini);
    // Header, KEY, the two pieces of the long line, the blank line, the comment, "list" and
    // "first" make eight.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[1], "KEY = some value ") << "the line break shields trailing blanks";
    EXPECT_EQ(all[2], std::string(255, 'k'));
    EXPECT_EQ(all[3], std::string(45, 'k'));
    EXPECT_EQ(all[4], "");
    ASSERT_TRUE(ini.FindSection("GENERAL"));
    std::string value;
    ASSERT_TRUE(ini.GetString("key", value));
    EXPECT_EQ(value, "some value");
    EXPECT_FALSE(ini.FindKey(";x"));
    ASSERT_TRUE(ini.FindKey("list"));
    EXPECT_EQ(ini.Items(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ini.Value(), "a,b ,c");
    ASSERT_TRUE(ini.FindKey("first"));
    EXPECT_EQ(ini.Items(), (std::vector<std::string>{"", "z"}));
}

TEST_F(IniFileTest, RepeatedKeysReadOneAfterTheOther)
{
    IniFile ini = load("[S]\nk=1\nk=2\nn=12abc\n");
    ASSERT_TRUE(ini.FindSection("S"));
    std::string a, b;
    ASSERT_TRUE(ini.GetString("k", a));
    // The first read left the cursor on the second "k", so this one gives "2".
    ASSERT_TRUE(ini.GetString("k", b));
    EXPECT_EQ(a + b, "12");
    std::int32_t n = 0;
    ASSERT_TRUE(ini.GetLong("n", n));
    // Reading stops at the first character that is no digit, so "12abc" is 12.
    EXPECT_EQ(n, 12);
}

TEST_F(IniFileTest, AddedKeysGoAtTheEndOfTheirSection)
{
    IniFile ini = load("[A]\nx=1\n[B]\ny=2\n");
    // False means that [A] was there already, yet it is current now, so "z" lands before [B].
    EXPECT_FALSE(ini.AddSection("a"));
    ini.AddKey("z", IniText(std::int32_t{3}));
    EXPECT_EQ(ini.Value(), "3");
    EXPECT_TRUE(ini.AddSection("C"));
    ini.AddKey("w", "4");
    EXPECT_EQ(lines(ini), (std::vector<std::string>{"[A]", "x=1", "z=3", "[B]", "y=2", "[C]", "w=4"}));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(onDisk(), "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, ASaveRemovesTheNewFileOfASaveCutShort)
{
    IniFile ini = load("[A]\nx=1\n");
    // The name has to keep the pattern of the save's own temporary files, or it would not be
    // recognised as a leftover.
    const auto leftover = root_.path() / ".test.ini.Qw3rTy";
    std::ofstream(leftover) << "[A]";
    ASSERT_TRUE(ini.Save());
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(onDisk(), "[A]\r\nx=1\r\n");
}

TEST_F(IniFileTest, MissingFileAndFailedSave)
{
    IniFile missing(root_.path() / "none.ini");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_FALSE(missing.FindSection("General"));
    std::filesystem::create_directory(path_);  // unreadable as a file
    IniFile folder(path_);
    EXPECT_FALSE(folder.Loaded());
    EXPECT_FALSE(folder.FindSection("General"));
    // Lines can be added without a loaded file; only the save fails, because the folder does not
    // exist.
    IniFile nowhere(root_.path() / "no-folder" / "x.ini");
    nowhere.AddSection("General");
    EXPECT_FALSE(nowhere.Save());
}

TEST(IniText, NumbersAndTexts)
{
    EXPECT_EQ(IniText(1.5).str(), "   1.500000e+00");
    EXPECT_EQ(IniText(2.0f).str(), "2.000000e+00");
    EXPECT_EQ(IniText(std::int16_t{-7}).str(), "-7");
    EXPECT_EQ(IniText(" 2.5").ToDouble(), 2.5);
    EXPECT_EQ(IniText("x").ToLong(), 0);
    EXPECT_EQ(IniText(std::string(300, 'a')).str().size(), 255u);
    // The last letter takes two bytes, 256 in all, and a cut at 255 would split it.
    EXPECT_EQ(IniText(std::string(254, 'a') + "\u00e4").str().size(), 254u) << "cut at a character boundary";
    // A tab is no blank here, so trimming stops at it.
    EXPECT_EQ(TrimBlanks(*std::make_unique<std::string>("  \tx  ")), "\tx");
}

TEST(IniLineList, CursorMoves)
{
    IniLineList list;
    EXPECT_TRUE(list.AtEnd());
    list.InsertAfterCursor("b");
    list.First();
    // Moves off the first line to the end position, where the next insert puts its line first.
    list.Back(1);
    list.InsertAfterCursor("a");  // at the end: goes first
    list.Last();
    list.InsertAfterCursor("c");
    EXPECT_EQ(list.Count(), 3);
    list.First();
    EXPECT_EQ(*list.Current(), "a");
    EXPECT_TRUE(list.Forward(2));
    EXPECT_EQ(*list.Current(), "c");
    list.RemoveAtCursor();
    EXPECT_EQ(*list.Current(), "b") << "removing the last line moves back";
    // "b" is the last line now, so one step runs onto the end.
    EXPECT_FALSE(list.Forward(1));
    EXPECT_TRUE(list.AtEnd());
}

}  // namespace
}  // namespace kv::ini
