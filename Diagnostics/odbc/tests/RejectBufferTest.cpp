// The records the table refused: kept in REJECTED.DAT, sent again from RESEND.DAT, and
// what is not sent stays there.
#include "Diagnostics/odbc/RejectBuffer.h"
#include "BufferFiles.h"
#include "Diagnostics/odbc/ExportControl.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::odbc {
namespace {

using testing::NumberedRecord;

// The digits are taken from index 7 of RecordID, so the seven characters before them must stay
// that long; stoi drops leading zeros.
int number(const ActivityRecord& r)
{
    const std::u16string id = r.RecordID;
    return std::stoi(std::string(id.begin() + 7, id.end()));
}

// A missing file and one that cannot be opened both give an empty list, which is why the test
// checks for the file's existence separately.
std::vector<int> numbers(const std::filesystem::path& path)
{
    std::vector<int> out;
    LgeDbfFile file(path);
    if (!std::filesystem::exists(path) || !file.OpenExisting(20, 0, kv::dbf::ModeRead))
        return out;
    file.Open(kv::dbf::ModeRead);
    ActivityRecord r;
    // Records are counted from 0, and the first failed read ends the list.
    for (std::int64_t n = 0; file.ReadRecord(n, &r); ++n)
        out.push_back(number(r));
    return out;
}

TEST(RejectBufferTest, KeptRecordsAreSentAgainAndWhatIsNotTakenStays)
{
    const struct {
        const char* name;
        int stopAt;  // the record at which the sender stops; 0: never
        bool taken;  // whether that record counts as taken
        std::vector<int> sent;
        std::vector<int> left;  // in RESEND.DAT afterwards; empty: the file is gone
        bool goOn;
    } cases[] = {
        {"all taken", 0, true, {1, 2, 3, 4, 5}, {}, true},
        {"the server cannot take the third now", 3, false, {1, 2, 3}, {3, 4, 5}, false},
        {"the third is refused again and the run ends", 3, true, {1, 2, 3}, {4, 5}, false},
        {"nothing taken", 1, false, {1}, {1, 2, 3, 4, 5}, false},
        {"the last ends the run", 5, true, {1, 2, 3, 4, 5}, {}, false},
    };
    const auto folder = BufferFolder();
    const auto resend = folder / RejectBuffer::kResendName;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        RejectBuffer rejects(folder);
        for (int id = 1; id <= 5; ++id)
            ASSERT_TRUE(rejects.Keep(NumberedRecord(id)));
        ASSERT_EQ(numbers(folder / RejectBuffer::kRejectedName), (std::vector<int>{1, 2, 3, 4, 5}));
        // Keep() fills REJECTED.DAT while Resend() reads RESEND.DAT, so the rename turns the kept
        // records into Resend's input.
        std::filesystem::rename(folder / RejectBuffer::kRejectedName, resend);
        std::vector<int> sent;
        // Sent holds whether the record was taken, then whether to go on. With stopAt 3 and taken
        // false, records 1 and 2 answer {true, true} and 3 answers {false, false}, so 3, 4 and 5
        // stay. Ids begin at 1, so stopAt 0 matches none.
        const bool goOn = rejects.Resend([&](const ActivityRecord& r) {
            sent.push_back(number(r));
            return number(r) == c.stopAt ? RejectBuffer::Sent{c.taken, false} : RejectBuffer::Sent{true, true};
        });
        EXPECT_EQ(goOn, c.goOn);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(std::filesystem::exists(resend), !c.left.empty());
        EXPECT_EQ(numbers(resend), c.left);
        // The temporary file must be gone after a partial run as well as a full one.
        EXPECT_FALSE(std::filesystem::exists(folder / ".RESEND.DAT.part"));
    }
}

}  // namespace
}  // namespace kv::odbc
