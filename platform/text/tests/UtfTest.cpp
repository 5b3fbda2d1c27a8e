/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, with a table of named cases for
 * each. Malformed input does not fail the conversion: U+FFFD takes its place and the valid text
 * around it is kept.
 */
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::text::utf16ToUtf8;
using kv::text::utf8ToUtf16;

TEST(Utf, Utf8ToUtf16)
{
    struct Case {
        const char* name;
        // Some literals are split, as in "\x80" "b", because a hex escape would otherwise swallow
        // the following b as another digit.
        std::string utf8;
        std::u16string utf16;
    };
    // A truncated, overlong or out-of-range sequence yields one U+FFFD as a whole, so E2 82 gives
    // one, while FF FE FD gives three.
    const Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "Transmitting block 12 of 4100", u"Transmitting block 12 of 4100"},
        {"two, three and four bytes", "\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80", u"\u00E9-\u20AC-\U0001F600"},
        {"ASCII after a pair", "\xF0\x9F\x98\x80z", u"\U0001F600z"},
        {"a lone continuation byte", "a\x80" "b", u"a\uFFFDb"},
        {"cut short at the end", "ab\xE2\x82", u"ab\uFFFD"},
        {"cut short by ASCII", "\xE2" "a", u"\uFFFDa"},
        {"overlong", "\xC0\xAF", u"\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"every byte malformed", "\xFF\xFE\xFD", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(Utf, Utf16ToUtf8)
{
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Flashing ZMT-1...", "Flashing ZMT-1..."},
        {"two, three and four bytes", u"\u00E9-\u20AC-\U0001F600", "\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80"},
        {"only three-byte characters", u"\u20AC\u20AC\u20AC", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {"a lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD800), "a\xEF\xBF\xBD"},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDC00)) + u"b", "\xEF\xBF\xBD" "b"},
        {"a high surrogate before ASCII", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

}  // namespace
