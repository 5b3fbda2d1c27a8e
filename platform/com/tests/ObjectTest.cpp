/*
 * Exercises ComObject and ComPtr on small test classes: interface lookup, identity, reference
 * counts, aggregation and smart pointer ownership. Objects come from make or createInstance, are
 * reached through QueryInterface, and die with their last reference. A shared counter of live
 * Multi objects ties the tests together, since the fixture expects it back at zero after each one.
 */
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

#include <gtest/gtest.h>

namespace {

using kv::com::ComObject;
using kv::com::ComPtr;
using kv::com::Entry;

struct IBase : IUnknown {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000001");
    virtual int base() = 0;
};
struct IDerived : IBase {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000002");
    virtual int derived() = 0;
};
struct IOther : IUnknown {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000003");
    virtual int other() = 0;
};
constexpr const IID& IID_IBase = IBase::kIid;
constexpr const IID& IID_IOther = IOther::kIid;

struct INotImplemented : IUnknown {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000004");
};

// Raised and lowered by Multi's constructor and destructor. A reference leaked by a test shows up
// as a non-zero count in TearDown.
int liveObjects = 0;

// Multi contains two IUnknown bases, one through IDerived and one through IOther, so a direct cast
// to IUnknown would be ambiguous. The first entry decides which of them is the object's identity,
// which makes the order of entries significant. IBase has no base of its own here and is reached
// through IDerived.
class Multi : public ComObject<Multi, Entry<IDerived>, Entry<IBase, IDerived>, Entry<IOther>>,
              public IDerived,
              public IOther {
public:
    Multi() { ++liveObjects; }
    ~Multi() { --liveObjects; }
    int base() override { return 1; }
    int derived() override { return 2; }
    int other() override { return 3; }
};

class Solitary : public ComObject<Solitary, Entry<IOther>>, public IOther {
public:
    static constexpr bool kAggregatable = false;
    int other() override { return 4; }
};

// The returned pointer no longer carries a reference, because the ComPtr releases it on return.
// Use it only for comparison, and only while something else keeps the object alive.
IUnknown* identityOf(IUnknown* p)
{
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    return unknown.get();
}

class ObjectTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(liveObjects, 0); }
};

TEST_F(ObjectTest, QueryInterfaceAnswersEveryEntryWithTheRightBase)
{
    ComPtr<Multi> object = kv::com::make<Multi>();
    ComPtr<IDerived> derived;
    ComPtr<IBase> base;
    ComPtr<IOther> other;
    // Each query starts from the pointer the previous one produced, so every interface has to lead
    // on to the next, not just the object itself.
    ASSERT_EQ(object.as(derived), S_OK);
    ASSERT_EQ(derived.as(base), S_OK);
    ASSERT_EQ(base.as(other), S_OK);
    EXPECT_EQ(static_cast<IBase*>(derived.get()), base.get());  // IBase through IDerived
    EXPECT_EQ(derived->derived(), 2);
    EXPECT_EQ(base->base(), 1);
    EXPECT_EQ(other->other(), 3);

    ComPtr<INotImplemented> missing;
    EXPECT_EQ(other.as(missing), E_NOINTERFACE);
    EXPECT_FALSE(missing);
}

TEST_F(ObjectTest, IUnknownIsTheFirstEntryFromEveryInterface)
{
    ComPtr<Multi> object = kv::com::make<Multi>();
    ComPtr<IOther> other;
    ASSERT_EQ(object.as(other), S_OK);
    IUnknown* identity = identityOf(other.get());
    // The cast goes through IDerived because that is Multi's first entry. The IUnknown part of
    // IOther has another address, so two interface pointers can be compared for identity only
    // after asking both for IUnknown.
    EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<IDerived*>(object.get())));
    EXPECT_EQ(identityOf(identity), identity);
    EXPECT_NE(identity, static_cast<IUnknown*>(other.get()));
}

TEST_F(ObjectTest, LastReleaseDestroysAndUnlocksTheModule)
{
    // The lock count is shared by the whole module, so the test compares against its starting
    // value instead of assuming zero.
    long before = kv::com::moduleLockCount();
    IOther* raw = nullptr;
    ASSERT_EQ(Multi::createInstance(nullptr, IID_IOther, reinterpret_cast<void**>(&raw)), S_OK);
    EXPECT_EQ(liveObjects, 1);
    EXPECT_EQ(kv::com::moduleLockCount(), before + 1);
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(liveObjects, 0);
    EXPECT_EQ(kv::com::moduleLockCount(), before);
}

TEST_F(ObjectTest, CreateInstanceForAnUnknownInterfaceLeavesNothingBehind)
{
    // The non-null start value shows that a failed call clears the output. TearDown then confirms
    // that no Multi was left alive.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(Multi::createInstance(nullptr, INotImplemented::kIid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Multi::createInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

// An outer object that aggregates a Multi and exposes its IBase as its own.
class Outer final : public IOther {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IOther) {
            *ppv = static_cast<IOther*>(this);
            AddRef();
            return S_OK;
        }
        // Only IBase is passed on to the inner object. IDerived is refused although the inner
        // object implements it, because the outer decides what the aggregate exposes.
        if (riid == IID_IBase)
            return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Nothing is deleted at zero: the test keeps Outer on the stack, and refs starts at 1 for that
    // owner.
    ULONG Release() override { return --refs; }
    int other() override { return 9; }

    ULONG refs = 1;
    ComPtr<IUnknown> inner;
};

TEST_F(ObjectTest, AggregatedObjectDelegatesToTheOuterAndKeepsAnInnerUnknown)
{
    Outer outer;
    // With an outer object, creation must ask for IUnknown. The result is the inner object's own
    // unknown, which controls its lifetime separately from the outer's count.
    ASSERT_EQ(Multi::createInstance(&outer, IID_IUnknown, outer.inner.putVoid()), S_OK);
    ASSERT_EQ(outer.refs, 1u);  // the inner unknown holds no reference on the outer
    IUnknown* outerIdentity = static_cast<IOther*>(&outer);
    EXPECT_NE(outer.inner.get(), outerIdentity);

    {
        ComPtr<IBase> base;
        ASSERT_EQ(outer.inner->QueryInterface(IID_IBase, base.putVoid()), S_OK);
        EXPECT_EQ(outer.refs, 2u);  // the interface counts on the outer object
        EXPECT_EQ(identityOf(base.get()), outerIdentity);
        ComPtr<IOther> other;
        // A query on the inner object's IBase goes to the outer, which answers IOther itself;
        // hence 9 and not Multi's 3.
        ASSERT_EQ(base.as(other), S_OK);
        EXPECT_EQ(other->other(), 9);  // the outer's IOther, not the inner's
    }
    EXPECT_EQ(outer.refs, 1u);

    ComPtr<IUnknown> innerAgain;
    // Unlike IBase, the inner unknown answers a query for IUnknown with itself and not with the
    // outer's identity.
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, innerAgain.putVoid()), S_OK);
    EXPECT_EQ(innerAgain, outer.inner);
    innerAgain = nullptr;
    EXPECT_EQ(liveObjects, 1);
    // The inner object had two references on its own unknown. Dropping innerAgain leaves it alive;
    // dropping this last one destroys it.
    outer.inner = nullptr;
    EXPECT_EQ(liveObjects, 0);
}

TEST_F(ObjectTest, AggregationRefusals)
{
    Outer outer;
    struct Case {
        const char* name;
        HRESULT (*create)(IUnknown*, REFIID, void**);
        const IID& iid;
    } cases[] = {
        {"outer must ask for IUnknown", &Multi::createInstance, IOther::kIid},
        {"class refuses aggregation", &Solitary::createInstance, IID_IUnknown},
    };
    // Both refusals must clear the output and leave no reference on the outer. The second case
    // asks for IUnknown correctly, so only kAggregatable can be the cause.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.create(&outer, c.iid, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(outer.refs, 1u);
}

TEST_F(ObjectTest, ComPtrCopiesMovesAndAttaches)
{
    ComPtr<Multi> object = kv::com::make<Multi>();
    ComPtr<IOther> a;
    ASSERT_EQ(object.as(a), S_OK);
    ComPtr<IOther> copy = a;
    ComPtr<IOther> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved, a);
    // Detach gives up the pointer without releasing it, and attach below takes it without adding a
    // reference. The explicit AddRef and Release cancel out, so three owners remain. Once object
    // and a are cleared, moved alone keeps the Multi alive.
    IOther* raw = moved.detach();
    EXPECT_FALSE(moved);
    EXPECT_EQ(raw->AddRef(), 4u);  // object, a, the detached reference, this AddRef
    raw->Release();
    moved.attach(raw);
    EXPECT_EQ(moved, a);
    object = nullptr;
    a = nullptr;
    EXPECT_EQ(liveObjects, 1);
    moved.reset();
    EXPECT_EQ(liveObjects, 0);
}

}  // namespace
