// The EventItems collection: entries for the selected rows (or the clicked row), lookups
// and field values with their errors, the enumerator's Skip, and an older collection that
// keeps its own event list.
#include "Diagnostics/viewer/collections/EventItems.h"
#include "Diagnostics/viewer/collections/tests/CollectionTesting.h"
#include "Diagnostics/viewer/collections/tests/FakeHost.h"

#include "platform/com/Enumerators.h"

#include <gtest/gtest.h>

namespace kv::viewer::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

class EventItemsTest : public ::testing::Test {
protected:
    // Each call makes a new collection from the host's current selection, so a test sets the
    // selection first.
    ComPtr<IEventItems> events(std::optional<LONG> clicked = std::nullopt)
    {
        ComPtr<IEventItems> made;
        EXPECT_EQ(CEventItems::create(static_cast<IDispatch*>(host_.get()), *host_, clicked, made.put()), S_OK);
        return made;
    }

    static LONG count(IEventItems* items)
    {
        LONG n = -1;
        EXPECT_EQ(items->get_Count(&n), S_OK);
        return n;
    }

    // The row of each entry, read back through its field "row".
    std::vector<std::string> rows(IEventItems* items)
    {
        std::vector<std::string> all;
        // Items count from 1, so the loop includes the count itself.
        for (LONG i = 1; i <= count(items); ++i) {
            ComPtr<IEventItem> item;
            EXPECT_EQ(items->Item(i, item.put()), S_OK);
            Variant value;
            EXPECT_EQ(item->GetFieldValue(Bstr(u"row").get(), &value), S_OK);
            // A dash stands for an entry whose value was not delivered as a string, such as a row
            // that is not cached.
            all.push_back(value.vt == VT_BSTR ? Bstr(value.bstrVal).utf8() : "-");
        }
        return all;
    }

    // Gives the row one field that holds its own number, so a value read back tells which row an
    // entry stands for.
    void cache(LONG row) { host_->cached[row] = {{u"row", kv::text::utf8ToUtf16(std::to_string(row))}}; }

    ComPtr<FakeHost> host_ = kv::com::make<FakeHost>();
};

TEST_F(EventItemsTest, EntriesFollowTheSelection)
{
    for (LONG row : {2, 5, 9, 4})
        cache(row);
    // The third case has its rows out of numeric order to show that the order of selection is
    // kept. In the last, the clicked row 4 is ignored because rows are selected.
    const struct {
        std::vector<LONG> selection;
        std::optional<LONG> clicked;
        std::vector<std::string> rows;
    } cases[] = {
        {{}, std::nullopt, {}},
        {{}, 4, {"4"}},
        {{9, 2, 5}, std::nullopt, {"9", "2", "5"}},
        {{9, 2, 5}, 4, {"9", "2", "5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.size());
        host_->selection = c.selection;
        auto items = events(c.clicked);
        EXPECT_EQ(rows(items.get()), c.rows);
        EXPECT_EQ(host_->events.get() != nullptr, true);  // the control's list was replaced
        // Holds for the first case too: a list without entries still has both dimensions.
        EXPECT_EQ(SafeArrayGetDim(host_->events.get()), 2u);
    }
}

TEST_F(EventItemsTest, ItemAndFieldValueErrors)
{
    cache(7);
    host_->selection = {7, 8};  // 8 is not cached
    auto items = events();
    // With two entries, 3 is the first index past the end. lastErrorText() takes the error object
    // away, so each pass sees the error of its own call.
    for (LONG bad : {0, 3, -1}) {
        ComPtr<IEventItem> item;
        EXPECT_EQ(items->Item(bad, item.put()), E_FAIL) << bad;
        EXPECT_EQ(lastErrorText(), "Index must be greater than zero and less than or equal to Count");
    }
    ComPtr<IEventItem> cached, loading;
    ASSERT_EQ(items->Item(1, cached.put()), S_OK);
    // Being uncached does not keep row 8 out of the list; it matters when a field is read.
    ASSERT_EQ(items->Item(2, loading.put()), S_OK);

    // A recognisable value, which has to come back with both its type and its number unchanged.
    Variant untouched(std::int32_t{42});
    EXPECT_EQ(loading->GetFieldValue(Bstr(u"row").get(), &untouched), S_OK);
    EXPECT_EQ(shown(untouched), shown(Variant(std::int32_t{42})));

    Variant value;
    EXPECT_EQ(cached->GetFieldValue(Bstr(u"colour").get(), &value), E_FAIL);
    EXPECT_EQ(lastErrorText(), "colour is not a valid field name");
    // An unknown field is an error on a cached row, and the result stays empty.
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(cached->GetFieldValue(Bstr(u"row").get(), nullptr), E_POINTER);
}

TEST_F(EventItemsTest, EnumeratorSkipStopsAfterTheLast)
{
    host_->selection = {1, 2, 3};
    for (LONG row : host_->selection)
        cache(row);
    auto items = events();
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(items->get__NewEnum(unknown.put()), S_OK);
    ComPtr<IEnumVARIANT> walk;
    unknown->QueryInterface(IID_IEnumVARIANT, walk.putVoid());
    VARIANT item;
    ULONG fetched = 9;
    // Skipping exactly to the end is still a success; the following Next finds nothing left.
    EXPECT_EQ(walk->Skip(3), S_OK);
    EXPECT_EQ(walk->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(walk->Reset(), S_OK);
    // One more than there are gives S_FALSE and leaves the enumerator at the end, as the next call
    // shows.
    EXPECT_EQ(walk->Skip(4), S_FALSE);
    EXPECT_EQ(walk->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(walk->Reset(), S_OK);
    // Two skipped out of three leaves the third entry, row 3, for Next.
    EXPECT_EQ(walk->Skip(2), S_OK);
    ASSERT_EQ(walk->Next(1, &item, &fetched), S_OK);
    ComPtr<IEventItem> third;
    item.pdispVal->QueryInterface(IEventItem::kIid, third.putVoid());
    VariantClear(&item);
    Variant value;
    third->GetFieldValue(Bstr(u"row").get(), &value);
    EXPECT_EQ(shown(value), shown(Variant(u"3")));
}

// A newer SelectedEvents replaces the control's event list; the older collection and its
// items still read their own.
TEST_F(EventItemsTest, AnOlderCollectionKeepsItsOwnList)
{
    for (LONG row : {1, 2, 3})
        cache(row);
    host_->selection = {1, 2};
    auto older = events();
    ComPtr<IEventItem> second;
    ASSERT_EQ(older->Item(2, second.put()), S_OK);
    // From here the control's list has a single entry, so index 2 exists in the older list alone.
    host_->selection = {3};
    auto newer = events();
    EXPECT_EQ(rows(newer.get()), (std::vector<std::string>{"3"}));
    // Drops the test's reference to the collection; `second` holds another and must still find row
    // 2 through it.
    older.reset();
    Variant value;
    EXPECT_EQ(second->GetFieldValue(Bstr(u"row").get(), &value), S_OK);
    EXPECT_EQ(shown(value), shown(Variant(u"2")));
}

}  // namespace
}  // namespace kv::viewer::testing
