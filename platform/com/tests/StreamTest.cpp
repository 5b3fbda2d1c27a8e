/*
 * Runs one set of IStream checks against both a memory stream and a file stream, then tests what
 * is particular to each and how class ids and objects are written to streams. The shared checks
 * are parameterized: a StreamKind opens the stream and the fixture writes "hello" into it, so each
 * test begins with five bytes and the position at the end. The helpers report a stream's position,
 * size and contents through the interface alone. Reading the contents moves the position, so a
 * test that cares about it has to check it first.
 */
#include "platform/com/ComPtr.h"
#include "platform/com/Memory.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using kv::com::ComPtr;
using Bytes = std::vector<std::uint8_t>;

// Seek takes a union, which cannot be built from a number in the call itself; the helper sets its
// 64-bit member.
LARGE_INTEGER offset(LONGLONG v)
{
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}
ULARGE_INTEGER size(ULONGLONG v)
{
    ULARGE_INTEGER u;
    u.QuadPart = v;
    return u;
}

// Moving by zero from the current place reports the position without changing it.
ULONGLONG position(IStream* s)
{
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(offset(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}

// STATFLAG_NONAME asks for no name, so there is no string to free afterwards; the null check on
// pwcsName confirms it.
ULONGLONG statSize(IStream* s)
{
    STATSTG stat{};
    EXPECT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.pwcsName, nullptr);
    return stat.cbSize.QuadPart;
}

// Reads exactly as many bytes as Stat reports and expects S_OK, since a short read would give
// S_FALSE. It leaves the position at the end of the stream.
Bytes readAll(IStream* s)
{
    EXPECT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    Bytes out(statSize(s));
    ULONG read = 0;
    EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &read), S_OK);
    EXPECT_EQ(read, out.size());
    return out;
}

// The same semantics hold for the memory stream and the file stream.
struct StreamKind {
    const char* name;
    // The folder is for kinds that need a place on disk; the memory kind ignores it.
    std::function<ComPtr<IStream>(const std::filesystem::path& folder)> open;
};

// The test framework finds this function by its argument type and uses it to print the parameter.
// Without it the struct would appear as raw bytes.
void PrintTo(const StreamKind& c, std::ostream* os)
{
    *os << c.name;
}

// root_ is declared before stream_, so the stream is released first on destruction and its file is
// no longer in use when root_ goes. Swapping the two members would reverse that.
class StreamSemantics : public ::testing::TestWithParam<StreamKind> {
protected:
    void SetUp() override
    {
        stream_ = GetParam().open(root_.path());
        ASSERT_TRUE(stream_);
        const Bytes hello{'h', 'e', 'l', 'l', 'o'};
        ULONG written = 0;
        ASSERT_EQ(stream_->Write(hello.data(), 5, &written), S_OK);
        ASSERT_EQ(written, 5u);
    }

    kv::testing::TempMachineRoot root_;
    ComPtr<IStream> stream_;
};

TEST_P(StreamSemantics, SeekOriginsAndBeforeStart)
{
    ULARGE_INTEGER pos{};
    // From length 5, two back from the end is 3 and one back from there is 2. Three back from 2
    // would be -1, which is refused.
    EXPECT_EQ(stream_->Seek(offset(-2), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 3u);
    EXPECT_EQ(stream_->Seek(offset(-1), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 2u);
    EXPECT_EQ(stream_->Seek(offset(-3), STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(position(stream_.get()), 2u) << "a refused seek leaves the position";
    // 7 is none of the three seek origins.
    EXPECT_EQ(stream_->Seek(offset(0), 7, &pos), STG_E_INVALIDFUNCTION);
}

TEST_P(StreamSemantics, ReadAtAndBeyondEndGivesShortReads)
{
    std::uint8_t buffer[8]{};
    // A value no read here can produce, so the count must really be written.
    ULONG read = 99;
    ASSERT_EQ(stream_->Seek(offset(3), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream_->Read(buffer, 8, &read), S_FALSE);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[0], 'l');
    EXPECT_EQ(buffer[1], 'o');
    // Moving past the end is allowed. The read there gives no bytes and S_FALSE, not an error.
    ASSERT_EQ(stream_->Seek(offset(100), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream_->Read(buffer, 8, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(statSize(stream_.get()), 5u) << "seeking beyond the end does not grow the stream";
}

TEST_P(StreamSemantics, WriteBeyondEndFillsTheGapWithZeros)
{
    // Two past the end of five bytes is position 7, so offsets 5 and 6 become the gap and the
    // stream grows to 8.
    ASSERT_EQ(stream_->Seek(offset(2), STREAM_SEEK_END, nullptr), S_OK);
    const std::uint8_t x = 'x';
    ASSERT_EQ(stream_->Write(&x, 1, nullptr), S_OK);
    EXPECT_EQ(readAll(stream_.get()), (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 'x'}));
}

TEST_P(StreamSemantics, SetSizeTruncatesAndExtendsWithoutMoving)
{
    ASSERT_EQ(stream_->Seek(offset(4), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream_->SetSize(size(2)), S_OK);
    // The position stays at 4 although the stream now ends at 2.
    EXPECT_EQ(position(stream_.get()), 4u);
    EXPECT_EQ(statSize(stream_.get()), 2u);
    // Growing again must bring zeros, not the two letters that were cut off.
    ASSERT_EQ(stream_->SetSize(size(4)), S_OK);
    EXPECT_EQ(readAll(stream_.get()), (Bytes{'h', 'e', 0, 0}));
}

TEST_P(StreamSemantics, CopyToCopiesFromThePositionAndCountsBothSides)
{
    ComPtr<IStream> target;
    ASSERT_EQ(kv::com::createMemoryStream({}, target.put()), S_OK);
    ASSERT_EQ(stream_->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read{}, written{};
    // Asking for 100 bytes with 4 left still gives S_OK, unlike a short Read, so the two counts
    // are the way to see how much was copied.
    EXPECT_EQ(stream_->CopyTo(target.get(), size(100), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 4u);
    EXPECT_EQ(written.QuadPart, 4u);
    EXPECT_EQ(position(stream_.get()), 5u);
    EXPECT_EQ(readAll(target.get()), (Bytes{'e', 'l', 'l', 'o'}));
    EXPECT_EQ(stream_->CopyTo(nullptr, size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
}

TEST_P(StreamSemantics, RegionsCannotBeLocked)
{
    EXPECT_EQ(stream_->LockRegion(size(0), size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream_->UnlockRegion(size(0), size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamSemantics,
    ::testing::Values(StreamKind{"Memory",
                                 [](const std::filesystem::path&) {
                                     ComPtr<IStream> s;
                                     // A function that returns a value cannot use ASSERT; a failed
                                     // creation yields a null pointer, which SetUp then stops on.
                                     EXPECT_EQ(kv::com::createMemoryStream({}, s.put()), S_OK);
                                     return s;
                                 }},
                      StreamKind{"File",
                                 [](const std::filesystem::path& folder) {
                                     ComPtr<IStream> s;
                                     // STGM_CREATE is needed because the file does not exist yet,
                                     // and opening for writing alone does not make one.
                                     EXPECT_EQ(kv::com::createFileStream(folder / "data.bin",
                                                                         STGM_READWRITE | STGM_CREATE, s.put()),
                                               S_OK);
                                     return s;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStream, StartsWithItsBytesAndClonesShareThem)
{
    ComPtr<IStream> s;
    ASSERT_EQ(kv::com::createMemoryStream({1, 2, 3}, s.put()), S_OK);
    EXPECT_EQ(position(s.get()), 0u);
    ASSERT_EQ(s->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);

    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    EXPECT_EQ(position(clone.get()), 1u) << "a clone starts where the original was";
    const std::uint8_t nine = 9;
    // The write at position 1 replaces the 2, and the original stream sees it because both read
    // the same bytes.
    ASSERT_EQ(clone->Write(&nine, 1, nullptr), S_OK);
    EXPECT_EQ(position(s.get()), 1u) << "a clone has its own position";

    Bytes bytes;
    ASSERT_EQ(kv::com::memoryStreamBytes(s.get(), bytes), S_OK);
    EXPECT_EQ(bytes, (Bytes{1, 9, 3}));
}

TEST(FileStream, ModesAndErrors)
{
    kv::testing::TempMachineRoot root;
    const auto file = root.path() / "f.bin";
    ComPtr<IStream> s;
    EXPECT_EQ(kv::com::createFileStream(file, STGM_READ, s.put()), STG_E_FILENOTFOUND);
    // Write access without STGM_CREATE does not create a missing file.
    EXPECT_EQ(kv::com::createFileStream(file, STGM_READWRITE, s.put()), STG_E_FILENOTFOUND);
    { std::ofstream(file) << "abc"; }

    ASSERT_EQ(kv::com::createFileStream(file, STGM_READ, s.put()), S_OK);
    const std::uint8_t x = 'x';
    // Set to a non-zero value so that the refused write has to reset the count to 0.
    ULONG written = 7;
    EXPECT_EQ(s->Write(&x, 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(s->SetSize(size(0)), STG_E_ACCESSDENIED);
    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // Stat gives the file name without its folder, in memory that the caller frees with
    // CoTaskMemFree.
    EXPECT_EQ(std::u16string(stat.pwcsName), u"f.bin");
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
    EXPECT_EQ(stat.grfMode, STGM_READ);
    CoTaskMemFree(stat.pwcsName);
    ComPtr<IStream> clone;
    EXPECT_EQ(s->Clone(clone.put()), E_NOTIMPL);

    // Opening for writing without STGM_CREATE keeps the contents; with it, empties them.
    ASSERT_EQ(kv::com::createFileStream(file, STGM_WRITE, s.put()), S_OK);
    std::uint8_t buffer[1];
    // STGM_WRITE alone gives no right to read.
    EXPECT_EQ(s->Read(buffer, 1, nullptr), STG_E_ACCESSDENIED);
    ASSERT_EQ(s->Write(&x, 1, nullptr), S_OK);
    EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    // Drops the last reference so the file is closed before it is read back. The write began at
    // position 0, so only the "a" was replaced.
    s = nullptr;
    std::string text;
    std::getline(std::ifstream(file), text);
    EXPECT_EQ(text, "xbc");
    ASSERT_EQ(kv::com::createFileStream(file, STGM_WRITE | STGM_CREATE, s.put()), S_OK);
    EXPECT_EQ(statSize(s.get()), 0u);
}

TEST(ClassStm, WritesWindowsByteOrderAndReadsItBack)
{
    constexpr CLSID clsid = kv::com::guid("00112233-4455-6677-8899-AABBCCDDEEFF");
    ComPtr<IStream> s;
    ASSERT_EQ(kv::com::createMemoryStream({}, s.put()), S_OK);
    ASSERT_EQ(WriteClassStm(s.get(), clsid), S_OK);
    Bytes bytes;
    ASSERT_EQ(kv::com::memoryStreamBytes(s.get(), bytes), S_OK);
    // The first three fields of the id are stored low byte first, so 00112233 becomes 33 22 11 00;
    // the last eight bytes keep their written order.
    EXPECT_EQ(bytes, (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));

    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    CLSID back{};
    EXPECT_EQ(ReadClassStm(s.get(), &back), S_OK);
    EXPECT_EQ(back, clsid);
    // The first read took the 16 bytes there were.
    EXPECT_EQ(ReadClassStm(s.get(), &back), STG_E_READFAULT) << "nothing left to read";
}

TEST(LoadObjectFromStream, NullObjectAndUnlistedClass)
{
    constexpr CLSID listed = kv::com::guid("00112233-4455-6677-8899-AABBCCDDEEFF");
    constexpr CLSID unlisted = kv::com::guid("FFEEDDCC-BBAA-9988-7766-554433221100");
    ComPtr<IStream> s;
    ASSERT_EQ(kv::com::createMemoryStream({}, s.put()), S_OK);
    // A null object is saved as a null class id with no data behind it, so the id written next
    // follows directly and the two loads below read them in turn.
    ASSERT_EQ(OleSaveToStream(nullptr, s.get()), S_OK);
    ASSERT_EQ(WriteClassStm(s.get(), unlisted), S_OK);
    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);

    const CLSID allowed[] = {listed};
    ComPtr<IUnknown> object;
    // S_FALSE tells a stored null object from a failure. A caller that tests only for success must
    // still check the pointer.
    EXPECT_EQ(kv::com::loadObjectFromStream(s.get(), allowed, IID_IUnknown, object.putVoid()), S_FALSE);
    EXPECT_FALSE(object);
    // The id is read correctly but is not in the list, so the load stops with E_ACCESSDENIED and
    // gives no object.
    EXPECT_EQ(kv::com::loadObjectFromStream(s.get(), allowed, IID_IUnknown, object.putVoid()), E_ACCESSDENIED);
    EXPECT_FALSE(object);
}

}  // namespace
