/*
 * Checks the 32-bit number readers by tables that give, for each text, the value, the place where
 * reading stopped and errno. The unsigned table carries most of the syntax cases, the signed one
 * concentrates on the limits, and a short test covers the char16_t overloads.
 */
#include "platform/text/Number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace kv::text {
namespace {

struct UlCase {
    const char* text;
    int base;
    std::uint32_t value;
    const char* rest;  // what *end points at
    int error;         // errno afterwards
};

// Some values worked out: "-4294967295" is 0 - 0xFFFFFFFF in 32 bits, which is 1; "zz" in base 36
// is 35 * 36 + 35 = 1295; "08" reads as octal, so it stops before the 8 with value 0.
TEST(Number, StrToUl32FollowsThe32BitWindowsLibrary)
{
    const UlCase cases[] = {
        {"4294967295", 0, 0xFFFFFFFFu, "", 0},
        {"4294967296", 0, 0xFFFFFFFFu, "", ERANGE},
        {"99999999999999999999", 10, 0xFFFFFFFFu, "", ERANGE},
        {"-1", 0, 0xFFFFFFFFu, "", 0},
        {"-4294967295", 0, 1u, "", 0},
        {"-4294967296", 0, 0xFFFFFFFFu, "", ERANGE},
        {"017", 0, 15u, "", 0},
        {"0x1F", 0, 31u, "", 0},
        {"0X1f", 16, 31u, "", 0},
        {"1F", 16, 31u, "", 0},
        {"0", 0, 0u, "", 0},
        {"08", 0, 0u, "8", 0},
        {"0x", 0, 0u, "x", 0},
        {"0xZ", 16, 0u, "xZ", 0},
        {"  \t+12abc", 0, 12u, "abc", 0},
        {"12 ", 10, 12u, " ", 0},
        {"1.2.3", 0, 1u, ".2.3", 0},
        {"abc", 0, 0u, "abc", 0},
        {"", 0, 0u, "", 0},
        {"-", 0, 0u, "-", 0},
        {"zz", 36, 1295u, "", 0},
        {"12", 1, 0u, "12", EINVAL},
        {"12", 37, 0u, "12", EINVAL},
    };
    for (const UlCase& c : cases) {
        // Cleared for each row, because a successful read leaves errno as it was and an earlier
        // ERANGE would show through.
        errno = 0;
        const char* end = nullptr;
        EXPECT_EQ(strToUl32(c.text, &end, c.base), c.value) << c.text;
        EXPECT_STREQ(end, c.rest) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
    }
}

// No field for the rest: these texts are numbers to their end, and the base is 0 throughout.
struct LCase {
    const char* text;
    std::int32_t value;
    int error;
};

TEST(Number, StrToL32SaturatesAt32Bits)
{
    const LCase cases[] = {
        {"2147483647", INT32_MAX, 0},
        {"2147483648", INT32_MAX, ERANGE},
        {"-2147483648", INT32_MIN, 0},
        {"-2147483649", INT32_MIN, ERANGE},
        {"0x7FFFFFFF", INT32_MAX, 0},
        {"0xFFFFFFFF", INT32_MAX, ERANGE},
        {"-0x10", -16, 0},
        {"-017", -15, 0},
        {"4294967296", INT32_MAX, ERANGE},
    };
    for (const LCase& c : cases) {
        errno = 0;
        const char* end = nullptr;
        EXPECT_EQ(strToL32(c.text, &end, 0), c.value) << c.text;
        // Holds for the saturated rows too: an overflow must not stop the reading early.
        EXPECT_EQ(*end, '\0') << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
    }
}

TEST(Number, Utf16FormReadsTheSame)
{
    const char16_t text[] = u"0x1Fg";
    const char16_t* end = nullptr;
    EXPECT_EQ(strToUl32(text, &end, 0), 31u);
    // Four units are read, "0x1F"; the "g" is no hex digit and stays for the caller.
    EXPECT_EQ(end, text + 4);
    // A null end pointer is allowed when the caller does not need the stopping place.
    EXPECT_EQ(strToL32(u"-1", nullptr, 0), -1);
}

}  // namespace
}  // namespace kv::text
