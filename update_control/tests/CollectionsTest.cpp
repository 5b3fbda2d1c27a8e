// The collections of the object model: adding, indexing and live enumeration.
#include "update_control/ElectronicKey.h"
#include "update_control/Identities.h"
#include "update_control/Identity.h"
#include "update_control/Update.h"
#include "update_control/Updates.h"

#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::control {
namespace {

using kv::com::ComPtr;
using kv::com::make;

// Checks how Updates and Identities store, number and enumerate their items, and the defaults of a
// new key and identity. The helpers build items marked by an instance number or a catalog name, so
// a test can tell from the marks which item came back and in what order. Updates are read back
// through instanceOf, either one by one or by walk, which moves the enumerator it is given on to
// its end. The tests set the two collections apart: Add at a used index replaces an update but
// inserts an identity.
kv::com::ComPtr<Update> newUpdate(LONG instance)
{
    auto u = make<Update>();
    u->put_NVSInstance(instance);
    return u;
}

kv::com::ComPtr<Identity> newIdentity(const char16_t* name)
{
    auto i = make<Identity>();
    i->setCatalogName(name);
    return i;
}

// Takes IUnknown because enumerated items arrive as VT_UNKNOWN and get_Item's as VT_DISPATCH; both
// lead to IUpdate by QueryInterface. The -1 remains if the getter stores nothing.
LONG instanceOf(IUnknown* item)
{
    ComPtr<IUpdate> u;
    EXPECT_EQ(item->QueryInterface(IUpdate::kIid, u.putVoid()), S_OK);
    LONG v = -1;
    u->get_NVSInstance(&v);
    return v;
}

// Walks an enumerator one item at a time.
std::vector<LONG> walk(IEnumVARIANT* e)
{
    std::vector<LONG> seen;
    kv::com::Variant v;
    while (e->Next(1, &v, nullptr) == S_OK) {
        EXPECT_EQ(v.vt, VT_UNKNOWN);
        seen.push_back(instanceOf(v.punkVal));
        // Gives up the reference to this item before Next writes the following one into the same
        // variant.
        v.clear();
    }
    return seen;
}

ComPtr<IEnumVARIANT> enumeratorOf(IUpdates* updates)
{
    ComPtr<IUnknown> unk;
    EXPECT_EQ(updates->get__NewEnum(unk.put()), S_OK);
    ComPtr<IEnumVARIANT> e;
    EXPECT_EQ(unk.as(e), S_OK);
    return e;
}

// GoogleTest builds a new fixture object for each test, so a test has a root of its own for its
// whole run.
class Collections : public ::testing::Test {
protected:
    kv::testing::TempMachineRoot root_;
};

TEST_F(Collections, UpdatesAddReplacesAndItemChecksTheIndex)
{
    auto updates = make<Updates>();
    ASSERT_EQ(updates->Add(1, newUpdate(10).get()), S_OK);
    ASSERT_EQ(updates->Add(2, newUpdate(20).get()), S_OK);
    // Index 1 is taken, so 11 takes the place of 10 and Count stays 2.
    ASSERT_EQ(updates->Add(1, newUpdate(11).get()), S_OK);
    LONG count = 0;
    updates->get_Count(&count);
    EXPECT_EQ(count, 2);

    const struct {
        INT index;
        HRESULT hr;
        LONG instance;
    } rows[] = {{0, E_INVALIDARG, 0}, {1, S_OK, 11}, {2, S_OK, 20}, {3, E_INVALIDARG, 0}, {-1, E_INVALIDARG, 0}};
    for (const auto& row : rows) {
        kv::com::Variant item;
        EXPECT_EQ(updates->get_Item(row.index, &item), row.hr) << row.index;
        if (row.hr == S_OK) {
            EXPECT_EQ(item.vt, VT_DISPATCH);
            EXPECT_EQ(instanceOf(item.pdispVal), row.instance);
        }
    }
    // Index 3 would be the next free one; it is the null item that is refused.
    EXPECT_EQ(updates->Add(3, nullptr), E_POINTER);
}

// Updates checks an index against Count, the number of items, and not against the highest index in
// use. With one update stored at 5, Count is 1 and 5 is out of range.
TEST_F(Collections, ItemAboveCountIsRefusedEvenWhenStored)
{
    auto updates = make<Updates>();
    updates->Add(5, newUpdate(5).get());
    kv::com::Variant item;
    EXPECT_EQ(updates->get_Item(5, &item), E_INVALIDARG);  // Count is 1
}

// Identities count positions, not items: Add at a used position moves the later ones up, and Add
// beyond the end leaves a gap. Four items with the last at 5 give a Count of 5, where Updates
// would count the items.
TEST_F(Collections, IdentitiesAddInsertsAndShifts)
{
    auto identities = make<Identities>();
    ASSERT_EQ(identities->Add(1, newIdentity(u"A").get()), S_OK);
    ASSERT_EQ(identities->Add(2, newIdentity(u"B").get()), S_OK);
    ASSERT_EQ(identities->Add(1, newIdentity(u"C").get()), S_OK);  // C A B
    ASSERT_EQ(identities->Add(5, newIdentity(u"D").get()), S_OK);  // C A B _ D
    LONG count = 0;
    identities->get_Count(&count);
    EXPECT_EQ(count, 5);

    const struct {
        INT index;
        const char16_t* name;  // null: refused
    } rows[] = {{0, nullptr}, {1, u"C"}, {2, u"A"}, {3, u"B"}, {4, nullptr}, {5, u"D"}, {6, nullptr}};
    for (const auto& row : rows) {
        kv::com::Variant item;
        const HRESULT hr = identities->get_Item(row.index, &item);
        // The gap at 4 is refused with the same code as 0 and 6, which lie outside the range.
        if (!row.name) {
            EXPECT_EQ(hr, E_INVALIDARG) << row.index;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << row.index;
        ComPtr<IIdentity> identity;
        ASSERT_EQ(item.pdispVal->QueryInterface(IIdentity::kIid, identity.putVoid()), S_OK);
        kv::com::Bstr name;
        identity->get_CatalogName(name.out());
        EXPECT_EQ(name.view(), std::u16string_view(row.name));
    }
    EXPECT_EQ(identities->Add(-1, newIdentity(u"E").get()), E_INVALIDARG);
    EXPECT_EQ(identities->Add(Identities::kMaxPosition + 1, newIdentity(u"E").get()), E_INVALIDARG);
}

// The enumerator reads the collection as it goes and takes no snapshot. Updates 1 and 3 are added
// after it was made, yet the walk finds them, in index order and not in the order of adding.
TEST_F(Collections, EnumeratorWalksTheCollectionLive)
{
    auto updates = make<Updates>();
    updates->Add(2, newUpdate(20).get());
    ComPtr<IEnumVARIANT> e = enumeratorOf(updates.get());
    updates->Add(1, newUpdate(10).get());
    updates->Add(3, newUpdate(30).get());
    EXPECT_EQ(walk(e.get()), (std::vector<LONG>{10, 20, 30}));

    updates->Add(4, newUpdate(40).get());
    // Having reached the end isn't final: the enumerator keeps its place after 30, so a later Add
    // lets it go on with 40 alone.
    EXPECT_EQ(walk(e.get()), (std::vector<LONG>{40}));
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(walk(e.get()), (std::vector<LONG>{10, 20, 30, 40}));
}

TEST_F(Collections, EnumeratorNextSkipAndClone)
{
    auto updates = make<Updates>();
    for (LONG i = 1; i <= 3; ++i)
        updates->Add(i, newUpdate(i * 10).get());
    ComPtr<IEnumVARIANT> e = enumeratorOf(updates.get());

    kv::com::Variant two[2];
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    // The fetched count may be null only when one item is asked for, as walk does; for two, the
    // caller couldn't tell how many arrived.
    EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER);
    ULONG fetched = 0;
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumVARIANT> clone;
    // The clone starts at the position of the original, after 10, and moves on by itself. It still
    // gives 20 and 30 when the original is at its end.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    EXPECT_EQ(e->Next(2, two, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(instanceOf(two[1].punkVal), 30);
    EXPECT_EQ(e->Next(2, two, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(walk(clone.get()), (std::vector<LONG>{20, 30}));
    EXPECT_EQ(clone->Reset(), S_OK);
    // Skipping 4 from the start runs past the 3 items, which gives S_FALSE.
    EXPECT_EQ(clone->Skip(4), S_FALSE);
}

// The inner block drops the test's own reference to the collection, so the walk works only because
// the enumerator holds one.
TEST_F(Collections, EnumeratorKeepsItsCollection)
{
    ComPtr<IEnumVARIANT> e;
    {
        auto updates = make<Updates>();
        updates->Add(1, newUpdate(10).get());
        e = enumeratorOf(updates.get());
    }
    EXPECT_EQ(walk(e.get()), (std::vector<LONG>{10}));
}

TEST_F(Collections, IdentitiesEnumerateTheirItems)
{
    auto identities = make<Identities>();
    identities->Add(1, newIdentity(u"A").get());
    identities->Add(3, newIdentity(u"C").get());
    ComPtr<IUnknown> unk;
    ASSERT_EQ(identities->get__NewEnum(unk.put()), S_OK);
    ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(unk.as(e), S_OK);
    // The insert doesn't fill the gap at 2 but pushes it up to 3, ahead of C. The walk passes over
    // the gap and gives ABC.
    identities->Add(2, newIdentity(u"B").get());  // inserted: C moves to 4
    std::u16string names;
    kv::com::Variant v;
    while (e->Next(1, &v, nullptr) == S_OK) {
        ComPtr<IIdentity> identity;
        ASSERT_EQ(v.punkVal->QueryInterface(IIdentity::kIid, identity.putVoid()), S_OK);
        kv::com::Bstr name;
        identity->get_CatalogName(name.out());
        names += name.view();
        v.clear();
    }
    EXPECT_EQ(names, u"ABC");
}

TEST_F(Collections, NewKeyAndIdentity)
{
    auto key = make<ElectronicKey>();
    EXPECT_EQ(key->value(), (ElectronicKeyValue{0, 0, 0, 0, 0, 0, 1, 1}));
    // Setting a revision also marks the hardware identity as existing. The flag reads as 1, not as
    // VARIANT_TRUE, which is -1, and the minor revision keeps its initial 1.
    key->put_HWIdentityMajorRevision(3);
    VARIANT_BOOL exists = 0;
    key->get_HWIdentityExists(&exists);
    BYTE minor = 0;
    key->get_HWIdentityMinorRevision(&minor);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(minor, 1);
    key->put_HWIdentityExists(0);
    key->get_HWIdentityExists(&exists);
    EXPECT_EQ(exists, 0);

    auto identity = make<Identity>();
    ComPtr<IDispatch> none;
    // Having no key is a success with a null pointer, so callers have to test the pointer and not
    // only the result.
    EXPECT_EQ(identity->get_ElectronicKey(none.put()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(identity->GetVendorIDMask(), 0xFFFF);
    identity->put_ElectronicKey(key.get());
    ComPtr<IDispatch> stored;
    identity->get_ElectronicKey(stored.put());
    // Both sides are brought to IUnknown to compare them as one object; the cast by way of
    // IElectronicKey2 settles which base of the key is meant.
    EXPECT_EQ(static_cast<IUnknown*>(stored.get()), static_cast<IUnknown*>(static_cast<IElectronicKey2*>(key.get())));
    // An object of the wrong kind doesn't leave the earlier key in place: the identity has no key
    // afterwards.
    identity->put_ElectronicKey(make<Identity>().get());  // no IElectronicKey: no key
    EXPECT_EQ(identity->key(), nullptr);
}

}  // namespace
}  // namespace kv::control
