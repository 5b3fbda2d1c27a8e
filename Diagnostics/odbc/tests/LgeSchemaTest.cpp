/*
 * Checks LgeDbfFile from both sides: the exact bytes it writes for ActivityRecord rows, and what
 * it reads back or refuses. The fixture's create() fills one file in a temporary directory with
 * records from sample(), and the tests then inspect raw bytes through readAll() or open the file
 * again with a second LgeDbfFile. Reading follows a fixed sequence: OpenExisting, then Open, then
 * ReadRecord by zero-based index. Rejection cases start from a good header that withDescriptors()
 * or a small byte edit alters. The last test compares the values with the output of an external
 * script.
 */
#include "Diagnostics/odbc/LgeSchema.h"

#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace kv::odbc {
namespace {

using kv::dbf::ModeCreate;
using kv::dbf::ModeRead;
using kv::dbf::ModeReadWrite;
using kv::dbf::ModeWrite;

// Yields an empty string when the file can't be opened, so callers assert the size before they
// index into the result.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller opens it. Truncation matters because one path is reused for contents of
    // different lengths.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the same record for the same n, so tests can rebuild the expected values instead of
// storing them. Only the last digit of n goes into the ID and the message; beyond ten records the
// sequence number is what tells them apart.
ActivityRecord sample(int n)
{
    ActivityRecord r;
    r.SetRecordID(u"6f1c2a4e-0000-4000-8000-0000000000" + std::u16string(n < 10 ? u"0" : u"") +
                  std::u16string(1, u'0' + n % 10));
    r.SetParentID(u"00000000-0000-0000-0000-000000000000");
    r.SetSequenceNumber(static_cast<std::uint16_t>(n));
    r.SetChainTime(46006.5);
    // Day-based time: n adds n seconds, so sample(1) is 46006.5 + 1/86400, about 46006.500011574.
    r.SetTimeStmp(46006.5 + n / 86400.0);
    r.SetMessageText(u"Transfer to ZMT-1 complete; Stra\u00dfe \u20ac " + std::u16string(1, u'0' + n % 10));
    r.SetAudience(1);
    r.SetSeverity(2);
    r.SetVerbosity(3);
    r.SetLocation(u"LINE-1");
    r.SetProvider(u"TEST-1 Driver");
    r.SetUserID(u"plant\\operator");
    r.SetUserFullName(u"J\u00fcrgen Operator");
    return r;
}

class BufferFile : public ::testing::Test {
protected:
    // A failed ASSERT in here returns from this helper only, not from the test that called it.
    // With zero records nothing is flushed and the file is just the header.
    void create(int records)
    {
        LgeDbfFile file(path_);
        ASSERT_TRUE(file.Create(1, 1, ModeWrite | ModeCreate));
        for (int i = 0; i < records; ++i) {
            ActivityRecord r = sample(i);
            ASSERT_TRUE(file.AppendRecord(&r));
            // Flushing after each append makes every record but the first land where an end mark
            // was written before.
            ASSERT_TRUE(file.Flush(ModeReadWrite));
        }
    }

    // Must stay declared before path_, whose initializer calls root_.path().
    kv::testing::TempMachineRoot root_;
    std::filesystem::path path_ = root_.path() / "20261215AI.DAT";
};

TEST_F(BufferFile, HasTheLayoutsLengthsAndDescriptors)
{
    create(0);
    const std::string bytes = readAll(path_);
    // 32 bytes of file header, 13 descriptors of 32 bytes and one terminator: 32 + 416 + 1 = 449.
    // No end mark follows while there are no records.
    ASSERT_EQ(bytes.size(), 449u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8), 449);
    // Little-endian record length: the 13 field lengths add up to 723, plus one leading flag byte.
    // That byte is also why the first displacement below is 1.
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]) | (static_cast<unsigned char>(bytes[11]) << 8), 724);
    const struct {
        const char* name;
        char type;
        int displacement;
        int length;
        int decimals;
    } fields[] = {
        {"RecordID", 'C', 1, 37, 0},      {"ParentID", 'C', 38, 37, 0},   {"SequenceNu", 'N', 75, 2, 0},
        {"ChainTime", 'F', 77, 24, 24},   {"TimeStmp", 'F', 101, 24, 22}, {"MessageTex", 'C', 125, 254, 0},
        {"Audience", 'N', 379, 2, 0},     {"Severity", 'N', 381, 2, 0},   {"Verbosity", 'N', 383, 3, 0},
        {"Location", 'C', 386, 15, 0},    {"Provider", 'C', 401, 30, 0},  {"UserID", 'C', 431, 38, 0},
        {"UserFullNa", 'C', 469, 255, 0},
    };
    for (int i = 0; i < 13; ++i) {
        const char* d = bytes.data() + 32 + 32 * i;
        // Names hold at most ten characters and a zero, hence SequenceNu and MessageTex.
        EXPECT_STREQ(d, fields[i].name);
        EXPECT_EQ(d[10], 0);
        EXPECT_EQ(d[11], fields[i].type) << fields[i].name;
        std::uint32_t displacement;
        std::memcpy(&displacement, d + 12, 4);
        EXPECT_EQ(displacement, static_cast<std::uint32_t>(fields[i].displacement)) << fields[i].name;
        // Lengths such as 254 and 255 would turn negative where plain char is signed.
        EXPECT_EQ(static_cast<unsigned char>(d[16]), fields[i].length) << fields[i].name;
        EXPECT_EQ(d[17], fields[i].decimals) << fields[i].name;
    }
    EXPECT_EQ(bytes[448], 0x0D);
}

TEST_F(BufferFile, RecordsRoundTripAndEndWithOneEndMark)
{
    create(2);
    const std::string bytes = readAll(path_);
    ASSERT_EQ(bytes.size(), 449u + 2 * 724 + 1);
    EXPECT_EQ(bytes[449], ' ');
    EXPECT_EQ(bytes[449 + 724], ' ') << "the end mark of the first flush is overwritten";
    EXPECT_EQ(bytes.back(), 0x1A);
    // The field is 24 characters wide although its descriptor asks for 24 decimals, so the text
    // stops after 18 of them: 5 + 1 + 18 = 24.
    EXPECT_EQ(bytes.substr(449 + 77, 24), "46006.500000000000000000");

    LgeDbfFile file(path_);
    // The 2 is not the record count; a file without records also probes as 2 in the foreign layout
    // test.
    ASSERT_EQ(file.ProbeHeader(), 2);
    ASSERT_TRUE(file.OpenExisting(20, 0, ModeRead));
    file.Open(ModeRead);
    for (int i = 0; i < 2; ++i) {
        ActivityRecord back;
        ASSERT_TRUE(file.ReadRecord(i, &back));
        const ActivityRecord expected = sample(i);
        EXPECT_EQ(std::u16string(back.RecordID), expected.RecordID);
        EXPECT_EQ(std::u16string(back.MessageText), expected.MessageText);
        EXPECT_EQ(std::u16string(back.UserFullName), expected.UserFullName);
        EXPECT_EQ(std::u16string(back.UserID), expected.UserID);
        EXPECT_EQ(back.SequenceNumber, i);
        EXPECT_DOUBLE_EQ(back.ChainTime, expected.ChainTime);
        // Doubles near 46006 are about 7e-12 apart, so this tolerance in effect demands the same
        // value.
        EXPECT_NEAR(back.TimeStmp, expected.TimeStmp, 1e-12);
        EXPECT_EQ(back.Verbosity, 3);
    }
}

TEST_F(BufferFile, NumbersWiderThanTheirFieldsKeepTheirFirstDigits)
{
    LgeDbfFile file(path_);
    ASSERT_TRUE(file.Create(1, 1, ModeWrite | ModeCreate));
    ActivityRecord r = sample(0);
    // The field has two digits, so 105 is stored as "10"; likewise 1000 in the three-digit
    // Verbosity becomes "100". The value is cut, and the append still succeeds.
    r.SequenceNumber = 105;
    r.Verbosity = 1000;
    ASSERT_TRUE(file.AppendRecord(&r));
    ASSERT_TRUE(file.Flush(ModeReadWrite));
    file.Open(ModeRead);
    LgeDbfFile reader(path_);
    ASSERT_TRUE(reader.OpenExisting(1, 0, ModeRead));
    reader.Open(ModeRead);
    ActivityRecord back;
    ASSERT_TRUE(reader.ReadRecord(0, &back));
    EXPECT_EQ(back.SequenceNumber, 10);
    EXPECT_EQ(back.Verbosity, 100);
}

TEST_F(BufferFile, ReadsThroughARefillableWindow)
{
    create(25);
    LgeDbfFile file(path_);
    ASSERT_TRUE(file.OpenExisting(20, 0, ModeRead));
    file.Open(ModeRead);
    ActivityRecord back;
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(file.ReadRecord(i, &back)) << i;
        EXPECT_EQ(back.SequenceNumber, i);
        // The window holds 20 records: indexes 0 to 19 come from the first fill, and asking for 20
        // refills it from there, leaving the 5 records 20 to 24.
        EXPECT_EQ(file.ReadWindow()->First(), i < 20 ? 0 : 20) << i;
    }
    EXPECT_EQ(file.ReadWindow()->Count(), 5);
    EXPECT_FALSE(file.ReadRecord(25, &back));
    ASSERT_TRUE(file.ReadRecord(3, &back));
    // A backward read starts the window at the requested record, not at a multiple of 20.
    EXPECT_EQ(file.ReadWindow()->First(), 3);
    EXPECT_EQ(back.SequenceNumber, 3);
    EXPECT_FALSE(file.ReadRecord(-1, &back));
}

TEST_F(BufferFile, EmptyFileHasNoRecordZero)
{
    create(0);
    LgeDbfFile file(path_);
    ASSERT_TRUE(file.OpenExisting(20, 0, ModeRead));
    file.Open(ModeRead);
    ActivityRecord back;
    EXPECT_FALSE(file.ReadRecord(0, &back));
}

// Rewrites the descriptors of a fresh buffer file: `edit` gets the list of 32-byte entries.
std::string withDescriptors(const std::string& good, const std::function<void(std::vector<std::string>&)>& edit)
{
    std::vector<std::string> d;
    for (int i = 0; i < 13; ++i)
        d.push_back(good.substr(32 + 32 * i, 32));
    edit(d);
    std::string header = good.substr(0, 32);
    // Both lengths are recomputed from the edited list, so the header stays consistent and a
    // rejection comes from the layout itself. Twelve fields give 32 * 12 + 33 = 417.
    const unsigned length = 32 * static_cast<unsigned>(d.size()) + 33;
    header[8] = static_cast<char>(length & 0xFF);
    header[9] = static_cast<char>(length >> 8);
    unsigned record = 1;
    for (const auto& e : d)
        record += static_cast<unsigned char>(e[16]);
    header[10] = static_cast<char>(record & 0xFF);
    header[11] = static_cast<char>(record >> 8);
    std::string out = header;
    for (const auto& e : d)
        out += e;
    return out + "\x0D";
}

TEST_F(BufferFile, ForeignLayoutsAreNoBufferFiles)
{
    create(0);
    const std::string good = readAll(path_);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"descriptor 3 of type N", withDescriptors(good,
                                                   [](auto& d) {
                                                       d[3][11] = 'N';
                                                       d[3][17] = 0;
                                                   })},
        {"12 fields", withDescriptors(good, [](auto& d) { d.pop_back(); })},
        {"14 fields", withDescriptors(good, [](auto& d) { d.push_back(d.back()); })},
        {"a longer text field", withDescriptors(good, [](auto& d) { d[9][16] = 16; })},
        {"a shorter number field", withDescriptors(good, [](auto& d) { d[8][16] = 2; })},
        {"record length off by one",
         [&] {
             std::string b = good;
             // Changes the low byte only: 724 is 0x2D4, so it becomes 0x2D5, or 725, with no
             // carry. The header length below goes from 449 to 481 in the same way.
             b[10] = static_cast<char>(b[10] + 1);
             return b;
         }()},
        {"header length off by 32",
         [&] {
             std::string b = good;
             b[8] = static_cast<char>(b[8] + 32);
             return b;
         }()},
        {"cut before the terminator", good.substr(0, 448)},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        writeAll(path_, c.bytes);
        LgeDbfFile file(path_);
        EXPECT_EQ(file.ProbeHeader(), 0) << c.what;
    }
    LgeDbfFile missing(root_.path() / "missing.DAT");
    EXPECT_EQ(missing.ProbeHeader(), 0);
    // Counterpart to the rejected cases: types and lengths are intact and only the first letter of
    // a name differs, so the probe must still accept the file.
    writeAll(path_, withDescriptors(good, [](auto& d) { d[0][0] = 'X'; }));
    LgeDbfFile renamed(path_);
    EXPECT_EQ(renamed.ProbeHeader(), 2) << "names are not compared";
}

// Two readers that share no code with this one read the same file.
TEST_F(BufferFile, IndependentReadersSeeTheSameValues)
{
    create(2);
    const std::string command =
        std::string("/usr/bin/python3 " KV_ODBC_TEST_DIR "/read_buffer_file.py ") + path_.string();
    // Captures standard output only, and a nonzero exit status fails the test before any text is
    // compared.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    // The script must print a header line and then both records for dbfread, followed by the same
    // for dbview. The comparison is exact, so text fields must arrive without their padding and
    // times with nine decimals.
    std::string expected;
    for (const char* reader : {"dbfread", "dbview"}) {
        expected += std::string(reader) + " header 449 record 724 count 2\n";
        for (int i = 0; i < 2; ++i) {
            const ActivityRecord r = sample(i);
            std::ostringstream line;
            char ts[64];
            std::snprintf(ts, sizeof ts, "%.9f", r.TimeStmp);
            line << reader << " " << kv::text::utf16ToUtf8(r.RecordID) << "|" << kv::text::utf16ToUtf8(r.ParentID)
                 << "|" << i << "|46006.500000000|" << ts << "|" << kv::text::utf16ToUtf8(r.MessageText)
                 << "|1|2|3|LINE-1|TEST-1 Driver|" << kv::text::utf16ToUtf8(r.UserID) << "|"
                 << kv::text::utf16ToUtf8(r.UserFullName) << "\n";
            expected += line.str();
        }
    }
    EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace kv::odbc
