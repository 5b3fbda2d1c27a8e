/*
 * Checks formatMessage against a table of formats, arguments and exact expected texts, then
 * separately the pointer insert, whose value changes between runs, and the UTF-16 overload. The
 * table also fixes the error behaviour: a missing or unfit argument leaves a bracketed note in the
 * text, and the rest of the format is still processed.
 */
#include "platform/text/FormatMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kv::text {
namespace {

// One row: the args are numbered from 1 in the format, so "%2" takes args[1].
struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

// The integer rows show that the size prefix cuts the value before it is printed: 70000 with "hd"
// keeps 16 bits, 70000 - 65536 = 4464; 200 with "hhd" is 200 - 256 = -56; 300 with "hhu" is 300 -
// 256 = 44.
TEST(FormatMessage, FormatsTheTableOfCases)
{
    // Non-ASCII on purpose: with "6.3s" the precision takes three characters, "Grü", and the width
    // adds three spaces. Counting UTF-8 bytes would cut inside the "ü", which takes two.
    const std::u16string wide = u"Grüße";
    const FormatCase cases[] = {
        // Inserts as the string tables use them.
        {"Item '%1!s!' in section [%2!s!] exceeds limit of %3!d!.", {"Rev", "Device", 32},
         "Item 'Rev' in section [Device] exceeds limit of 32."},
        {"%1 and %2", {"plain", u"wide"}, "plain and wide"},
        {"%2!lu! of %1!lu!", {7u, 4294967295u}, "4294967295 of 7"},
        {"0x%1!08lX!", {0x1Fu}, "0x0000001F"},
        {"%1!x!/%1!X!/%1!o!", {255}, "ff/FF/377"},
        {"%1!d!", {-5}, "-5"},
        {"%1!u!", {-1}, "4294967295"},
        {"%1!d!", {0xFFFFFFFFu}, "-1"},
        {"%1!I64d!", {-1234567890123LL}, "-1234567890123"},
        {"%1!hd!", {70000}, "4464"},
        {"%1!I64u!/%2!hhd!/%3!hhu!", {UINT64_MAX, 200, 300}, "18446744073709551615/-56/44"},
        {"%1!c!%2!C!", {'A', 0xE9}, "Aé"},
        // Width, precision and flags.
        {"[%1!5d!]", {42}, "[   42]"},
        {"[%1!-5d!]", {42}, "[42   ]"},
        {"[%1!+d!]", {42}, "[+42]"},
        {"[%1!.3d!]", {7}, "[007]"},
        {"[%1!8s!]", {"abc"}, "[     abc]"},
        {"[%1!-8s!]", {"abc"}, "[abc     ]"},
        {"[%1!.2s!]", {"abcdef"}, "[ab]"},
        {"[%1!6.3s!]", {wide}, "[   Grü]"},
        {"[%1!hs!|%1!ls!|%1!S!]", {"x"}, "[x|x|x]"},
        {"%1!.2f!", {3.14159}, "3.14"},
        {"%1!e!", {1.5}, "1.500000e+00"},
        {"%1!#x!", {255}, "0xff"},
        // Escapes.
        {"a%nb", {}, "a\r\nb"},
        {"a%rb%tc%bd", {}, "a\rb\tc d"},
        {"100%% %. %!", {}, "100% . !"},
        {"kept%0dropped", {}, "kept"},
        {"line\r\n", {}, "line\r\n"},
        {"tail%", {}, "tail"},
        {"%1%2", {"a", "b"}, "ab"},
        {"%10", {1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"}, "ten"},
        // Missing and unfit arguments.
        {"%1 and %2", {"one"}, "one and [missing %2]"},
        {"%3!d!", {}, "[missing %3]"},
        {"%1!d!", {"text"}, "[bad %1!d!]"},
        {"%1!s!", {42}, "[bad %1!s!]"},
        {"%1", {static_cast<const char*>(nullptr)}, "[bad %1]"},
        {"%1!f!", {1}, "[bad %1!f!]"},
        {"%1!p!", {1}, "[bad %1!p!]"},
        {"%1!n!", {1}, "[bad %1!n!]"},
        {"%1!*d!", {1}, "[bad %1!*d!]"},
        {"%1!#d!", {1}, "[bad %1!#d!]"},
        {"%1!5000d!", {1}, "[bad %1!5000d!]"},
        {"%1!d and more", {1}, "[bad %1!d and more]"},
        {"%1!d! ok", {1, 2, 3}, "1 ok"},
    };
    // The format is printed with a failure because the rows have no other name.
    for (const FormatCase& c : cases)
        EXPECT_EQ(formatMessage(c.format, c.args), c.expected) << c.format;
}

// Only the form can be checked, since the address differs from run to run: 16 upper-case digits,
// two for each byte of a 64-bit pointer, with leading zeros and no "0x".
TEST(FormatMessage, PointerShowsAllHexDigits)
{
    int x = 0;
    const std::string text = formatMessage("%1!p!", {static_cast<const void*>(&x)});
    EXPECT_EQ(text.size(), 16u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(FormatMessage, Utf16FormGivesTheSameText)
{
    EXPECT_EQ(formatMessage(u"Datei: %1!s!%n(%2!lu!) %3", {u"Größe.bin", 9u}),
              u"Datei: Größe.bin\r\n(9) [missing %3]");
}

}  // namespace
}  // namespace kv::text
