// The message codecs between the log managers and the multiplexor, against bytes written
// out by hand, and bodies from outside that are short, long or malformed.
#include "Diagnostics/core/DiagnosticMessage.h"

#include "platform/com/Guid.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kv::diagnostics {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the message codecs against hand-written bytes, so the layout is checked independently of
// the code that produces it. Most tests walk a table of cases: an encoder's output is compared
// with literal bytes, then a decoder gets bodies that are cut, padded or malformed. Decoders
// report a bad body as an empty optional, while the adaptor list decoder returns the IDs it could
// read. ASSERT guards the optionals before they are dereferenced, and the case text in each
// message tells which row failed.
constexpr CLSID kClsid = kv::com::guid("01020304-0506-0708-090A-0B0C0D0E0F10");
constexpr CLSID kOther = kv::com::guid("A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90");

// kClsid in memory order: the first three fields little-endian.
const Bytes kClsidBytes = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes utf16le(std::u16string_view text)
{
    Bytes out;
    for (char16_t c : text)
        out.push_back(static_cast<std::uint8_t>(c)), out.push_back(static_cast<std::uint8_t>(c >> 8));
    return out;
}

TEST(IntProperty, AcceptsOnlyASigned32BitDecimal)
{
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"1", 1},           {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"2147483648", std::nullopt},
        {"", std::nullopt}, {" 1", std::nullopt},       {"1 ", std::nullopt},      {"1x", std::nullopt},
        {"+1", std::nullopt}, {"0x10", std::nullopt},   {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        kv::transport::Message message;
        message.setProperty(kMsgTypeProperty, c.text);
        EXPECT_EQ(intProperty(message, kMsgTypeProperty), c.expected) << '"' << c.text << '"';
    }
    // A property that is absent gives the same empty result as text that does not parse, so
    // callers cannot tell the two apart.
    kv::transport::Message empty;
    EXPECT_EQ(intProperty(empty, kMsgTypeProperty), std::nullopt);
    setIntProperty(empty, kTransIdProperty, -7);
    EXPECT_EQ(empty.property(kTransIdProperty), "-7");
}

TEST(AdaptorInfoBlock, FieldsSitAtTheirOffsets)
{
    AdaptorInfo info;
    // The four bytes of the severities all differ, so a wrong byte order shows: 0x01020307 must
    // come out as 07 03 02 01.
    info.supportedAudiences = 0x0000000F;
    info.supportedSeverities = 0x01020307;
    info.routed = {1, 2, 4, 8};
    info.name = u"Disk\u00e9";
    const auto block = info.encode();
    // Two 32-bit masks take bytes 0 to 7 and the four routed masks bytes 8 to 11, so the name
    // starts at byte 12.
    const Bytes head(block.begin(), block.begin() + 12);
    EXPECT_EQ(head, (Bytes{0x0F, 0, 0, 0, 0x07, 0x03, 0x02, 0x01, 1, 2, 4, 8}));
    // Five characters take ten bytes, 12 to 21. From byte 22 on the block must be zero, so the end
    // of a short name is marked and no leftover memory is sent.
    EXPECT_EQ(Bytes(block.begin() + 12, block.begin() + 22), utf16le(u"Disk\u00e9"));
    EXPECT_TRUE(std::all_of(block.begin() + 22, block.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(AdaptorInfoBlock, DecodesWhatItEncodesAndBoundsTheName)
{
    const struct {
        const char* what;
        std::size_t nameChars;
        std::size_t decodedChars;
    } cases[] = {{"empty", 0, 0}, {"short", 5, 5}, {"full", 128, 128}, {"too long is cut", 200, 128}};
    for (const auto& c : cases) {
        AdaptorInfo info;
        info.supportedAudiences = 9;
        info.supportedSeverities = 15;
        info.routed = {0, 15, 3, 8};
        // A name of 200 characters is cut to 128 without an error, so the round trip is exact only
        // up to that length.
        info.name = std::u16string(c.nameChars, u'n');
        const auto block = info.encode();
        const auto back = AdaptorInfo::decode(block);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->supportedAudiences, 9u) << c.what;
        EXPECT_EQ(back->supportedSeverities, 15u) << c.what;
        EXPECT_EQ(back->routed, info.routed) << c.what;
        EXPECT_EQ(back->name.size(), c.decodedChars) << c.what;
    }
}

TEST(AdaptorInfoBlock, HostileLengths)
{
    const struct {
        const char* what;
        std::size_t size;
        bool decodes;
    } cases[] = {{"empty", 0, false}, {"one short", AdaptorInfo::kSize - 1, false}, {"exact", AdaptorInfo::kSize, true},
                 {"longer", AdaptorInfo::kSize + 100, true}};
    for (const auto& c : cases) {
        // With every byte 0x41 no character of the name is zero, so decode has to stop at
        // kNameChars by itself. The 100 extra bytes of the last case must not lengthen the name.
        const Bytes bytes(c.size, 0x41);  // a name without its terminating NUL
        const auto info = AdaptorInfo::decode(bytes);
        ASSERT_EQ(info.has_value(), c.decodes) << c.what;
        if (info) {
            EXPECT_EQ(info->name.size(), AdaptorInfo::kNameChars) << c.what;
        }
    }
}

TEST(RoutingChangeBody, ClassIdThenTheFourMasks)
{
    RoutingChange change{kClsid, {3, 0, 7, 8}};
    // 16 bytes of class ID and one byte for each of the four masks make the 20 bytes that decode
    // needs as a minimum.
    Bytes expected = kClsidBytes;
    expected.insert(expected.end(), {3, 0, 7, 8});
    EXPECT_EQ(change.encode(), expected);

    const struct {
        const char* what;
        std::size_t size;
        bool decodes;
    } cases[] = {{"empty", 0, false}, {"one short", 19, false}, {"exact", 20, true}, {"longer", 64, true}};
    for (const auto& c : cases) {
        Bytes body = expected;
        // Cuts the body or pads it with 0xEE. At 64 bytes the 44 bytes of padding are ignored, and
        // the masks still come from bytes 16 to 19.
        body.resize(c.size, 0xEE);
        const auto back = RoutingChange::decode(body);
        ASSERT_EQ(back.has_value(), c.decodes) << c.what;
        if (back) {
            EXPECT_EQ(back->clsid, kClsid) << c.what;
            EXPECT_EQ(back->masks, change.masks) << c.what;
        }
    }
}

TEST(ClassIdBody, ExactlySixteenBytes)
{
    EXPECT_EQ(encodeClsid(kClsid), kClsidBytes);
    EXPECT_EQ(decodeClsid(kClsidBytes), kClsid);
    // Unlike the routing change, this body may not be longer either: 17 bytes are refused just as
    // 15 are.
    for (std::size_t size : {0u, 15u, 17u, 32u}) {
        Bytes body = kClsidBytes;
        body.resize(size, 0);
        EXPECT_EQ(decodeClsid(body), std::nullopt) << size;
    }
}

TEST(AdaptorListBody, RegistryFormsJoinedAndTerminated)
{
    const std::u16string a = u"{01020304-0506-0708-090A-0B0C0D0E0F10}";
    const std::u16string b = u"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}";
    // One semicolon stands between the IDs and none after the last. The terminator is written even
    // for an empty list, which is therefore two bytes long.
    Bytes expected = utf16le(a + u";" + b);
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(encodeAdaptorList({kClsid, kOther}), expected);
    EXPECT_EQ(encodeAdaptorList({}), (Bytes{0, 0}));
}

TEST(AdaptorListBody, DecodesTheClassIdsOfAnyBody)
{
    const std::u16string a = u"{01020304-0506-0708-090A-0B0C0D0E0F10}";
    const std::u16string b = u"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}";
    auto withNul = [](Bytes bytes) {
        bytes.insert(bytes.end(), {0, 0});
        return bytes;
    };
    Bytes odd = withNul(utf16le(a));
    // The ID has 38 characters, so the byte goes in at offset 76. It pairs with the first zero of
    // the terminator to make one more "{", and the other zero is left over as an odd last byte.
    // The text is then the ID with "{" behind it, which is no valid ID as a whole.
    odd.insert(odd.begin() + 2 * static_cast<std::ptrdiff_t>(a.size()), 0x7B);  // one stray byte before the NUL
    const struct {
        const char* what;
        Bytes body;
        std::vector<CLSID> expected;
    } cases[] = {
        {"empty body", {}, {}},
        {"only the terminator", {0, 0}, {}},
        {"one", withNul(utf16le(a)), {kClsid}},
        {"two", withNul(utf16le(a + u";" + b)), {kClsid, kOther}},
        {"no terminator", utf16le(a + u";" + b), {kClsid, kOther}},
        {"text after the terminator is ignored", [&] {
             Bytes bytes = withNul(utf16le(a));
             const Bytes more = utf16le(u";" + b);
             bytes.insert(bytes.end(), more.begin(), more.end());
             return bytes;
         }(), {kClsid}},
        {"empty and malformed parts are skipped", withNul(utf16le(u";;" + a + u";junk;{1234};" + b + u";")),
         {kClsid, kOther}},
        {"an odd length drops the last byte", [&] {
             // 76 bytes of text and one more make 77. The last byte is only half a character and
             // must not spoil the ID before it.
             Bytes bytes = utf16le(a);
             bytes.push_back(0x3B);
             return bytes;
         }(), {kClsid}},
        {"a stray character spoils the id", odd, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeAdaptorList(c.body), c.expected) << c.what;
}

}  // namespace
}  // namespace kv::diagnostics
