// The FieldGroups collection over the fixture groups (base, Pumps, Tanks): entries for the
// non-base groups, lookups and their error texts, and IncludeFields changing the selection.
#include "Diagnostics/viewer/collections/FieldGroups.h"
#include "Diagnostics/viewer/collections/tests/CollectionTesting.h"
#include "Diagnostics/viewer/collections/tests/FakeHost.h"

#include "platform/com/Enumerators.h"

#include <gtest/gtest.h>

namespace kv::viewer::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Each test starts from a new host where Pumps is selected and Tanks is not, so an include flag
// that ignored the selection would be wrong for one of the two.
class FieldGroupsTest : public ::testing::Test {
protected:
    // host_ stands last in the class but has its initialiser there, so it is already made when
    // this body runs.
    FieldGroupsTest() { host_->loadGroups({u"Pumps"}); }

    // Makes a new collection over the current host_. A test that swaps the host must do so before
    // it calls this.
    ComPtr<IFieldGroups> groups()
    {
        ComPtr<IFieldGroups> made;
        EXPECT_EQ(CFieldGroups::create(static_cast<IDispatch*>(host_.get()), *host_, made.put()), S_OK);
        return made;
    }

    struct Seen {
        std::string name;
        std::string displayName;
        bool included;
    };
    // Reads everything through the interface getters at the time of the call, so a second call on
    // the same group shows what a put has changed.
    Seen seen(IFieldGroup* group)
    {
        Bstr name, display;
        VARIANT_BOOL included = 0;
        EXPECT_EQ(group->get_Name(name.out()), S_OK);
        EXPECT_EQ(group->get_DisplayName(display.out()), S_OK);
        EXPECT_EQ(group->get_IncludeFields(&included), S_OK);
        return {name.utf8(), display.utf8(), included != 0};
    }

    // Asks the field table and not the collection, which shows whether put_IncludeFields got
    // through to the selection. The second flag is only there because the call wants a place for
    // it.
    bool selected(const char16_t* displayName)
    {
        VARIANT_BOOL is = 0, shared = 0;
        host_->table.get_IsSelectedGroup(Bstr(displayName).get(), &is, &shared);
        return is != 0;
    }

    ComPtr<FakeHost> host_ = kv::com::make<FakeHost>();
};

TEST_F(FieldGroupsTest, EntriesStandForTheGroupsAfterTheBaseGroup)
{
    auto all = groups();
    LONG count = 0;
    ASSERT_EQ(all->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    // Tanks is looked up twice, by position 2 and by its full name, and both must give the same
    // entry. The name key is "SIM-1 Tanks"; the display name "Tanks" is no key.
    const struct {
        Variant index;
        const char* name;
        const char* displayName;
        bool included;
    } rows[] = {
        {at(1), "ZMT-1 Pumps", "Pumps", true},
        {at(2), "SIM-1 Tanks", "Tanks", false},
        {named(u"SIM-1 Tanks"), "SIM-1 Tanks", "Tanks", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shown(row.index));
        ComPtr<IFieldGroup> group;
        ASSERT_EQ(all->Item(row.index, group.put()), S_OK);
        const Seen s = seen(group.get());
        EXPECT_EQ(s.name, row.name);
        EXPECT_EQ(s.displayName, row.displayName);
        EXPECT_EQ(s.included, row.included);
    }
    // The list keeps the include flags as they were when it was filled.
    LONG flag[] = {1, 0};
    // The first index picks the cell and the second the entry, counted from zero: {1, 0} is the
    // include flag of Pumps, which Item reaches as 1. The flag is the 16-bit integer 1, not a
    // VARIANT_BOOL, whose true is -1.
    Variant include;
    SafeArrayGetElement(host_->groups.get(), flag, &include);
    EXPECT_EQ(shown(include), shown(Variant(std::int16_t(1))));
}

TEST_F(FieldGroupsTest, ItemErrorsCarryTheirTexts)
{
    auto all = groups();
    // With two entries, 0 and 3 are the nearest positions outside the valid 1 to 2. The named rows
    // show that a lookup takes the full name only and minds upper and lower case.
    const struct {
        Variant index;
        std::string text;
    } rows[] = {
        {at(0), "Index must be greater than zero and less than or equal to Count"},
        {at(3), "Index must be greater than zero and less than or equal to Count"},
        {at(-5), "Index must be greater than zero and less than or equal to Count"},
        {named(u"Tanks"), "A field group named Tanks was not found in the collection"},  // a display name
        {named(u"zmt-1 pumps"), "A field group named zmt-1 pumps was not found in the collection"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shown(row.index));
        ComPtr<IFieldGroup> group;
        EXPECT_EQ(all->Item(row.index, group.put()), E_FAIL);
        // A failed lookup must also leave the caller's pointer null.
        EXPECT_FALSE(group);
        EXPECT_EQ(lastErrorText(), row.text);
    }
}

// The base group stands first in the table: the walk passes over it and gives the
// selection to the table, with the other groups as they were.
TEST_F(FieldGroupsTest, IncludeFieldsChangesTheSelection)
{
    auto all = groups();
    // Both entries are fetched before either put, so the second put works on an object made before
    // the selection changed.
    ComPtr<IFieldGroup> tanks, pumps;
    ASSERT_EQ(all->Item(at(2), tanks.put()), S_OK);
    ASSERT_EQ(all->Item(at(1), pumps.put()), S_OK);

    EXPECT_EQ(tanks->put_IncludeFields(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(selected(u"Tanks"));
    EXPECT_TRUE(selected(u"Pumps"));
    EXPECT_TRUE(host_->table.selectionChanged());
    EXPECT_TRUE(seen(tanks.get()).included);

    EXPECT_EQ(pumps->put_IncludeFields(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(selected(u"Pumps"));
    EXPECT_TRUE(selected(u"Tanks"));
    // The put also writes the host's shared list: the cell {1, 0}, which is 1 after filling, must
    // now be 0.
    LONG flag[] = {1, 0};
    Variant include;
    SafeArrayGetElement(host_->groups.get(), flag, &include);
    EXPECT_EQ(shown(include), shown(Variant(std::int16_t(0))));
}

TEST_F(FieldGroupsTest, TheEnumeratorCountsFromOne)
{
    auto all = groups();
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(all->get__NewEnum(unknown.put()), S_OK);
    ComPtr<IEnumVARIANT> walk;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, walk.putVoid()), S_OK);
    // One more place than there are entries: Next has to answer S_FALSE and report 2 fetched,
    // which also tests the end of the walk.
    VARIANT items[3];
    ULONG fetched = 0;
    EXPECT_EQ(walk->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    std::vector<std::string> names;
    for (ULONG i = 0; i < fetched; ++i) {
        ComPtr<IFieldGroup> group;
        items[i].pdispVal->QueryInterface(IFieldGroup::kIid, group.putVoid());
        names.push_back(seen(group.get()).displayName);
        // The fetched variant owns a reference that the caller must release; group holds its own
        // from QueryInterface. The loop stops at fetched, so the third place is never read.
        VariantClear(&items[i]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Pumps", "Tanks"}));
}

// Without a table the list stays empty; the collection still answers.
TEST_F(FieldGroupsTest, NoTableNoEntries)
{
    // Replaces the constructor's host by one for which loadGroups never ran. The count starts at
    // -1 so that the 0 has to come from get_Count.
    host_ = kv::com::make<FakeHost>();
    auto all = groups();
    LONG count = -1;
    EXPECT_EQ(all->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kv::viewer::testing
