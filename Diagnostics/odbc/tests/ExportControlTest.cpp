// The export position: the control file's bytes, the choice of the current and the next
// buffer file, and reading records across files.
#include "Diagnostics/odbc/ExportControl.h"
#include "BufferFiles.h"
#include "Diagnostics/odbc/AdaptorLog.h"
#include "platform/testing/Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace kv::odbc {
namespace {

using testing::WriteBufferFile;

// Creation times looked up by bare file name, so that a test can set the age of a file whatever
// the file system records. A name without an entry has no time.
class FakeTimes : public BufferFileTimes {
public:
    std::optional<std::int64_t> Created(const std::filesystem::path& file) const override
    {
        const auto it = times.find(file.filename().string());
        if (it == times.end())
            return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::int64_t> times;
};

class ExportControlTest : public ::testing::Test {
protected:
    // The times are shared with the readers and lists under test, so an entry added after one of
    // them is built is still seen by it.
    ExportControlTest() : folder(BufferFolder()), times(std::make_shared<FakeTimes>())
    {
        SetDiagnosticsSink([this](std::u16string_view text) { logged.emplace_back(text); });
    }
    // The sink captures this fixture, so it is taken out before the members it writes to are
    // destroyed.
    ~ExportControlTest() override { SetDiagnosticsSink({}); }

    // Writes a buffer file and sets its creation time. Calling it again with the same name and a
    // larger count stands for a file that has grown since it was last read.
    void file(const std::string& name, std::int64_t time, int first, int count)
    {
        WriteBufferFile(folder / name, first, count);
        times->times[name] = time;
    }
    std::vector<std::string> listed(EXPCntrl& control)
    {
        control.ListFiles();
        std::vector<std::string> names;
        for (const auto& item : control.List().items())
            names.push_back(static_cast<const BufferFileItem&>(*item).Name());
        return names;
    }
    void writeControl(const std::string& bytes)
    {
        // The stream is a temporary, so the file is closed at the end of the statement and its
        // bytes are there for the next reader.
        std::ofstream(folder / EXPCntrl::kFileName, std::ios::binary) << bytes;
    }
    // Reads until the result is something other than kRunGoOn and hands that result back in
    // `last`, so that a test can tell the end of the backlog from a failure. The numbers are taken
    // from behind the seven characters of "TEST-1-".
    std::vector<int> readAll(ActDbfTable& reader, int& last)
    {
        std::vector<int> ids;
        ActivityRecord r;
        while ((last = reader.ReadNextRecord(r)) == kRunGoOn) {
            const std::u16string id = r.RecordID;
            ids.push_back(std::stoi(std::string(id.begin() + 7, id.end())));
        }
        return ids;
    }

    std::filesystem::path folder;
    std::shared_ptr<FakeTimes> times;
    std::vector<std::u16string> logged;
};

TEST_F(ExportControlTest, ControlFileGoldenBytes)
{
    ControlFields f;
    f.CurrentFile = u"20261217AI.DAT";
    f.FileTime = 0x0000000165A1B2C3;
    f.RecordCounter = 42;
    f.Tag = 1;
    const std::string bytes = SerializeControl(f);
    // Numbers are stored with the low byte first. Four bytes of version are followed by the width
    // tag FF FE FF, the length 0E for 14 characters and the name in UTF-16. Then come eight bytes
    // of file time, four of counter, where 2A is 42, and four of tag.
    const unsigned char expected[] = {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFF, 0x0E, '2',  0,    '0',  0,    '2',
                                      0,    '6',  0,    '1',  0,    '2',  0,    '1',  0,    '7',  0,    'A',  0,
                                      'I',  0,    '.',  0,    'D',  0,    'A',  0,    'T',  0,    0xC3, 0xB2, 0xA1,
                                      0x65, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    const auto back = ParseControl(bytes + "trailing bytes are ignored");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->CurrentFile, f.CurrentFile);
    EXPECT_EQ(back->FileTime, f.FileTime);
    EXPECT_EQ(back->RecordCounter, 42);
    EXPECT_EQ(back->Tag, 1);

    // A long name takes the 16-bit length form.
    f.CurrentFile = std::u16string(300, u'x');
    const std::string longForm = SerializeControl(f);
    // Offset 7 skips the version and the width tag. FF announces the 16-bit length, and 2C 01 is
    // 0x012C, or 300.
    EXPECT_EQ(longForm.substr(7, 3), std::string("\xFF\x2C\x01", 3));
    EXPECT_EQ(ParseControl(longForm)->CurrentFile, f.CurrentFile);

    // The 8-bit string form without the width tag reads too.
    std::string narrow("\x01\x00\x00\x00\x05"
                       "A.DAT",
                       10);
    // Adds a file time of zero, the counter 3 and the tag 1. The lengths are given explicitly
    // because a string built from a literal alone would end at its first zero byte.
    narrow += std::string(8, '\0') + std::string("\x03\x00\x00\x00\x01\x00\x00\x00", 8);
    ASSERT_TRUE(ParseControl(narrow));
    EXPECT_EQ(ParseControl(narrow)->CurrentFile, u"A.DAT");
    EXPECT_EQ(ParseControl(narrow)->RecordCounter, 3);
}

TEST_F(ExportControlTest, CorruptControlRecordsAreRejected)
{
    ControlFields f;
    f.CurrentFile = u"A.DAT";
    f.Tag = 1;
    const std::string good = SerializeControl(f);
    // Each case breaks one part of the record. The last one goes through the 8-bit and 16-bit
    // length forms to a 32-bit length of 0x7FFFFFFF with no characters behind it, which must be
    // refused without reading on.
    const std::string cases[] = {
        std::string("\x02\x00\x00\x00", 4),                                           // version 2
        std::string("\x01\x00", 2),                                                   // short version
        good.substr(0, good.size() - 1),                                              // short tag
        std::string("\x01\x00\x00\x00\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 14),  // length past the end
    };
    for (const std::string& bytes : cases)
        EXPECT_FALSE(ParseControl(bytes)) << bytes.size();
}

TEST_F(ExportControlTest, ListingOrderNewestAtTheHeadAndEqualTimesByName)
{
    file("B_I.DAT", 200, 0, 1);
    file("A_I.DAT", 100, 0, 1);
    file("C_I.DAT", 200, 0, 1);
    file("D_I.DAT", 50, 0, 1);
    std::ofstream(folder / "BADI.DAT") << "not a table";
    // The name fits the pattern and the time is newer than that of the listed files, so only the
    // contents can keep this file out of the list.
    times->times["BADI.DAT"] = 300;
    file("E_X.DAT", 400, 0, 1);  // not of the pattern
    // E_X.DAT is a proper table and the newest of all, but its name does not end in I.DAT, so it
    // is left out too.
    EXPCntrl control(folder, 1, times);
    // Of two files with one time, the one enumerated later (by name) counts as newer.
    EXPECT_EQ(listed(control), (std::vector<std::string>{"C_I.DAT", "B_I.DAT", "A_I.DAT", "D_I.DAT"}));
}

TEST_F(ExportControlTest, FirstRunReadsFromTheOldestAndStoresWhereItStopped)
{
    file("A_I.DAT", 100, 0, 3);
    file("B_I.DAT", 200, 3, 0);  // empty: passed over
    file("C_I.DAT", 300, 3, 2);
    ActDbfTable reader(times);
    ASSERT_TRUE(reader.Prepare());
    int last = 0;
    // The reader passes from A over the empty B to C by itself, and the caller sees one unbroken
    // run of records.
    EXPECT_EQ(readAll(reader, last), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(last, kRunCaughtUp);
    ASSERT_TRUE(reader.SaveControl());
    const auto stored = ParseControl(kv::testing::readFile(folder / EXPCntrl::kFileName));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->CurrentFile, u"C_I.DAT");
    // The counter is the number of records read from the current file, not from all files: C holds
    // two, numbers 3 and 4.
    EXPECT_EQ(stored->RecordCounter, 2);
    EXPECT_EQ(stored->FileTime, 300);

    // Records appended later are read by the next reader from the stored counter.
    file("C_I.DAT", 300, 3, 4);
    ActDbfTable next(times);
    ASSERT_TRUE(next.Prepare());
    // The file now holds 3 to 6, and the stored counter of 2 skips the first two of them.
    EXPECT_EQ(readAll(next, last), (std::vector<int>{5, 6}));
}

TEST_F(ExportControlTest, APrunedCurrentFileMovesToTheNextByTime)
{
    file("B_I.DAT", 200, 10, 1);
    file("C_I.DAT", 300, 20, 1);
    // A_I.DAT is not in the folder, so its recorded time of 250 decides: B at 200 is older and
    // passed over, and C at 300 is next. The counter 7 belonged to the missing file, so C is read
    // from its first record.
    ControlFields f{1, u"A_I.DAT", 250, 7, 1};
    writeControl(SerializeControl(f));
    ActDbfTable reader(times);
    ASSERT_TRUE(reader.Prepare());
    int last = 0;
    EXPECT_EQ(readAll(reader, last), (std::vector<int>{20}));

    // Every remaining file at least as new as the recorded one: the oldest, from 0.
    f.FileTime = 150;
    writeControl(SerializeControl(f));
    ActDbfTable again(times);
    ASSERT_TRUE(again.Prepare());
    EXPECT_EQ(readAll(again, last), (std::vector<int>{10, 20}));

    // The recorded name in other letter case counts as found.
    f = ControlFields{1, u"c_i.dat", 300, 0, 1};
    writeControl(SerializeControl(f));
    ActDbfTable cased(times);
    ASSERT_TRUE(cased.Prepare());
    EXPECT_EQ(readAll(cased, last), (std::vector<int>{20}));
}

TEST_F(ExportControlTest, ACorruptControlFileIsReportedAndExportRestartsFromTheOldest)
{
    file("A_I.DAT", 100, 0, 2);
    file("B_I.DAT", 200, 2, 1);
    // A version of 2 is refused by the parser, so no position can be taken from this file.
    writeControl(std::string("\x02\x00\x00\x00", 4));
    ActDbfTable reader(times);
    ASSERT_TRUE(reader.Prepare());
    int last = 0;
    EXPECT_EQ(readAll(reader, last), (std::vector<int>{0, 1, 2}));
    // The message is logged once, although the reader goes on through two files.
    EXPECT_EQ(logged, std::vector<std::u16string>{u"The control file appears to be corrupted."});
    ASSERT_TRUE(reader.SaveControl());
    // Storing replaces the corrupt file with a readable one. The counter is 1 because B, the last
    // file read, holds a single record.
    EXPECT_EQ(ParseControl(kv::testing::readFile(folder / EXPCntrl::kFileName))->RecordCounter, 1);
}

// A store cut short by a kill leaves its new file in the buffer folder; the next reader
// removes it and reads on from the stored position.
TEST_F(ExportControlTest, TheNewFileOfAStoreCutShortIsRemovedByTheNextReader)
{
    file("A_I.DAT", 100, 0, 3);
    writeControl(SerializeControl(ControlFields{1, u"A_I.DAT", 100, 1, 1}));
    // The leftover has a leading dot and a random-looking ending, which set it apart from the
    // user's own files; notes.txt must survive the removal.
    const auto leftover = folder / ".OBODBCACTIVITY.EXP.Xq3ZpA";
    std::ofstream(leftover) << "half";
    std::ofstream(folder / "notes.txt") << "the user's";
    ActDbfTable reader(times);
    ASSERT_TRUE(reader.Prepare());
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    int last = 0;
    // The stored counter of 1 still holds, so record 0 is not read a second time.
    EXPECT_EQ(readAll(reader, last), (std::vector<int>{1, 2}));
}

TEST_F(ExportControlTest, NoValidBufferFileGivesNoCurrentFile)
{
    ActDbfTable reader(times);
    EXPECT_FALSE(reader.Prepare());
    std::ofstream(folder / "X_I.DAT") << "not a table";
    times->times["X_I.DAT"] = 1;
    // A file with a fitting name and a known time is not enough: without a valid table Prepare
    // fails just as it does in an empty folder.
    EXPECT_FALSE(reader.Prepare());
    ActivityRecord r;
    // Reading without a current file is a failure and not kRunCaughtUp, so a caller cannot take it
    // for a finished export.
    EXPECT_EQ(reader.ReadNextRecord(r), kRunFailed);
}

// An empty folder gives the bare name, since a leading slash would turn it into an absolute path.
// Otherwise there is one slash between the parts, whether or not the folder already ends in one.
TEST(JoinPathTest, Forms)
{
    EXPECT_EQ(JoinPath("", "A.DAT"), "A.DAT");
    EXPECT_EQ(JoinPath("/x/", "A.DAT"), "/x/A.DAT");
    EXPECT_EQ(JoinPath("/x", "A.DAT"), "/x/A.DAT");
}

}  // namespace
}  // namespace kv::odbc
