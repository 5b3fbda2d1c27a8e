// The Columns collection over a control stand-in: the columns it makes, positions that
// stay a permutation, Add and Remove with their errors, the members' errors, the live
// enumerator, and a collection that outlives the array the control replaced.
#include "Diagnostics/viewer/collections/Columns.h"
#include "Diagnostics/viewer/collections/tests/CollectionTesting.h"
#include "Diagnostics/viewer/collections/tests/FakeHost.h"

#include "platform/com/Enumerators.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::viewer::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Each test gets a fixture of its own and so starts with a fresh host. The helpers check the
// HRESULTs they meet, which lets the tests compare plain values.
class ColumnsTest : public ::testing::Test {
protected:
    // Makes a new collection at each call, over whatever array the host holds at that moment;
    // calling it twice on one host therefore tests a second read.
    ComPtr<IColumns> columns(FakeHost& host)
    {
        ComPtr<IColumns> made;
        EXPECT_EQ(CColumns::create(static_cast<IDispatch*>(&host), host, made.put()), S_OK);
        return made;
    }

    // Item hands out IDispatch, so the column interface has to be queried for. A failed lookup is
    // recorded as a test failure and gives a null pointer.
    ComPtr<IColumn> item(IColumns* from, Variant index)
    {
        ComPtr<IDispatch> found;
        EXPECT_EQ(from->Item(index, found.put()), S_OK);
        ComPtr<IColumn> column;
        if (found)
            found->QueryInterface(IColumn::kIid, column.putVoid());
        return column;
    }

    LONG count(IColumns* from)
    {
        // Starts at -1 so that a getter that succeeds without writing cannot pass for an empty
        // collection.
        LONG n = -1;
        EXPECT_EQ(from->get_Count(&n), S_OK);
        return n;
    }

    // The positions of the columns in index order.
    std::vector<LONG> positions(IColumns* from)
    {
        std::vector<LONG> all;
        for (LONG c = 0; c < count(from); ++c) {
            LONG p = -1;
            item(from, at(c))->get_Position(&p);
            all.push_back(p);
        }
        return all;
    }

    // Takes the getter as a member pointer, so one helper serves FieldName and HeaderText alike.
    std::string text(IColumn* column, HRESULT (IColumn::*get)(BSTR*))
    {
        Bstr value;
        EXPECT_EQ((column->*get)(value.out()), S_OK);
        return value.utf8();
    }

    ComPtr<FakeHost> host_ = kv::com::make<FakeHost>();
};

TEST_F(ColumnsTest, AFirstReadMakesTheTenBaseColumns)
{
    auto all = columns(*host_);
    ASSERT_EQ(count(all.get()), 10);
    // A sample of the ten, with the two hidden columns 7 and 8 among them.
    const struct {
        LONG index;
        const char* fieldName;
        const char* header;
        bool visible;
    } rows[] = {
        {0, "severity", "Severity", true},    {1, "audience", "Audience", true}, {3, "datetime", "Time", true},
        {7, "verbosity", "Verbosity", false}, {8, "msgtext", "Message", false},
        {9, "userdescription", "User Description", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        auto column = item(all.get(), at(row.index));
        EXPECT_EQ(text(column.get(), &IColumn::get_FieldName), row.fieldName);
        EXPECT_EQ(text(column.get(), &IColumn::get_HeaderText), row.header);
        // `base` starts at the opposite of the expected value, and so does `visible` for the
        // hidden rows, so a getter that writes nothing is noticed there.
        VARIANT_BOOL visible = 1, base = 0;
        LONG width = 0;
        EXPECT_EQ(column->get_Visible(&visible), S_OK);
        EXPECT_EQ(visible != 0, row.visible);
        EXPECT_EQ(column->get_IsBaseField(&base), S_OK);
        // Compared with VARIANT_TRUE, which is -1, so a plain 1 would fail here.
        EXPECT_EQ(base, VARIANT_TRUE);
        EXPECT_EQ(column->get_Width(&width), S_OK);
        EXPECT_EQ(width, 110);
    }
    EXPECT_EQ(positions(all.get()), (std::vector<LONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A second read finds them and adds nothing.
    EXPECT_EQ(count(columns(*host_).get()), 10);
}

// Tanks is selected and Pumps (three fields, before it in the table) is not: the columns
// of Tanks' fields keep their field's index, so FieldName and the header agree.
TEST_F(ColumnsTest, ExtendedColumnsKeepTheirFieldsIndex)
{
    host_->loadGroups({u"Tanks"});
    auto all = columns(*host_);
    ASSERT_GT(count(all.get()), 10);
    // Index 10 is the first place after the ten base columns, although the field behind it comes
    // later in the table.
    auto level = item(all.get(), at(10));
    EXPECT_EQ(text(level.get(), &IColumn::get_FieldName), "level");
    EXPECT_EQ(text(level.get(), &IColumn::get_HeaderText), "Level");
    kv::diagnostics::viewer::ColumnEntry entry;
    ASSERT_EQ(kv::diagnostics::viewer::readColumn(host_->columns.get(), 10, entry), S_OK);
    // The stored header is a field number, not text: ten base fields and the three of Pumps come
    // first, so Tanks' first field is 13. Comparing through shown() also checks that the type is
    // VT_I4.
    EXPECT_EQ(shown(entry.header), shown(Variant(std::int32_t(13))));
    VARIANT_BOOL visible = 1, base = 1;
    LONG width = 0;
    level->get_Visible(&visible);
    level->get_IsBaseField(&base);
    level->get_Width(&width);
    EXPECT_EQ(visible, VARIANT_FALSE);
    EXPECT_EQ(base, VARIANT_FALSE);
    EXPECT_EQ(width, 60);
    // A field without a width gets 110.
    LONG stampWidth = 0;
    // Found by its header text, which spares the test from relying on the column's index.
    item(all.get(), named(u"Stamp"))->get_Width(&stampWidth);
    EXPECT_EQ(stampWidth, 110);
}

TEST_F(ColumnsTest, PositionMovesTheColumnsBetween)
{
    // Each list gives the position of columns 0 to 9 in index order. For 3 to 6, column 3 takes
    // position 6 and columns 4, 5 and 6 step left to 3, 4 and 5; for 6 to 2, columns 2 to 5 step
    // right to 3 to 6.
    const struct {
        LONG from;
        LONG to;
        std::vector<LONG> positions;
    } rows[] = {
        {3, 6, {0, 1, 2, 6, 3, 4, 5, 7, 8, 9}},
        {6, 2, {0, 1, 3, 4, 5, 6, 2, 7, 8, 9}},
        {0, 9, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {9, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.from);
        // Moves are stored in the host's array, so each row needs a new host to start from the
        // untouched order.
        host_ = kv::com::make<FakeHost>();
        auto all = columns(*host_);
        EXPECT_EQ(item(all.get(), at(row.from))->put_Position(row.to), S_OK);
        EXPECT_EQ(positions(all.get()), row.positions);
        // One notice for the whole move, however many columns had to step aside.
        EXPECT_EQ(host_->layoutChanges, 1);
    }
    // Reads the host of the last row, where 9 went to 0, so column 4 now stands at position 5.
    // That is why its position is read below and not assumed.
    auto all = columns(*host_);
    auto column = item(all.get(), at(4));
    const int changes = host_->layoutChanges;
    LONG p = 0;
    column->get_Position(&p);
    EXPECT_EQ(column->put_Position(p), S_OK);  // unchanged: nothing sent
    EXPECT_EQ(column->put_Position(-1), E_INVALIDARG);
    // With ten columns the positions run from 0 to 9, so 10 is the first value past the end.
    EXPECT_EQ(column->put_Position(10), E_INVALIDARG);
    EXPECT_EQ(host_->layoutChanges, changes);
}

TEST_F(ColumnsTest, AddAndRemove)
{
    auto all = columns(*host_);
    ComPtr<IDispatch> added;
    EXPECT_EQ(all->Add(Bstr(u"Note").get(), VARIANT_TRUE, 80, added.put()), S_OK);
    EXPECT_EQ(host_->layoutChanges, 1);
    ASSERT_EQ(count(all.get()), 11);
    ComPtr<IColumn> note;
    added->QueryInterface(IColumn::kIid, note.putVoid());
    LONG position = 0, width = 0;
    note->get_Position(&position);
    note->get_Width(&width);
    // A new column goes to the end of the display order: after positions 0 to 9 it gets 10.
    EXPECT_EQ(position, 10);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(text(note.get(), &IColumn::get_HeaderText), "Note");
    // An added column has a header but no field behind it, and the getter reports that as an empty
    // name with S_OK.
    EXPECT_EQ(text(note.get(), &IColumn::get_FieldName), "");

    ComPtr<IDispatch> again;
    // Headers have to be unique, because Item and Remove also look columns up by header. The
    // refused call leaves the result null and adds no column.
    EXPECT_EQ(all->Add(Bstr(u"Note").get(), VARIANT_TRUE, 80, again.put()), E_FAIL);
    EXPECT_FALSE(again);
    EXPECT_EQ(all->Add(Bstr(u"Severity").get(), VARIANT_FALSE, 80, again.put()), E_FAIL);  // a base header
    EXPECT_EQ(all->Add(Bstr(u"Hidden").get(), VARIANT_FALSE, 50, again.put()), S_OK);
    EXPECT_EQ(host_->layoutChanges, 1);  // a hidden column is not laid out
    ASSERT_EQ(count(all.get()), 12);

    // The rows run in order on one collection, so each count builds on the row before. Base
    // columns are refused by index and by header alike. Removing Note at 10 brings Hidden down
    // from 11, so the last row, again index 10, removes Hidden.
    const struct {
        Variant index;
        HRESULT result;
        LONG countAfter;
    } rows[] = {
        {at(0), E_INVALIDARG, 12},         {named(u"Severity"), E_INVALIDARG, 12},
        {named(u"nothing"), E_FAIL, 12},   {at(12), DISP_E_BADINDEX, 12},
        {at(-1), DISP_E_BADINDEX, 12},     {named(u"Note"), S_OK, 11},
        {named(u"Note"), E_FAIL, 11},      {at(10), S_OK, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shown(row.index));
        EXPECT_EQ(all->Remove(row.index), row.result);
        EXPECT_EQ(count(all.get()), row.countAfter);
    }
    // Both added columns are gone and the base columns stand where they began.
    EXPECT_EQ(positions(all.get()), (std::vector<LONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A column removed from the middle of the display order: the later ones move left, the
// columns after it in the array move down with all their attributes.
TEST_F(ColumnsTest, RemoveKeepsThePositionsWithoutGaps)
{
    auto all = columns(*host_);
    ComPtr<IDispatch> a, b;
    // A gets index 10 and B index 11. Their widths differ by one so that the end of the test can
    // tell whose attributes ended up at index 10.
    all->Add(Bstr(u"A").get(), VARIANT_FALSE, 31, a.put());
    all->Add(Bstr(u"B").get(), VARIANT_FALSE, 32, b.put());
    // Puts A at position 2 and pushes columns 2 to 9 to 3 to 10. Removing A has to take those back
    // by one and bring B from 11 to 10.
    EXPECT_EQ(item(all.get(), named(u"A"))->put_Position(2), S_OK);
    EXPECT_EQ(all->Remove(named(u"A")), S_OK);
    EXPECT_EQ(positions(all.get()), (std::vector<LONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    auto last = item(all.get(), at(10));
    LONG width = 0;
    last->get_Width(&width);
    EXPECT_EQ(text(last.get(), &IColumn::get_HeaderText), "B");
    EXPECT_EQ(width, 32);
}

TEST_F(ColumnsTest, MemberErrors)
{
    auto all = columns(*host_);
    // Index 42 gives an item all the same, so the range error has to come from the item's own
    // members.
    auto beyond = item(all.get(), at(42));  // found without a range test
    ASSERT_TRUE(beyond);
    VARIANT_BOOL flag = 0;
    LONG value = 0;
    Bstr textOut;
    // The calls are wrapped so that they run in the loop below, where a mismatch is reported with
    // the row's name. The three shared variables above just receive results.
    const struct {
        const char* name;
        HRESULT result;
        std::function<HRESULT()> call;
    } rows[] = {
        {"HeaderText beyond", DISP_E_BADINDEX, [&] { return beyond->get_HeaderText(textOut.out()); }},
        {"Visible beyond", DISP_E_BADINDEX, [&] { return beyond->get_Visible(&flag); }},
        {"put Visible beyond", DISP_E_BADINDEX, [&] { return beyond->put_Visible(VARIANT_TRUE); }},
        {"Width beyond", DISP_E_BADINDEX, [&] { return beyond->get_Width(&value); }},
        {"put Position beyond", DISP_E_BADINDEX, [&] { return beyond->put_Position(1); }},
        {"FieldName beyond", DISP_E_BADINDEX, [&] { return beyond->get_FieldName(textOut.out()); }},
        {"put Width 0", E_UNEXPECTED, [&] { return item(all.get(), at(0))->put_Width(50); }},
        {"put Width 2", E_UNEXPECTED, [&] { return item(all.get(), at(2))->put_Width(50); }},
        {"put HeaderText", E_NOTIMPL, [&] { return item(all.get(), at(3))->put_HeaderText(Bstr(u"x").get()); }},
        {"ToolTipText", E_NOTIMPL, [&] { return item(all.get(), at(3))->get_ToolTipText(textOut.out()); }},
        {"Item of no header", E_FAIL, [&] {
             ComPtr<IDispatch> none;
             return all->Item(named(u"nothing"), none.put());
         }},
        {"_NewEnum null", E_INVALIDARG, [&] { return all->get__NewEnum(nullptr); }},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    // None of the refused calls may have caused a new layout.
    EXPECT_EQ(host_->layoutChanges, 0);

    // Width and visibility of a column from 3 on: stored and laid out, once per change.
    auto time = item(all.get(), at(3));
    EXPECT_EQ(time->put_Width(140), S_OK);
    EXPECT_EQ(time->put_Width(140), S_OK);
    EXPECT_EQ(time->put_Visible(VARIANT_FALSE), S_OK);
    EXPECT_EQ(time->put_Visible(VARIANT_FALSE), S_OK);
    // Four puts, but the second of each pair repeats the stored value and sends nothing.
    EXPECT_EQ(host_->layoutChanges, 2);
    time->get_Width(&value);
    time->get_Visible(&flag);
    EXPECT_EQ(value, 140);
    EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST_F(ColumnsTest, TheEnumeratorReadsTheCountAtEveryNext)
{
    auto all = columns(*host_);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(all->get__NewEnum(unknown.put()), S_OK);
    ComPtr<IEnumVARIANT> walk;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, walk.putVoid()), S_OK);

    VARIANT items[12];
    // Starts at a value no request here could return, so a count that was not written is noticed.
    ULONG fetched = 99;
    ASSERT_EQ(walk->Next(1, items, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    ASSERT_EQ(items[0].vt, VT_DISPATCH);
    ComPtr<IColumn> first;
    items[0].pdispVal->QueryInterface(IColumn::kIid, first.putVoid());
    // `first` has a reference of its own by now, so the one from the array can be released.
    VariantClear(&items[0]);
    EXPECT_EQ(text(first.get(), &IColumn::get_FieldName), "severity");

    ComPtr<IDispatch> added;
    all->Add(Bstr(u"Late").get(), VARIANT_FALSE, 10, added.put());
    // One item was taken, and with Late there are eleven columns, so ten remain. Asking for twelve
    // returns those ten with S_FALSE, the COM answer for fewer than requested.
    EXPECT_EQ(walk->Next(12, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 10u);  // 1 .. 10, the late column included
    for (ULONG i = 0; i < fetched; ++i)
        VariantClear(&items[i]);

    EXPECT_EQ(walk->Next(1, nullptr, &fetched), E_INVALIDARG);
    EXPECT_EQ(walk->Reset(), S_OK);
    // The count may be null when a single item is requested.
    EXPECT_EQ(walk->Next(1, items, nullptr), S_OK);
    VariantClear(&items[0]);
    ComPtr<IEnumVARIANT> copy;
    EXPECT_EQ(walk->Clone(copy.put()), E_NOTIMPL);
}

// A load of the saved properties replaces the control's array: a collection made before
// keeps working on the array it was made with and never touches the new one.
TEST_F(ColumnsTest, ACollectionKeepsItsArrayAfterTheControlReplacedIt)
{
    auto before = columns(*host_);
    auto column = item(before.get(), at(5));
    // Exchanges the host's handle for an empty array; the array that `before` holds is left as it
    // was.
    host_->columns = makeSharedArray({4, 0});
    ComPtr<IDispatch> added;
    EXPECT_EQ(before->Add(Bstr(u"Kept").get(), VARIANT_FALSE, 10, added.put()), S_OK);
    EXPECT_EQ(count(before.get()), 11);
    // Kept went into the old array, which now has eleven columns, while the new one is still
    // empty.
    EXPECT_EQ(kv::diagnostics::viewer::columnCount(host_->columns.get()), 0);
    EXPECT_EQ(text(column.get(), &IColumn::get_FieldName), "provider");
    before.reset();
    EXPECT_EQ(text(column.get(), &IColumn::get_HeaderText), "Provider");  // the item holds the collection
    // A new collection fills the replacement array with the ten base columns, and Kept is not
    // among them.
    EXPECT_EQ(count(columns(*host_).get()), 10);
}

}  // namespace
}  // namespace kv::viewer::testing
