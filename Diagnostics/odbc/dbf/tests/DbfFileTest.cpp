/*
 * Exercises table files on disk: creation, buffered appends with flushes, reading through a
 * window, and the refusal of damaged headers. A small two-field schema writes the tables, and the
 * tests compare the raw bytes with the layout; reading back uses the base schema, which learns its
 * fields from the file. Each test works in its own temporary folder.
 */
#include "Diagnostics/odbc/dbf/DbfFile.h"

#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kv::dbf {
namespace {

// A record of two fields: a name of 6 characters and a two-digit number.
struct Pair {
    // Six characters and the terminating zero.
    char16_t name[7];
    std::int32_t number;
};

// Gives a new table its two fields and packs a Pair into 9 bytes: the deletion flag (a space for a
// live record), 6 for the name and 2 for the number. Each Pack moves `text` on to where the next
// field starts, so the calls must follow the order of the fields.
class PairSchema : public ZDbfSchema {
public:
    void DefineFields() override
    {
        SetField(0, std::make_unique<DbfStringField>(u"NAME", 6));
        SetField(1, std::make_unique<DbfNumericField>(u"NUMBER", 2));
    }
    int RecordToDbf(char* text, const void* record) override
    {
        const auto* p = static_cast<const Pair*>(record);
        *text++ = ' ';
        FieldAt(0)->Pack(text, p->name);
        FieldAt(1)->Pack(text, &p->number);
        return 2;
    }
};

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class DbfFileTest : public ::testing::Test {
protected:
    // Must stay ahead of path_, whose initializer uses it.
    kv::testing::TempMachineRoot root_;
    std::filesystem::path path_ = root_.path() / "PAIRS.DAT";
};

TEST_F(DbfFileTest, NewTableIsHeaderDescriptorsAndTerminator)
{
    ZDbfFile file(path_, std::make_unique<PairSchema>());
    ASSERT_TRUE(file.Create(1, 1, ModeWrite | ModeCreate));
    const std::string bytes = readAll(path_);
    // Two descriptors of 32 bytes, the 32 fixed bytes and the terminator: 97.
    ASSERT_EQ(bytes.size(), 32u * 2 + 33);
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(file.RecordCount(), 0u);
    EXPECT_EQ(file.HeaderLength(), 97);
    EXPECT_EQ(file.RecordLength(), 9);
    EXPECT_EQ(std::string(bytes.data() + 32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(bytes[32 + 11], 'C');
    EXPECT_EQ(bytes[32 + 12], 1);
    EXPECT_EQ(bytes[32 + 16], 6);
    EXPECT_EQ(bytes[64 + 11], 'N');
    // The flag byte takes offset 0 and NAME offsets 1 to 6, so NUMBER starts at 7.
    EXPECT_EQ(bytes[64 + 12], 7);
    EXPECT_EQ(bytes.back(), 0x0D);
    EXPECT_FALSE(file.Flush(ModeReadWrite)) << "nothing buffered";
}

TEST_F(DbfFileTest, EachFlushWritesItsRecordsOverThePreviousEndMark)
{
    ZDbfFile file(path_, std::make_unique<PairSchema>());
    // A write buffer of one record: the first append fills it and a second is refused until a
    // flush.
    ASSERT_TRUE(file.Create(1, 1, ModeWrite | ModeCreate));
    Pair a{u"ALPHA", 7};
    ASSERT_TRUE(file.AppendRecord(&a));
    EXPECT_TRUE(file.IsWriteBufferFull());
    EXPECT_FALSE(file.AppendRecord(&a));
    ASSERT_TRUE(file.Flush(ModeReadWrite));
    EXPECT_EQ(readAll(path_).substr(97), std::string(" ALPHA  7\x1A"));
    // Byte 4 is the low byte of the record count, which the flush must update along with the data.
    EXPECT_EQ(readAll(path_)[4], 1);

    Pair b{u"BETA", -1};
    ASSERT_TRUE(file.AppendRecord(&b));
    ASSERT_TRUE(file.Flush(ModeReadWrite));
    // The second record starts at 97 + 9 = 106, where the 0x1A stood, and a new mark follows it.
    EXPECT_EQ(readAll(path_).substr(97), std::string(" ALPHA  7 BETA  -1\x1A"));
    EXPECT_EQ(file.RecordCount(), 2u);

    // Opened while `file` still has the table open, so this also shows that a flush is visible to
    // another handle.
    ZDbfFile again(path_, std::make_unique<ZDbfSchema>());
    ASSERT_TRUE(again.OpenExisting(20, 0, ModeRead));
    EXPECT_EQ(again.RecordCount(), 2u);
    ASSERT_TRUE(again.ReadWindowAt(1, ModeRead));
    // Positions count from 0: starting at 1 leaves one record of two, although the window has room
    // for 20.
    EXPECT_EQ(again.ReadWindow()->Count(), 1);
    EXPECT_EQ(std::string(again.ReadWindow()->Slot(0), 9), " BETA  -1");
}

TEST_F(DbfFileTest, RefusesDamagedHeaders)
{
    {
        // The scope closes the table before its bytes are taken as the pattern for the damaged
        // copies.
        ZDbfFile file(path_, std::make_unique<PairSchema>());
        ASSERT_TRUE(file.Create(1, 1, ModeWrite | ModeCreate));
    }
    const std::string good = readAll(path_);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"ends before the terminator", good.substr(0, good.size() - 1)},
        {"ends inside a descriptor", good.substr(0, 50)},
        {"short header", good.substr(0, 20)},
        {"header length too small",
         [&] {
             // Low byte of the header length: 65 has room for one descriptor (32 + 32 + 1), but
             // two follow.
             std::string b = good;
             b[8] = 65;
             return b;
         }()},
        {"record length too large",
         [&] {
             // Low byte of the record length: 100 contradicts the 9 that the fields add up to.
             std::string b = good;
             b[10] = 100;
             return b;
         }()},
        {"unknown field type",
         [&] {
             std::string b = good;
             b[32 + 11] = 'M';
             return b;
         }()},
        {"logical field of length 2",
         [&] {
             // NUMBER keeps its length of 2, while a logical field is always 1 long.
             std::string b = good;
             b[64 + 11] = 'L';
             return b;
         }()},
    };
    for (const auto& c : cases) {
        writeAll(path_, c.bytes);
        ZDbfFile file(path_, std::make_unique<ZDbfSchema>());
        EXPECT_FALSE(file.OpenExisting(1, 1, ModeRead)) << c.what;
    }
}

TEST_F(DbfFileTest, FileErrorsCarryTheCause)
{
    ZDbfFile missing(root_.path() / "no-such-folder" / "X.DAT", std::make_unique<PairSchema>());
    try {
        missing.Create(1, 1, ModeWrite | ModeCreate);
        FAIL() << "created in a missing folder";
    } catch (const DbfError& e) {
        EXPECT_EQ(e.Cause(), ENOENT);
    }
    // A file that cannot be opened throws; false is kept for one that opens but is no valid table.
    EXPECT_THROW(missing.OpenExisting(1, 1, ModeRead), DbfError);
}

}  // namespace
}  // namespace kv::dbf
