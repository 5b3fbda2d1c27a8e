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
    EXPECT_EQ(next(e.get(), 1), std::make_pair(S_FALSE, Values{}));
}

TEST_F(EnumeratorTest, NextChecksItsPointers)
{
    Variant v[2];
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(2, v, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(1, v, nullptr), S_OK);  // one item needs no count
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
    EXPECT_EQ(next(e.get(), 1).second, Values{20});
    e = nullptr;  // the clone keeps the items alive
    EXPECT_EQ(next(clone.get(), 3), std::make_pair(S_FALSE, Values{20, 30}));
    ASSERT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(next(clone.get(), 1).second, Values{10});
}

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
    EXPECT_EQ(a.refs, 3u);
    out[0]->Release();
    out[1]->Release();
    e = nullptr;
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
}

}  // namespace
