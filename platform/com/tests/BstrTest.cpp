/*
 * Checks the BSTR functions and the Bstr wrapper against the memory layout that callers of a BSTR
 * rely on: a byte count in front of the text and a two-byte NUL behind it. A table drives the
 * allocation cases, and separate tests cover null strings, reallocation from overlapping text, and
 * ownership in the wrapper. Lengths are compared in bytes and in 16-bit characters, since the two
 * differ for odd sizes.
 */
#include "platform/com/Bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

std::uint32_t prefixOf(BSTR s)
{
    std::uint32_t prefix = 0;
    // The count occupies the four bytes before the first character; memcpy reads them without an
    // aliasing cast.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    return prefix;
}

struct AllocCase {
    const char* name;
    std::function<BSTR()> make;
    UINT bytes;
    std::u16string_view text;  // the characters, embedded NULs included
};

TEST(Bstr, AllocationsKeepByteLengthPrefixAndTerminatingNul)
{
    const AllocCase cases[] = {
        {"plain", [] { return SysAllocString(u"abc"); }, 6, u"abc"},
        {"stops at first NUL", [] { return SysAllocString(u"ab\0cd"); }, 4, u"ab"},
        {"embedded NULs", [] { return SysAllocStringLen(u"a\0b\0", 4); }, 8, std::u16string_view(u"a\0b\0", 4)},
        {"null text zeroed", [] { return SysAllocStringLen(nullptr, 2); }, 4, std::u16string_view(u"\0\0", 2)},
        {"empty", [] { return SysAllocString(u""); }, 0, u""},
        {"odd byte length", [] { return SysAllocStringByteLen("abc", 3); }, 3, std::u16string_view(u"\x6261", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR s = c.make();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(prefixOf(s), c.bytes);
        EXPECT_EQ(SysStringByteLen(s), c.bytes);
        EXPECT_EQ(SysStringLen(s), c.bytes / 2);
        EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), c.text);
        // Stepping in bytes finds the terminator even for an odd size: "abc" has 3 bytes, so
        // SysStringLen gives 3 / 2 = 1 and the NUL is at bytes 3 and 4.
        const char* end = reinterpret_cast<const char*>(s) + c.bytes;
        EXPECT_EQ(end[0], 0);
        EXPECT_EQ(end[1], 0);
        SysFreeString(s);
    }
}

TEST(Bstr, NullIsTheEmptyString)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    kv::com::Bstr empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, kv::com::Bstr(u""));
    EXPECT_EQ(empty.utf8(), "");
}

TEST(Bstr, ReAllocFromItsOwnText)
{
    BSTR s = SysAllocString(u"hello");
    // The source lies inside the string being replaced, so the old block must stay readable until
    // its text is copied.
    ASSERT_TRUE(SysReAllocString(&s, s + 1));
    EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), u"ello");
    ASSERT_TRUE(SysReAllocStringLen(&s, s, 2));
    EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), u"el");
    ASSERT_TRUE(SysReAllocString(&s, nullptr));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, WrapperOwnsOneCopy)
{
    // The literal is split before "e" because e is a hex digit and would otherwise extend the \x9F
    // escape.
    auto a = kv::com::Bstr::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(a, std::u16string_view(u"Gr\u00FC\u00DFe"));
    EXPECT_EQ(a.utf8(), "Gr\xC3\xBC\xC3\x9F" "e");

    kv::com::Bstr b = a;
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ(b, a);

    kv::com::Bstr c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(c, a);

    *c.out() = SysAllocStringLen(u"x\0y", 3);
    EXPECT_EQ(c.view(), std::u16string_view(u"x\0y", 3));
    kv::com::Bstr d = c;  // copies past the embedded NUL
    EXPECT_EQ(d.length(), 3u);

    BSTR raw = d.detach();
    EXPECT_EQ(d.get(), nullptr);
    d.attach(raw);
    EXPECT_EQ(d.get(), raw);
}

}  // namespace
