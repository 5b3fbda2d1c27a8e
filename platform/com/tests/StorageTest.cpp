// The storage in memory: named streams that share their bytes with the storage, names
// without case, and its errors.
#include "platform/com/ComPtr.h"
#include "platform/com/Storage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kv::com::ComPtr;
using Bytes = std::vector<std::uint8_t>;

// Writes through one stream object and reads through another opened by name, so the bytes have to
// live in the storage rather than in the stream that wrote them.
TEST(MemoryStorage, StreamsKeepTheirBytesByName)
{
    ComPtr<IStorage> storage;
    ASSERT_EQ(kv::com::createMemoryStorage(storage.put()), S_OK);
    ComPtr<IStream> written;
    ASSERT_EQ(storage->CreateStream(u"Contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                    written.put()),
              S_OK);
    const std::uint8_t data[] = {1, 2, 3};
    ULONG count = 0;
    ASSERT_EQ(written->Write(data, 3, &count), S_OK);

    ComPtr<IStream> read;
    // The writer is still open, at position 3, although both streams ask for exclusive sharing.
    // The new stream starts at position 0 and sees what was written without a commit.
    ASSERT_EQ(storage->OpenStream(u"CONTENTS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, read.put()), S_OK);
    std::uint8_t back[4] = {};
    // Four bytes are asked for and three exist, so the read succeeds with S_FALSE and count says
    // how much of the buffer is valid.
    EXPECT_EQ(read->Read(back, 4, &count), S_FALSE);
    EXPECT_EQ(Bytes(back, back + count), Bytes({1, 2, 3}));
    Bytes bytes;
    EXPECT_EQ(kv::com::memoryStreamBytes(read.get(), bytes), S_OK);
    EXPECT_EQ(bytes, Bytes({1, 2, 3}));

    // STGM_CREATE empties it; without, an existing name is refused.
    ComPtr<IStream> again;
    EXPECT_EQ(storage->CreateStream(u"contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, again.put()),
              STG_E_FILEALREADYEXISTS);
    EXPECT_FALSE(again);
    ASSERT_EQ(storage->CreateStream(u"contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                    again.put()),
              S_OK);
    // The emptied stream is opened once more by name, to show that the stored bytes are gone and
    // not just hidden from one stream object.
    ComPtr<IStream> empty;
    ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, empty.put()), S_OK);
    EXPECT_EQ(kv::com::memoryStreamBytes(empty.get(), bytes), S_OK);
    EXPECT_TRUE(bytes.empty());
}

TEST(MemoryStorage, Errors)
{
    ComPtr<IStorage> storage;
    ASSERT_EQ(kv::com::createMemoryStorage(storage.put()), S_OK);
    ComPtr<IStream> stream;
    // The calls run one after another on one storage. Each is expected to fail and so create
    // nothing, which keeps "Contents" missing for the last row. A row added here that succeeds
    // would change that.
    const struct {
        const char* name;
        HRESULT result;
        std::function<HRESULT()> call;
    } rows[] = {
        {"open missing", STG_E_FILENOTFOUND,
         [&] { return storage->OpenStream(u"Contents", nullptr, STGM_READ, 0, stream.put()); }},
        {"empty name", STG_E_INVALIDPARAMETER,
         [&] { return storage->CreateStream(u"", STGM_READWRITE | STGM_CREATE, 0, 0, stream.put()); }},
        {"name too long", STG_E_INVALIDPARAMETER,
         [&] {
             // The name has 34 characters; names in a storage may have at most 31.
             return storage->CreateStream(u"0123456789012345678901234567890123", STGM_READWRITE | STGM_CREATE, 0, 0,
                                          stream.put());
         }},
        {"create read-only", STG_E_INVALIDFUNCTION,
         [&] { return storage->CreateStream(u"Contents", STGM_READ, 0, 0, stream.put()); }},
        {"null result", STG_E_INVALIDPOINTER,
         [&] { return storage->CreateStream(u"Contents", STGM_READWRITE, 0, 0, nullptr); }},
        {"destroy missing", STG_E_FILENOTFOUND, [&] { return storage->DestroyElement(u"Contents"); }},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
}

}  // namespace
