/*
 * Checks that all 256 byte values survive a round trip through UTF-16 and that text the code page
 * cannot hold is refused.
 */
#include "platform/text/Windows1252.h"

#include <gtest/gtest.h>

namespace kv::text {
namespace {

TEST(Windows1252, EveryByteDecodesAndEncodesBack)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string text = windows1252ToUtf16(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(text[0x80], u'€');
    EXPECT_EQ(text[0x8E], u'Ž');
    EXPECT_EQ(text[0x9F], u'Ÿ');
    // Windows-1252 assigns no character to 0x9D, so it maps to the control code of equal value.
    EXPECT_EQ(text[0x9D], u'\u009D');
    EXPECT_EQ(text[0xE9], u'é');
    std::string back;
    ASSERT_TRUE(utf16ToWindows1252(text, back));
    EXPECT_EQ(back, all);
}

TEST(Windows1252, CharactersOutsideTheCodePageAreRefused)
{
    std::string out;
    // U+0080 is refused because byte 0x80 means the euro sign.
    for (std::u16string_view text : {u"カナ", u"a\u0080", u"\u0100", u"x\xD800"})
        EXPECT_FALSE(utf16ToWindows1252(text, out));
}

}  // namespace
}  // namespace kv::text
