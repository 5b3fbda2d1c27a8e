/*
 * Checks case-blind comparison on one shared table of name pairs, run through the UTF-8 and the
 * UTF-16 functions so that both widths must agree. Separate tests cover ordering, invalid UTF-8
 * and suffixes. The last one repeats the equality rows under a Turkish process locale to show that
 * the locale has no influence.
 */
#include "platform/text/NoCase.h"

#include "platform/text/Utf.h"

#include "platform/testing/ProcessLocale.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

namespace kv::text {
namespace {

// Both texts are UTF-8; the UTF-16 form is derived from them, so a row needs to be written only
// once.
struct NoCaseRow {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
};

// Names as the registry compares them; the same table runs in UTF-8 and UTF-16.
const NoCaseRow kRows[] = {
    {"ascii letters", "Software\\MixedCase", "SOFTWARE\\mixedcase", true},
    {"digits and signs stay", "a1_-.", "A1_-.", true},
    {"signs 0x20 apart are not letters", "[@", "{`", false},
    {"different length", "abc", "ab", false},
    {"latin-1 letters", "Ünïcode", "üNÏCODE", true},
    {"greek", "Σίσυφος", "ΣΊΣΥΦΟΣ", true},
    {"cyrillic", "Привет", "ПРИВЕТ", true},
    {"case is not accent", "Unicode", "Ünïcode", false},
    {"dotless i is not i", "ı", "I", false},
    {"long s is not s", "ſ", "S", false},
    {"dotted capital I is not i", "İ", "i", false},
    {"sharp s has no simple upper case", "ß", "SS", false},
    {"outside the BMP stays", "𐐨", "𐐀", false},
    {"outside the BMP equal", "𝒜", "𝒜", true},
};

// Equality, a compare result of 0 and identical upper-cased texts are three routes to the same
// answer, and each row demands that they agree. A change to one of them alone shows up here.
TEST(NoCase, ComparesByUnicodeSimpleUpperCaseInBothWidths)
{
    for (const NoCaseRow& r : kRows) {
        const std::u16string a = utf8ToUtf16(r.a), b = utf8ToUtf16(r.b);
        EXPECT_EQ(equalsNoCase(r.a, r.b), r.equal) << r.name;
        EXPECT_EQ(equalsNoCase(a, b), r.equal) << r.name;
        EXPECT_EQ(compareNoCase(r.a, r.b) == 0, r.equal) << r.name;
        EXPECT_EQ(compareNoCase(a, b) == 0, r.equal) << r.name;
        EXPECT_EQ(upperNoCase(r.a) == upperNoCase(r.b), r.equal) << r.name;
        EXPECT_EQ(upperNoCase(a) == upperNoCase(b), r.equal) << r.name;
    }
}

TEST(NoCase, OrdersByTheUpperCasedText)
{
    // "_" (5F) after "Z" (5A) once upper-cased, although it sorts before "a".
    EXPECT_LT(compareNoCase(std::string_view("z"), std::string_view("_")), 0);
    // Upper-casing turns "z" into 5A, below "_" at 5F; lower-casing would give 7A and reverse the
    // order.
    EXPECT_LT(compareNoCase(std::u16string_view(u"z"), std::u16string_view(u"_")), 0);
    // Compared as "ABC" and "AB": when one text is a prefix of the other, the longer one is
    // greater.
    EXPECT_GT(compareNoCase(std::string_view("abc"), std::string_view("AB")), 0);
    EXPECT_LT(compareNoCase(std::u16string_view(u"AB"), std::u16string_view(u"abc")), 0);
    EXPECT_EQ(upperNoCase(std::string_view("Grüße, ı")), "GRÜßE, ı");
}

// E4 and C4 would be a case pair in Latin-1, but as stray bytes they are not letters here, so they
// stay different from each other and from the valid two-byte "ä".
TEST(NoCase, InvalidUtf8MatchesOnlyItself)
{
    const std::string latin1 = "\xE4";  // 'ä' in Latin-1: not UTF-8
    EXPECT_TRUE(equalsNoCase(latin1, latin1));
    EXPECT_FALSE(equalsNoCase(latin1, "\xC4"));
    EXPECT_FALSE(equalsNoCase(latin1, "ä"));
    // A decoder that accepted the two bytes would read 2F, the slash.
    EXPECT_FALSE(equalsNoCase("\xC0\xAF", "/"));  // overlong
    // The literals are split because a hex escape takes every hex digit that follows, and "b" is
    // one. The valid letters around the stray bytes are still upper-cased.
    EXPECT_EQ(upperNoCase(std::string_view("a\xFF" "b\xC3")), "A\xFF" "B\xC3");
}

TEST(NoCase, EndsWith)
{
    EXPECT_TRUE(endsWithNoCase("TK_ZMT.DLL", ".dll"));
    EXPECT_TRUE(endsWithNoCase("zmt21.Nvs", ".NVS"));
    // A suffix as long as the text matches; in the next check it is longer than the text and must
    // give false.
    EXPECT_TRUE(endsWithNoCase(".nvs", ".NVS"));
    EXPECT_FALSE(endsWithNoCase("nvs", ".nvs"));
    EXPECT_FALSE(endsWithNoCase("file.nvsx", ".nvs"));
}

// The Turkish locale upper-cases 'i' to U+0130: a compare that followed the process locale
// would find "title" and "TITLE" different there.
TEST(NoCase, IsTheSameUnderATurkishProcessLocale)
{
    // Declared before the locale object, so it is destroyed after it and the directory lasts as
    // long as the locale is in use.
    kv::testing::TempMachineRoot root;
    kv::testing::ProcessLocale turkish(root.path() / "locale", "tr_TR");
    // A system where the locale cannot be set up skips the test instead of failing it.
    if (!turkish.error().empty())
        GTEST_SKIP() << turkish.error();
    for (const NoCaseRow& r : kRows) {
        EXPECT_EQ(equalsNoCase(r.a, r.b), r.equal) << r.name;
        EXPECT_EQ(equalsNoCase(utf8ToUtf16(r.a), utf8ToUtf16(r.b)), r.equal) << r.name;
    }
    EXPECT_TRUE(equalsNoCase("AuditingEnabled", "AUDITINGENABLED"));
    EXPECT_EQ(upperNoCase(std::u16string_view(u"title")), u"TITLE");
}

}  // namespace
}  // namespace kv::text
