/*
 * Checks the text form of each field type by packing a value, comparing the exact characters and
 * unpacking them again. The two helpers carry most tests and also verify how far the cursor moves;
 * the string test drives Unpack itself because its output is a buffer. The last test covers the
 * order of the sorted list, including equal items.
 */
#include "Diagnostics/odbc/dbf/DbfField.h"
#include "Diagnostics/odbc/dbf/SortedList.h"

#include "platform/testing/ProcessLocale.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

namespace kv::dbf {
namespace {

// Packs one value into a text of exactly the field's length. The cursor check matters because a
// record packs its fields back to back with one cursor: a field that moved it too far or too
// little would shift those after it.
std::string pack(const ZDbfField& f, const void* slot)
{
    std::string text(f.Length(), '\0');
    char* cursor = text.data();
    f.Pack(cursor, slot);
    EXPECT_EQ(cursor, text.data() + f.Length());
    return text;
}

// The counterpart of pack: `text` must hold at least the field's length, and T must be the type
// that the field stores, since Unpack gets only an untyped pointer.
template <typename T>
T unpack(const ZDbfField& f, const std::string& text)
{
    T value{};
    const char* cursor = text.data();
    f.Unpack(cursor, &value);
    EXPECT_EQ(cursor, text.data() + f.Length());
    return value;
}

// `back` differs from `value` where the field is too narrow: 105 in two characters is stored as
// "10" and reads back as 10.
struct NumericCase {
    int length;
    std::int32_t value;
    const char* text;
    std::int32_t back;
};

TEST(DbfNumericField, PacksRightAlignedAndCutsFromTheRight)
{
    const NumericCase cases[] = {
        {2, 100, "10", 10},
        {2, 105, "10", 10},
        {2, -1, "-1", -1},
        {2, 7, " 7", 7},
        {3, 1000, "100", 100},
        {3, 0, "  0", 0},
        {11, INT32_MIN, "-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) {
        const DbfNumericField f(u"N", static_cast<std::uint8_t>(c.length));
        const std::string text = pack(f, &c.value);
        EXPECT_EQ(text, c.text) << c.value;
        EXPECT_EQ(unpack<std::int32_t>(f, text), c.back) << c.value;
    }
    const DbfNumericField f(u"N", 4);
    // A blank field counts as zero, and reading stops at the first character that is no digit, so
    // " -7x" gives -7.
    EXPECT_EQ(unpack<std::int32_t>(f, "    "), 0);
    EXPECT_EQ(unpack<std::int32_t>(f, " -7x"), -7);
}

// `decimals` is the wish and `length` the limit: 12345.0 with two decimals would be "12345.00",
// and six characters keep "12345.". When the digits before the point do not fit, asterisks fill
// the field and it reads back as DBL_MAX.
struct FloatCase {
    int length;
    int decimals;
    double value;
    const char* text;
    double back;
};

// A decimal comma in the process locale must not reach the file.
TEST(DbfFloatField, FormatsWithAPointWhateverTheLocale)
{
    kv::testing::TempMachineRoot root;
    kv::testing::ProcessLocale german(root.path() / "locale", "de_DE");
    // A machine where the German locale cannot be set up skips the test instead of failing it.
    if (!german.error().empty())
        GTEST_SKIP() << german.error();
    const FloatCase cases[] = {
        {24, 24, 46006.5, "46006.500000000000000000", 46006.5},
        {24, 22, 46006.25, "46006.250000000000000000", 46006.25},
        {6, 2, 1.5, "  1.50", 1.5},
        {6, 2, 12345.0, "12345.", 12345.0},  // digits after the point dropped from the right
        {4, 1, 123456.0, "****", DBL_MAX},   // too wide before the point
        {6, 2, -2.25, " -2.25", -2.25},
    };
    for (const auto& c : cases) {
        const DbfFloatField f(u"F", static_cast<std::uint8_t>(c.length), static_cast<std::uint8_t>(c.decimals));
        const std::string text = pack(f, &c.value);
        EXPECT_EQ(text, c.text) << c.value;
        EXPECT_EQ(unpack<double>(f, text), c.back) << c.value;
    }
    // One asterisk anywhere in the field is enough for the overflow value, here DBL_MAX written
    // out.
    EXPECT_EQ(unpack<double>(DbfFloatField(u"F", 5, 1), "  * 1"), 1.7976931348623157e308);
}

TEST(DbfStringField, CutsAtCharacterBoundariesAndTrims)
{
    struct Case {
        int length;
        std::u16string value;
        std::string text;
        std::u16string back;
    };
    // Lengths count UTF-8 bytes, not characters. Packing keeps the leading tab, while unpacking
    // trims both ends: "\tx y " is padded to six bytes and comes back as "x y".
    const Case cases[] = {
        {5, u"abc", "abc  ", u"abc"},
        {5, u"abcdefg", "abcde", u"abcde"},
        {5, u"ab   ", "ab   ", u"ab"},
        {6, u"\tx y ", "\tx y  ", u"x y"},
        // "ä" takes two bytes; the third byte would split "€" (three bytes).
        {4, u"\u00e4\u20ac", "\xc3\xa4  ", u"\u00e4"},
        {5, u"\u00e4\u20ac", "\xc3\xa4\xe2\x82\xac", u"\u00e4\u20ac"},
        {8, u"\U0001F600x", "\xf0\x9f\x98\x80x   ", u"\U0001F600x"},
    };
    for (const auto& c : cases) {
        const DbfStringField f(u"C", static_cast<std::uint8_t>(c.length));
        // One unit more than the field's length, so that a value filling the field still has its
        // terminator.
        std::u16string slot(c.length + 1, u'\0');
        std::copy_n(c.value.begin(), std::min<std::size_t>(c.value.size(), c.length), slot.begin());
        const std::string text = pack(f, slot.data());
        EXPECT_EQ(text, c.text);
        // Filled with 'x' so that a terminator Unpack failed to write shows up below.
        std::u16string back(c.length + 1, u'x');
        const char* cursor = text.data();
        f.Unpack(cursor, back.data());
        EXPECT_EQ(std::u16string(back.c_str()), c.back);
        // The last unit must be zero even when the text is shorter than the field.
        EXPECT_EQ(back[c.length], u'\0');
    }
}

TEST(DbfBooleanAndDateFields, RoundTrip)
{
    const DbfBooleanField l(u"L");
    // Any nonzero value packs as "T" and comes back as 1, so 5 does not survive the round trip.
    const std::int32_t yes = 5, no = 0;
    EXPECT_EQ(pack(l, &yes), "T");
    EXPECT_EQ(pack(l, &no), "F");
    for (const char* t : {"T", "t", "Y", "y"})
        EXPECT_EQ(unpack<std::int32_t>(l, t), 1) << t;
    for (const char* t : {"F", "N", " ", "?"})
        EXPECT_EQ(unpack<std::int32_t>(l, t), 0) << t;

    const DbfDateField d(u"D");
    std::tm tm{};
    // Years count from 1900 and months from 0, so this is 15 December 2026; -1 lets mktime work
    // out daylight saving time.
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_isdst = -1;
    const std::int64_t afternoon = std::mktime(&tm);
    EXPECT_EQ(pack(d, &afternoon), "20261215");
    // The field stores no time of day, so 13:00 comes back as local midnight.
    tm.tm_hour = 0;
    EXPECT_EQ(unpack<std::int64_t>(d, "20261215"), std::mktime(&tm));
    EXPECT_EQ(unpack<std::int64_t>(d, "notadate"), 0);
}

// A sortable item whose tag records the order of insertion, to tell equal times apart. The
// downcast in the comparison holds only while the list contains nothing but Timed items.
class Timed : public ZSortable {
public:
    Timed(int time, int tag) : time(time), tag(tag) {}
    bool IsGreaterThan(const ZSortable& other) const override { return time > static_cast<const Timed&>(other).time; }
    int time;
    int tag;
};

TEST(ZSortedObList, KeepsDescendingOrderNewEqualItemsFirst)
{
    ZSortedObList list;
    int tag = 0;
    for (int t : {5, 3, 8, 3})
        list.Insert(std::make_unique<Timed>(t, tag++));
    std::vector<std::pair<int, int>> order;
    for (const auto& item : list.items()) {
        const auto& t = static_cast<const Timed&>(*item);
        order.emplace_back(t.time, t.tag);
    }
    // The second 3 (tag 3) passes the first one (tag 1) on its way from the tail and stops behind
    // 5, the first greater item.
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{8, 2}, {5, 0}, {3, 3}, {3, 1}}));
}

}  // namespace
}  // namespace kv::dbf
