// The field table's image in the persisted arrays: written from a loaded table, read back
// into a table, and checked before use when it comes from a stream.
#include "Diagnostics/viewer/fields/FieldTable.h"

#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::viewer {
namespace {

using kv::viewer::testing::FakeDisplay;
using kv::viewer::testing::fixtureGroups;

// Takes a field table through its persisted arrays and back. The fixture loads a table with Pumps
// as the committed selection; the tests inspect its images slot by slot, or hand copies to a
// second table that has no service and read them there. Copies are deep, so an edit in one case
// reaches neither the loaded table nor the next case. A group image with bad counts or a bad shape
// must build no table, while a bad map number costs a group only its map.
SafeArrayPtr copyOf(SAFEARRAY* array)
{
    SAFEARRAY* copy = nullptr;
    SafeArrayCopy(array, &copy);
    return SafeArrayPtr(copy);
}

// Gives the number of elements in each dimension, on the understanding that lower bounds are 0.
// SAFEARRAY dimensions count from 1 and the result from 0. A failed call leaves -1 and so gives 0.
std::array<LONG, 3> counts(SAFEARRAY* image)
{
    std::array<LONG, 3> out{};
    for (UINT d = 1; d <= 3; ++d) {
        LONG upper = -1;
        SafeArrayGetUBound(image, d, &upper);
        out[d - 1] = upper + 1;
    }
    return out;
}

// Returns a pointer into the array's own data, not a copy, so writing through it changes the
// image. It is valid only while the array lives, and null when the indices lie outside the bounds.
VARIANT* slot(SAFEARRAY* image, LONG a, LONG b, LONG c)
{
    const LONG indices[3] = {a, b, c};
    void* p = nullptr;
    return SUCCEEDED(SafeArrayPtrOfIndex(image, indices, &p)) ? static_cast<VARIANT*>(p) : nullptr;
}

class StateArrays : public ::testing::Test {
protected:
    StateArrays()
    {
        auto display = kv::com::make<FakeDisplay>();
        display->groups = fixtureGroups();
        // Pumps in use, as a committed selection.
        SafeArrayPtr select(SafeArrayCreateVector(VT_VARIANT, 0, 1));
        LONG first = 0;
        kv::com::Variant name(std::u16string_view(u"ZMT-1 Pumps"));
        SafeArrayPutElement(select.get(), &first, &name);
        // The selection has to be in place before the load, which marks the groups whose internal
        // name it holds. That is why the element is ZMT-1 Pumps and not the display name.
        loaded_.setPersistedArrays(std::move(select), nullptr, nullptr);
        loaded_.LoadFieldGroups(display.get(), 1033);
    }

    // A table that has only the persisted arrays of `loaded_`, changed by `edit`.
    FieldTable restored(const std::function<void(SAFEARRAY* groups, SAFEARRAY* enums)>& edit = {})
    {
        FieldTable table;
        auto groups = copyOf(loaded_.groupImage());
        auto enums = copyOf(loaded_.enumImage());
        // An empty std::function tests false; calling it would throw. The edit has to come before
        // the arrays are moved into the table.
        if (edit)
            edit(groups.get(), enums.get());
        table.setPersistedArrays(copyOf(loaded_.selectGroups()), std::move(groups), std::move(enums));
        return table;
    }

    FieldTable loaded_;
};

TEST_F(StateArrays, TheImageHoldsEveryFieldAndMap)
{
    SAFEARRAY* groups = loaded_.groupImage();
    ASSERT_TRUE(groups);
    // Three groups, four fields because Tanks has the most, and ten slots. Groups with fewer
    // fields leave the remaining rows empty.
    EXPECT_EQ(counts(groups), (std::array<LONG, 3>{3, 4, 10}));
    // Field 1 of Tanks (shared from Pumps, so it has Pumps' map as its group's map 1).
    const auto text = [&](LONG f, LONG s) {
        const VARIANT* v = slot(groups, 2, f, s);
        return v && v->vt == VT_BSTR ? std::u16string(v->bstrVal, SysStringLen(v->bstrVal)) : u"(not text)";
    };
    EXPECT_EQ(text(1, kSlotFieldName), u"pump_state");
    EXPECT_EQ(text(1, kSlotShared), u"Pumps");
    EXPECT_EQ(text(1, kSlotDisplayName), u"Tanks");
    EXPECT_EQ(text(1, kSlotGroupName), u"SIM-1 Tanks");
    EXPECT_EQ(slot(groups, 2, 1, kSlotSelected)->lVal, 0);
    EXPECT_EQ(slot(groups, 1, 0, kSlotSelected)->lVal, 1);
    // Maps are numbered over the groups that have one. The base group has none, so Pumps' map is 0
    // and Tanks', although equal in content, is 1.
    EXPECT_EQ(slot(groups, 2, 1, kSlotMapNumber)->lVal, 1);
    EXPECT_EQ(slot(groups, 2, 0, kSlotFieldCount)->lVal, 4);
    EXPECT_EQ(slot(groups, 0, 0, kSlotMapNumber)->vt, VT_EMPTY) << "the base group has no map";
    EXPECT_EQ(slot(groups, 1, 3, kSlotFieldName)->vt, VT_EMPTY) << "past Pumps' three fields";

    SAFEARRAY* enums = loaded_.enumImage();
    // Two maps, three entries in the larger one, four slots; an entry repeats its map's number in
    // its first slot.
    EXPECT_EQ(counts(enums), (std::array<LONG, 3>{2, 3, 4}));
    EXPECT_EQ(slot(enums, 1, 2, kSlotMap)->lVal, 1);
    EXPECT_EQ(std::u16string_view(slot(enums, 1, 2, kSlotBitmap)->bstrVal), u"green");
}

TEST_F(StateArrays, ATableWithoutMapsHasAnEmptyEnumerationImage)
{
    auto display = kv::com::make<FakeDisplay>();
    display->groups = {fixtureGroups()[0]};
    FieldTable table;
    table.LoadFieldGroups(display.get(), 1033);
    EXPECT_EQ(counts(table.groupImage()), (std::array<LONG, 3>{1, 2, 10}));
    ASSERT_TRUE(table.enumImage());
    EXPECT_EQ(SafeArrayGetDim(table.enumImage()), 3u);
    EXPECT_EQ(counts(table.enumImage()), (std::array<LONG, 3>{0, 0, 0}));
}

TEST_F(StateArrays, ReadBackGivesTheSameGroups)
{
    FieldTable table = restored();
    ASSERT_EQ(table.ReadStateArrays(), S_OK);
    ASSERT_EQ(table.groups().size(), loaded_.groups().size());
    for (std::size_t g = 0; g < table.groups().size(); ++g) {
        const FieldGroup& a = loaded_.groups()[g];
        const FieldGroup& b = table.groups()[g];
        EXPECT_EQ(b.fieldNames, a.fieldNames);
        EXPECT_EQ(b.columnNames, a.columnNames);
        EXPECT_EQ(b.dataTypes, a.dataTypes);
        EXPECT_EQ(b.defaultWidths, a.defaultWidths);
        EXPECT_EQ(b.sharedMarkers, a.sharedMarkers);
        EXPECT_EQ(b.displayName, a.displayName);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.selected, a.selected);
        EXPECT_EQ(b.fieldCount, a.fieldCount);
        // Stops the test when only one side has a map, since the comparisons below dereference
        // both.
        ASSERT_EQ(b.map.has_value(), a.map.has_value());
        if (a.map) {
            EXPECT_EQ(b.map->values, a.map->values);
            EXPECT_EQ(b.map->texts, a.map->texts);
            EXPECT_EQ(b.map->bitmaps, a.map->bitmaps);
        }
    }
    EXPECT_EQ(table.extendedFieldCount(), 0u) << "reading the image leaves the count as it was";
    EXPECT_EQ(table.ReadStateArrays(), S_FALSE) << "only with no table";
}

// The same failure without stored arrays leaves no table. Here the load reads the groups from the
// image and takes their selection from the stored internal names.
TEST_F(StateArrays, TheServiceFailingFallsBackToTheImage)
{
    auto display = kv::com::make<FakeDisplay>();
    display->listFails = true;
    FieldTable table = restored();
    table.LoadFieldGroups(display.get(), 1033);
    ASSERT_TRUE(table.hasTable());
    EXPECT_EQ(table.groups().size(), 3u);
    EXPECT_TRUE(table.groups()[1].selected);
}

struct HostileCase {
    const char* what;
    std::function<void(SAFEARRAY* groups, SAFEARRAY* enums)> edit;
};

// Clears the slot first so that a string it may hold is freed before the type and value are
// overwritten. The indices must lie inside the image.
void setNumber(SAFEARRAY* image, LONG a, LONG b, LONG c, LONG value)
{
    VARIANT* v = slot(image, a, b, c);
    VariantClear(v);
    v->vt = VT_I4;
    v->lVal = value;
}

// The field dimension is 4, so a count of 5 is the first that no longer fits. The count sits in
// the row of a group's field 0, and one bad count rejects the whole image, not just its group.
TEST_F(StateArrays, AnImageWhoseCountsDoNotFitBuildsNoTable)
{
    const HostileCase cases[] = {
        {"a field count past the field dimension", [](SAFEARRAY* g, SAFEARRAY*) { setNumber(g, 1, 0, kSlotFieldCount, 5); }},
        {"a huge field count", [](SAFEARRAY* g, SAFEARRAY*) { setNumber(g, 2, 0, kSlotFieldCount, 0x7FFFFFFF); }},
        {"a negative field count", [](SAFEARRAY* g, SAFEARRAY*) { setNumber(g, 0, 0, kSlotFieldCount, -1); }},
        {"a field count that is text", [](SAFEARRAY* g, SAFEARRAY*) {
             // The base group does have two fields, so this case is refused for the type of the
             // value alone.
             kv::com::Variant text(std::u16string_view(u"2"));
             text.detach(slot(g, 0, 0, kSlotFieldCount));
         }},
    };
    for (const auto& c : cases) {
        FieldTable table = restored(c.edit);
        EXPECT_EQ(table.ReadStateArrays(), E_INVALIDARG) << c.what;
        EXPECT_FALSE(table.hasTable()) << c.what;
        EXPECT_TRUE(table.groupImage()) << c.what << ": the stored image is kept";
    }
}

TEST_F(StateArrays, AnImageOfTheWrongShapeBuildsNoTable)
{
    // Each bound is an element count followed by a lower bound. The three-dimensional shapes
    // differ from a valid 3 x 4 x 10 image in one respect each: nine slots, or a first index of 1.
    const SAFEARRAYBOUND flat[2] = {{3, 0}, {4, 0}};
    const SAFEARRAYBOUND fewSlots[3] = {{3, 0}, {4, 0}, {9, 0}};
    const SAFEARRAYBOUND shifted[3] = {{3, 1}, {4, 0}, {10, 0}};
    const std::pair<const char*, SAFEARRAY*> cases[] = {
        {"two dimensions", SafeArrayCreate(VT_VARIANT, 2, flat)},
        {"nine slots", SafeArrayCreate(VT_VARIANT, 3, fewSlots)},
        {"a lower bound of 1", SafeArrayCreate(VT_VARIANT, 3, shifted)},
        {"strings, not VARIANTs", SafeArrayCreateVector(VT_BSTR, 0, 3)},
    };
    for (const auto& [what, image] : cases) {
        FieldTable table;
        // The table takes ownership of the array here, so each array in the list is used by one
        // case only.
        table.setPersistedArrays(nullptr, SafeArrayPtr(image), nullptr);
        EXPECT_EQ(table.ReadStateArrays(), E_INVALIDARG) << what;
        EXPECT_FALSE(table.hasTable()) << what;
    }
}

// The image holds maps 0 and 1, so 2 is the first number that names none. Unlike a bad field
// count, this does not fail the read: the group keeps its three fields and merely has no map.
TEST_F(StateArrays, AMapNumberThatNamesNoMapGivesTheGroupNoMap)
{
    const HostileCase cases[] = {
        {"past the maps", [](SAFEARRAY* g, SAFEARRAY*) { setNumber(g, 1, 0, kSlotMapNumber, 2); }},
        {"negative", [](SAFEARRAY* g, SAFEARRAY*) { setNumber(g, 1, 0, kSlotMapNumber, -1); }},
        {"the map image has the wrong shape", [](SAFEARRAY*, SAFEARRAY* e) {
             const SAFEARRAYBOUND bounds[1] = {{2, 0}};
             SafeArrayRedim(e, bounds);
         }},
    };
    for (const auto& c : cases) {
        FieldTable table = restored(c.edit);
        ASSERT_EQ(table.ReadStateArrays(), S_OK) << c.what;
        EXPECT_FALSE(table.groups()[1].map) << c.what;
        EXPECT_EQ(table.groups()[1].fieldNames.size(), 3u) << c.what;
    }
}

}  // namespace
}  // namespace kv::viewer
