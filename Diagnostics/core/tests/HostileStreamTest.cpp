// Streams from outside that must be refused without a crash or a large allocation.
#include "Diagnostics/core/LogItemStream.h"
#include "ItemFixture.h"
#include "platform/com/Stream.h"

#include <cstring>

namespace {

using namespace kv::diagnostics;
using namespace kv::diagnostics::testing;

// Starts from the valid stream of a new item, damages it at known offsets and checks that loading
// fails with the expected result. The offsets hold only for an item with empty strings and no
// arguments, child or extended parameters, so each test takes fresh bytes and puts its data in
// directly behind the count it changes. Valid streams are loaded as well, to show that the damage
// is what causes a refusal. The last test checks that a failed load does not alter an item already
// in use.
std::vector<std::uint8_t> newItemBytes()
{
    std::vector<std::uint8_t> bytes;
    newItem()->SaveBytes(bytes);
    return bytes;
}

// Overwrites four bytes in place, in the byte order of the host. The caller must make sure that at
// + 4 lies within the buffer.
void putU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// Offsets in the stream of a new item (all strings empty).
constexpr std::size_t kArgCount = 78;
// Each of these fields is four bytes long and they follow one another: 78 + 4 = 82, and 82 + 4 =
// 86.
constexpr std::size_t kChildLength = 82;
constexpr std::size_t kExtendedCount = 86;

class HostileStream : public ::testing::Test {
protected:
    HRESULT load(const std::vector<std::uint8_t>& bytes)
    {
        auto item = newItem();
        kv::com::ComPtr<IStream> stream;
        EXPECT_EQ(kv::com::createMemoryStream(bytes, stream.put()), S_OK);
        return item->Load(stream.get());
    }
    kv::testing::TempMachineRoot root;
};

TEST_F(HostileStream, HugeCountsAreRefusedBeforeAllocating)
{
    const std::pair<const char*, std::size_t> fields[] = {
        {"arguments", kArgCount}, {"child length", kChildLength}, {"extended parameters", kExtendedCount},
        {"first string", 4},
    };
    for (const auto& [what, offset] : fields) {
        SCOPED_TRACE(what);
        auto bytes = newItemBytes();
        // The value is so close to the 32-bit limit that adding 16 to it wraps to 0, so a length
        // check done by 32-bit addition could be passed by mistake.
        putU32(bytes, offset, 0xFFFFFFF0u);
        EXPECT_TRUE(FAILED(load(bytes)));
    }
}

TEST_F(HostileStream, EveryTruncationIsRefused)
{
    auto source = newItem();
    put(*source, u"arglist", argList({Variant(u"abc"), Variant(std::int32_t{1})}));
    source->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(newItem().get()));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(source->SaveBytes(bytes), S_OK);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // Cutting the last field of a version-2 stream leaves a valid version-1 shape
        // only when the version says 1; it says 2 here.
        EXPECT_TRUE(FAILED(load({bytes.begin(), bytes.begin() + static_cast<long>(n)}))) << n;
    }
    // The complete stream loads, so the failures above come from the cuts alone.
    EXPECT_EQ(load(bytes), S_OK);
}

TEST_F(HostileStream, ObjectsAndUnknownTypesAreRefused)
{
    // An argument is a two-byte type, low byte first, followed by its value. 0C 20 is 0x200C, an
    // array of variants, and 03 40 is 0x4003, an integer by reference. Objects carry a 16-byte
    // class ID, and only the all-zero one, a null object, is accepted. String lengths count bytes
    // and include the terminator, so 3 is odd and 2 leaves no room for "A" and its NUL.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> argument;  // one insertion argument
        HRESULT result;
    } cases[] = {
        {"object of a class", {13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, DISP_E_BADVARTYPE},
        {"dispatch of a class", {9, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x46}, DISP_E_BADVARTYPE},
        {"null object", {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, S_OK},
        {"array", {0x0C, 0x20, 2, 0, 0, 0, 0, 0}, DISP_E_BADVARTYPE},
        {"by reference", {3, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}, DISP_E_BADVARTYPE},
        {"record", {36, 0, 2, 0, 0, 0, 0, 0}, DISP_E_BADVARTYPE},
        {"odd string length", {8, 0, 3, 0, 0, 0, 0x41, 0, 0}, E_FAIL},
        {"unterminated string", {8, 0, 2, 0, 0, 0, 0x41, 0}, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = newItemBytes();
        putU32(bytes, kArgCount, 1);
        bytes.insert(bytes.begin() + kArgCount + 4, c.argument.begin(), c.argument.end());
        EXPECT_EQ(load(bytes), c.result);
    }
}

TEST_F(HostileStream, ADeclaredTypeBeyondSixteenBitsIsRefused)
{
    auto bytes = newItemBytes();
    putU32(bytes, kExtendedCount, 1);
    // Cut to 16 bits, 0x10003 would be 3, an ordinary integer type, so the loader has to check the
    // type before narrowing it.
    const std::vector<std::uint8_t> parameter = {2, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0};  // name "", type 0x10003
    bytes.insert(bytes.begin() + kExtendedCount + 4, parameter.begin(), parameter.end());
    EXPECT_EQ(load(bytes), DISP_E_BADVARTYPE);
}

// An item with `depth` children nested one in the other: a child is its parent's field 17.
std::vector<std::uint8_t> nested(int depth)
{
    const std::vector<std::uint8_t> item = newItemBytes();
    // What follows the child length field in an item. The stream is all the heads from the outside
    // in, the innermost item whole, then one tail for each parent.
    const std::size_t tail = item.size() - kChildLength - 4;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(item.size() * static_cast<std::size_t>(depth + 1));
    for (int k = depth; k > 0; --k) {
        bytes.insert(bytes.end(), item.begin(), item.begin() + kChildLength);
        // Head, length field and tail add up to one item, so a child with k - 1 descendants takes
        // k item sizes. For depth 2 and item size S the lengths are 2S and S, and the stream is 3S
        // long.
        const auto childSize = static_cast<std::uint32_t>(item.size() * static_cast<std::size_t>(k));
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(childSize), static_cast<std::uint8_t>(childSize >> 8),
                                   static_cast<std::uint8_t>(childSize >> 16), static_cast<std::uint8_t>(childSize >> 24)});
    }
    bytes.insert(bytes.end(), item.begin(), item.end());
    for (int k = 0; k < depth; ++k)
        bytes.insert(bytes.end(), item.end() - static_cast<long>(tail), item.end());
    return bytes;
}

TEST_F(HostileStream, ADeepChildChainIsRefused)
{
    // The limit itself is still allowed; one level more is refused.
    EXPECT_EQ(load(nested(LogItemStream::kMaxChildDepth)), S_OK);
    EXPECT_EQ(load(nested(LogItemStream::kMaxChildDepth + 1)), E_FAIL);
    EXPECT_EQ(load(nested(10000)), E_FAIL);
}

TEST_F(HostileStream, AFailedLoadLeavesTheItemAsItWas)
{
    auto item = newItem();
    put(*item, u"provider", Variant(u"Kept"));
    auto bytes = newItemBytes();
    // The bad count comes at byte 78, after other fields have been read. A loader that stored
    // fields as it went would have changed the item by then.
    putU32(bytes, kArgCount, 0xFFFFFFF0u);
    kv::com::ComPtr<IStream> stream;
    kv::com::createMemoryStream(bytes, stream.put());
    EXPECT_TRUE(FAILED(item->Load(stream.get())));
    EXPECT_EQ(text(get(*item, u"provider")), u"Kept");
}

}  // namespace
