// The log item stream: exact bytes, every VARIANT type, versions.
#include "Diagnostics/core/LogItemStream.h"
#include "ItemFixture.h"
#include "platform/com/SafeArray.h"

#include <cstring>

namespace {

using namespace kv::diagnostics;
using namespace kv::diagnostics::testing;

// ASSERT_EQ returns void and so cannot be used in a function with a result. EXPECT_EQ records a
// failed save, and the caller goes on with whatever bytes were written.
std::vector<std::uint8_t> saved(CQVXDiagnosticLogItem& item)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(item.SaveBytes(bytes), S_OK);
    return bytes;
}

// Builds the expected stream by hand, so a change of field order, width or default shows up here
// even if saving and loading still agree with each other. The sizes add up as 4 + 5 * 6 + 8 + 32 +
// 4 + 12 + 8 = 98.
TEST(LogItemStream, ANewItemSavesToTheExactLayout)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    // The creation time differs on each run, so it is read back from the item and put into the
    // expected bytes.
    const DATE created = item->Data().dateTime;
    // The version, 2, as four bytes with the low byte first.
    std::vector<std::uint8_t> expected = {2, 0, 0, 0};
    // Five empty strings of six bytes each: a four-byte length of 2, which counts bytes and
    // includes the terminator, then the terminating UTF-16 zero.
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), {2, 0, 0, 0, 0, 0});
    std::uint8_t date[8];
    std::memcpy(date, &created, 8);
    expected.insert(expected.end(), date, date + 8);
    expected.insert(expected.end(), 16 + 16, 0);                   // severity .. help context, GUID
    // The resource id of an item without one is -1, which is four bytes of 0xFF.
    expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});     // resource id
    expected.insert(expected.end(), 12, 0);                        // n, L, m
    expected.insert(expected.end(), {0, 0, 2, 0, 0, 0, 0, 0});     // user description VT_EMPTY as ""
    const auto bytes = saved(*item);
    EXPECT_EQ(bytes.size(), 98u);
    EXPECT_EQ(bytes, expected);
    // With no children, extended parameters or arguments the size announced by GetSizeMax equals
    // the bytes really written.
    ULARGE_INTEGER size{};
    ASSERT_EQ(item->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 98u);
}

TEST(LogItemStream, EveryVariantTypeRoundTrips)
{
    kv::testing::TempMachineRoot root;
    CY cy{};
    cy.int64 = -123456789;
    // The values sit near the limits of their types or carry a sign, so a wrong width or
    // signedness changes them: 4000000000 does not fit a signed 32-bit integer, nor
    // 18000000000000000000 a signed 64-bit one. VT_INT, VT_UINT and VT_ERROR share their storage
    // with the plain integers, so only the type tag tells them apart.
    const Variant cases[] = {
        Variant(std::int8_t{-5}), Variant(std::uint8_t{250}), Variant(std::int16_t{-30000}), Variant(true),
        Variant(std::uint16_t{65000}), Variant(std::int32_t{-2000000000}), Variant(1.5f),
        Variant(std::int32_t{-2147467259}, VT_ERROR), Variant(std::uint32_t{4000000000u}),
        Variant(std::int32_t{-7}, VT_INT), Variant(std::uint32_t{7}, VT_UINT), Variant(2.25), Variant(cy),
        Variant(45000.75, VT_DATE), Variant(std::int64_t{-9000000000}), Variant(std::uint64_t{18000000000000000000u}),
        Variant(u"text with \u00e9"), Variant(), Variant(static_cast<IUnknown*>(nullptr)),
    };
    auto item = newItem();
    std::vector<Variant> arguments(std::begin(cases), std::end(cases));
    ASSERT_EQ(put(*item, u"arglist", argList({})), S_OK);
    {
        Variant list;
        list.vt = VT_ARRAY | VT_VARIANT;
        list.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(arguments.size()));
        // SafeArrayPutElement stores a copy of the element, so the vector stays the reference for
        // the comparison below after the array is gone.
        for (LONG i = 0; i < static_cast<LONG>(arguments.size()); ++i)
            SafeArrayPutElement(list.parray, &i, &arguments[static_cast<std::size_t>(i)]);
        ASSERT_EQ(put(*item, u"arglist", list), S_OK);
    }
    auto copy = newItem();
    ASSERT_EQ(copy->LoadBytes(saved(*item)), S_OK);
    const auto back = copy->Data().arguments;
    ASSERT_EQ(back.size(), arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        SCOPED_TRACE(arguments[i].vt);
        EXPECT_EQ(back[i].vt, arguments[i].vt);
        // Strings are compared by content, since the loaded BSTR is another allocation with
        // another pointer. For the other types llVal covers all eight value bytes, so the bytes a
        // narrow type leaves unused must agree too.
        if (arguments[i].vt == VT_BSTR)
            EXPECT_EQ(text(back[i]), text(arguments[i]));
        else
            EXPECT_EQ(back[i].llVal, arguments[i].llVal);
    }
}

TEST(LogItemStream, EveryFieldRoundTripsAndTheCeMarkStaysBehind)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    // The declaration has to come before the put of batchid below, because an undeclared name is
    // refused. It also fixes the type: the text "77" is stored as the VT_I4 number 77.
    item->ParseExtendedSchema(u"<ElementType name=\"BatchID\" dt:type=\"int\"/>");
    put(*item, u"location", Variant(u"Line 3"));
    put(*item, u"provider", Variant(u"Mixer"));
    put(*item, u"username", Variant(u"op1"));
    put(*item, u"severity", Variant(std::int32_t{2}));
    put(*item, u"audience", Variant(std::int32_t{12}));
    put(*item, u"verbosity", Variant(std::int32_t{-3}));
    // A number given as msgtext is kept as the resource id, so it is checked through resourceId
    // below.
    put(*item, u"msgtext", Variant(std::int32_t{123}));
    put(*item, u"userdescription", Variant(u"Operator One"));
    put(*item, u"batchid", Variant(u"77"));
    put(*item, u"ce_based_message", Variant(true));
    item->SetHelpFile(const_cast<LPOLESTR>(u"help.chm"));
    item->SetHelpContext(42);
    item->SetGUID(CLSID_QVXDiagnosticLogItem);
    auto copy = newItem();
    ASSERT_EQ(copy->LoadBytes(saved(*item)), S_OK);
    const LogItemData a = item->Data(), b = copy->Data();
    EXPECT_EQ(b.location, a.location);
    EXPECT_EQ(b.provider, a.provider);
    EXPECT_EQ(b.userName, a.userName);
    EXPECT_EQ(b.helpFile, a.helpFile);
    EXPECT_EQ(b.dateTime, a.dateTime);
    EXPECT_EQ(b.severity, 2u);
    EXPECT_EQ(b.audience, 12u);
    EXPECT_EQ(b.verbosity, -3);
    EXPECT_EQ(b.helpContext, 42u);
    EXPECT_EQ(b.errorGuid, CLSID_QVXDiagnosticLogItem);
    EXPECT_EQ(b.resourceId, 123);
    EXPECT_EQ(text(b.userDescription), u"Operator One");
    ASSERT_EQ(b.extended.size(), 1u);
    EXPECT_EQ(b.extended[0].name, u"batchid");
    EXPECT_EQ(b.extended[0].type, VT_I4);
    EXPECT_EQ(b.extended[0].value.lVal, 77);
    // The mark was set to true on the source, so false here shows that the stream does not carry
    // it.
    EXPECT_FALSE(b.ceMark);
}

TEST(LogItemStream, AVersionOneStreamLoadsWithoutAUserDescription)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    put(*item, u"userdescription", Variant(u"kept out"));
    put(*item, u"msgtext", Variant(u"old"));
    auto bytes = saved(*item);
    // The version is stored low byte first, so changing the first byte alone turns 2 into 1.
    bytes[0] = 1;
    // The user description is the last part of the stream, so cutting the end leaves a version 1
    // layout. It takes two bytes of type, four of length and nine UTF-16 units, the eight of "kept
    // out" and the terminator: 24 bytes.
    bytes.resize(bytes.size() - (2 + 4 + 2 * 9));  // the user description
    auto copy = newItem();
    ASSERT_EQ(copy->LoadBytes(bytes), S_OK);
    EXPECT_EQ(text(get(*copy, u"msgtext")), u"old");
    EXPECT_EQ(get(*copy, u"userdescription").vt, VT_EMPTY);
}

TEST(LogItemStream, ChildrenTravelInsideTheParent)
{
    kv::testing::TempMachineRoot root;
    auto parent = newItem(), child = newItem(), grandchild = newItem();
    put(*grandchild, u"msgtext", Variant(u"third"));
    // The chain is built from the inside out: SetChild keeps the state of that moment, so child
    // needs its own child and text before parent takes it.
    ASSERT_EQ(child->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(grandchild.get())), S_OK);
    put(*child, u"msgtext", Variant(u"second"));
    ASSERT_EQ(parent->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get())), S_OK);
    put(*child, u"msgtext", Variant(u"changed later"));  // the child is a copy

    auto copy = newItem();
    ASSERT_EQ(copy->LoadBytes(saved(*parent)), S_OK);
    ComPtr<IUnknown> first, second, none;
    ASSERT_EQ(copy->GetChild(first.put()), S_OK);
    ComPtr<IQVXDiagnosticLogItemEx> firstItem;
    ASSERT_EQ(first.as(firstItem), S_OK);
    Variant v;
    firstItem->GetParam(Bstr(u"msgtext").get(), &v);
    EXPECT_EQ(text(v), u"second");
    ASSERT_EQ(firstItem->GetChild(second.put()), S_OK);
    ComPtr<IQVXDiagnosticLogItemEx> secondItem;
    ASSERT_EQ(second.as(secondItem), S_OK);
    // The end of a chain is reported as S_OK with a null pointer, not as an error.
    ASSERT_EQ(secondItem->GetChild(none.put()), S_OK);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
