/*
 * Tests three COM enumerators: one over a list of VARIANTs, one over interface pointers, and one
 * that fetches the items of a live collection by index. The first two walk items handed over at
 * creation, while the third calls back for the count and the items and so notices changes. In all
 * three, a Next that delivers fewer items than asked returns S_FALSE, and the fetched count says
 * how many are valid.
 */
#include "platform/com/Dispatch.h"
#include "platform/com/Enumerators.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kv::com::ComPtr;
using kv::com::Variant;

class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(kv::com::newEnum({Variant(10), Variant(20), Variant(30)}, unknown.put()), S_OK);
        ASSERT_EQ(unknown.as(e), S_OK);
    }

    // Next(celt): the result and the values fetched.
    std::pair<HRESULT, std::vector<LONG>> next(IEnumVARIANT* from, ULONG celt)
    {
        std::vector<Variant> out(celt);
        // Starts at a wrong count, so Next has to write it even when it delivers nothing.
        ULONG fetched = 99;
        HRESULT hr = from->Next(celt, out.data(), &fetched);
        std::vector<LONG> values;
        for (ULONG i = 0; i < fetched; ++i)
            values.push_back(out[i].lVal);
        return {hr, values};
    }

    ComPtr<IEnumVARIANT> e;
};

using Values = std::vector<LONG>;

TEST_F(EnumeratorTest, NextDeliversInOrderAndSaysWhenShort)
{
    EXPECT_EQ(next(e.get(), 2), std::make_pair(S_OK, Values{10, 20}));
    EXPECT_EQ(next(e.get(), 2), std::make_pair(S_FALSE, Values{30}));
    // The end is not an error: Next keeps answering S_FALSE, now with no items.
    EXPECT_EQ(next(e.get(), 1), std::make_pair(S_FALSE, Values{}));
}

TEST_F(EnumeratorTest, NextChecksItsPointers)
{
    Variant v[2];
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    // The count pointer may be null only when a single item is asked for, since otherwise a short
    // delivery could not be told.
    EXPECT_EQ(e->Next(2, v, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(1, v, nullptr), S_OK);  // one item needs no count
    // The first item is still 10, so the refused calls did not move the position.
    EXPECT_EQ(v[0].lVal, 10);
}

TEST_F(EnumeratorTest, SkipAndReset)
{
    struct Case {
        ULONG skip;
        HRESULT hr;
        Values nextTwo;
    } cases[] = {
        {0, S_OK, {10, 20}},
        {1, S_OK, {20, 30}},
        {3, S_OK, {}},
        {4, S_FALSE, {}},
    };
    // Skipping all three items lands exactly on the end and is still S_OK. Only a skip of 4, past
    // the end, gives S_FALSE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        ASSERT_EQ(e->Reset(), S_OK);
        EXPECT_EQ(e->Skip(c.skip), c.hr);
        EXPECT_EQ(next(e.get(), 2).second, c.nextTwo);
    }
}

TEST_F(EnumeratorTest, CloneKeepsThePositionAndMovesOnItsOwn)
{
    ASSERT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // The clone was made after 10 was skipped. Taking 20 here must not move it, so it still
    // delivers 20 and 30 below.
    EXPECT_EQ(next(e.get(), 1).second, Values{20});
    e = nullptr;  // the clone keeps the items alive
    EXPECT_EQ(next(clone.get(), 3), std::make_pair(S_FALSE, Values{20, 30}));
    ASSERT_EQ(clone->Reset(), S_OK);
    // Reset leads to the start of the list and not to the place where the clone was made.
    EXPECT_EQ(next(clone.get(), 1).second, Values{10});
}

// Counts references but never deletes itself, so it can live on the stack. It starts at 1 for the
// test's own hold.
struct Counted : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

TEST(UnknownEnumeratorTest, ItemsAreHandedOutWithAReference)
{
    Counted a, b;
    ComPtr<IEnumUnknown> e;
    ASSERT_EQ(kv::com::createEnumerator<kv::com::UnknownEnumerator>({ComPtr<IUnknown>(&a), ComPtr<IUnknown>(&b)},
                                                                     e.put()),
              S_OK);
    EXPECT_EQ(a.refs, 2u);  // held by the snapshot
    IUnknown* out[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(out[0], &a);
    EXPECT_EQ(out[1], &b);
    // The third reference came with the pointer that Next handed out, and the test has to release
    // it.
    EXPECT_EQ(a.refs, 3u);
    out[0]->Release();
    out[1]->Release();
    e = nullptr;
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
}

}  // namespace

namespace {

// An item of a live collection: a dispatch object with nothing but its identity.
class Item : public kv::com::ComObject<Item, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// The index enumerator over a collection of `count` items from index 1, whose item
// `missing` cannot be had.
struct LiveCollection {
    LONG count = 3;
    // Indexes start at 1, so 0 means that every item can be had.
    LONG missing = 0;
    std::vector<LONG> asked;

    ComPtr<IEnumVARIANT> enumerator()
    {
        // The callbacks capture `this`, so the collection must outlive its enumerators.
        kv::com::IndexEnumerator::Source source{
            {}, [this](LONG* n) { *n = count; return S_OK; },
            [this](LONG index, IDispatch** item) {
                // Recorded before the check, so a refused index appears in the list too.
                asked.push_back(index);
                if (index == missing)
                    return E_FAIL;
                *item = kv::com::make<Item>().detach();
                return S_OK;
            },
            1};
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(kv::com::IndexEnumerator::create(std::move(source), unknown.put()), S_OK);
        ComPtr<IEnumVARIANT> e;
        unknown.as(e);
        return e;
    }
};

TEST(IndexEnumerator, NextStopsAtAnItemThatCannotBeHadAndReadsTheCountEachTime)
{
    LiveCollection items;
    items.missing = 3;
    auto e = items.enumerator();
    std::vector<Variant> out(5);
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(5, out.data(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    // Five were asked for, but the failure at index 3 ends the call after items 1 and 2.
    EXPECT_EQ(items.asked, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(out[0].vt, VT_DISPATCH);

    items.missing = 0;
    items.count = 4;  // grown since: Next sees it, Skip counts as when it was made
    EXPECT_EQ(e->Next(5, out.data(), &fetched), S_FALSE);
    // The item that failed was not passed over: this call resumes at index 3 and delivers 3 and 4.
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(3), S_OK);
    // Skip stops at the count of 3 from creation, although a fourth item now exists.
    EXPECT_EQ(e->Skip(1), S_FALSE);
    ComPtr<IEnumVARIANT> copy;
    EXPECT_EQ(e->Clone(copy.put()), E_NOTIMPL);
    EXPECT_EQ(e->Next(1, nullptr, &fetched), E_INVALIDARG);
    EXPECT_EQ(kv::com::IndexEnumerator::create({}, nullptr), E_INVALIDARG);
}

}  // namespace
