/*
 * Fires events from a COM source to its connected sinks in two ways: a dispinterface whose events
 * arrive through Invoke, and IPropertyNotifySink, called as an ordinary interface. A test finds a
 * connection point through the container, advises sinks on it for a cookie, fires through the
 * concrete ConnectionPoint and reads what the sinks recorded. The fixture builds a new source and
 * two new sinks for each test, so cookies can be expected to start at 1 again.
 */
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kv::com::ComObject;
using kv::com::ComPtr;
using kv::com::Entry;
using kv::com::SinkKind;

// The events of the source below: a dispinterface.
struct ITestEvents : IDispatch {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000030");
};

class Source : public ComObject<Source, Entry<IConnectionPointContainer>>,
               public kv::com::ConnectionPointContainerImpl {
public:
    // The order of this list matters: the enumeration test expects the ITestEvents point to be the
    // first one handed out.
    Source()
        : ConnectionPointContainerImpl({{ITestEvents::kIid, SinkKind::dispinterface},
                                        {IID_IPropertyNotifySink, SinkKind::interface}})
    {
    }
    // The result is dereferenced unchecked, so both accessors may ask only for an IID that the
    // constructor registers.
    kv::com::ConnectionPoint& events() { return *connectionPoint(ITestEvents::kIid); }
    kv::com::ConnectionPoint& notify() { return *connectionPoint(IID_IPropertyNotifySink); }
};

std::string text(const VARIANT& v)
{
    kv::com::Variant s;
    // A value with no text form is recorded as "?", so the mismatch shows up when the test
    // compares the events.
    return SUCCEEDED(s.changeType(VT_BSTR, &v)) ? kv::com::Bstr(s.bstrVal).utf8() : "?";
}

// Records every event as "dispid(arg,arg,...)" with the arguments in call order.
class Sink : public ComObject<Sink, Entry<ITestEvents>, Entry<IDispatch, ITestEvents>>, public ITestEvents {
public:
    Sink() { ++alive; }
    ~Sink() { --alive; }
    // Shared by all tests in the process. The check for exactly one living sink holds only if
    // earlier tests have let go of theirs.
    static inline int alive = 0;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        std::string event = std::to_string(id) + (flags == DISPATCH_METHOD ? "(" : "[not a method](");
        // DISPPARAMS stores arguments last to first, so counting down restores call order: for 7,
        // 42, Done, rgvarg[2] is 7 and rgvarg[0] is Done, which gets no comma. With no arguments
        // the test fails before the first pass and the event reads "1()".
        for (UINT i = params->cArgs; i-- > 0;)
            event += text(params->rgvarg[i]) + (i ? "," : "");
        received.push_back(event + ")");
        // Runs after the event is recorded, because the callback may unadvise this very sink. The
        // sink then lives on only through the reference that the firing holds.
        if (onEvent)
            onEvent();
        return S_OK;
    }
    std::vector<std::string> received;
    std::function<void()> onEvent;
};

class NotifySink : public ComObject<NotifySink, Entry<IPropertyNotifySink>>, public IPropertyNotifySink {
public:
    HRESULT OnChanged(DISPID id) override { return changed.push_back(id), S_OK; }
    // S_FALSE is a success code, yet it is how a property sink refuses an edit, so callers must
    // compare with S_OK and not use SUCCEEDED.
    HRESULT OnRequestEdit(DISPID id) override { return allowEdit ? S_OK : S_FALSE; }
    std::vector<DISPID> changed;
    bool allowEdit = true;
};

// A proper property sink that does not answer for ITestEvents, which makes it the wrong kind of
// sink for the events point.
class NotASink : public ComObject<NotASink, Entry<IPropertyNotifySink>>, public IPropertyNotifySink {
public:
    HRESULT OnChanged(DISPID) override { return S_OK; }
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
};

class ConnectionPointTest : public ::testing::Test {
protected:
    // Takes the route of an outside client: query the source for its container, then ask that for
    // the point.
    ComPtr<IConnectionPoint> find(const IID& iid)
    {
        ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(source.as(container), S_OK);
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(iid, point.put()), S_OK);
        return point;
    }
    DWORD advise(IConnectionPoint* point, IUnknown* sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        return cookie;
    }

    ComPtr<Source> source = kv::com::make<Source>();
    ComPtr<Sink> first = kv::com::make<Sink>();
    ComPtr<Sink> second = kv::com::make<Sink>();
};

TEST_F(ConnectionPointTest, EverySinkReceivesOneEventWithTheArgumentsInOrder)
{
    ComPtr<IConnectionPoint> point = find(ITestEvents::kIid);
    EXPECT_EQ(advise(point.get(), first->controllingUnknown()), 1u);
    EXPECT_EQ(advise(point.get(), second->controllingUnknown()), 2u);

    // The first argument is the DISPID and the rest are the event's own arguments, so the sinks
    // record 5(7,42,Done).
    source->events().fire(5, 7, 42, u"Done");
    // More arguments than an event usually has take another path to the sinks.
    source->events().fire(6, 1, 2, 3, 4, 5, 6, 7, 8, 9, u"ten");

    std::vector<std::string> expected{"5(7,42,Done)", "6(1,2,3,4,5,6,7,8,9,ten)"};
    EXPECT_EQ(first->received, expected);
    EXPECT_EQ(second->received, expected);
}

TEST_F(ConnectionPointTest, UnadvisedSinksHearNothingMore)
{
    ComPtr<IConnectionPoint> point = find(ITestEvents::kIid);
    DWORD cookie = advise(point.get(), first->controllingUnknown());
    advise(point.get(), second->controllingUnknown());
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie is good for one Unadvise. Using it again, or passing 0, matches no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    source->events().fire(1);
    EXPECT_TRUE(first->received.empty());
    EXPECT_EQ(second->received, std::vector<std::string>{"1()"});
}

TEST_F(ConnectionPointTest, SinksThatUnadviseDuringFiringDoNotDisturbIt)
{
    ComPtr<IConnectionPoint> point = find(ITestEvents::kIid);
    DWORD firstCookie = advise(point.get(), first->controllingUnknown());
    DWORD secondCookie = advise(point.get(), second->controllingUnknown());
    // The first sink drops itself and the second one, and lets go of its last reference.
    first->onEvent = [&] {
        point->Unadvise(firstCookie);
        point->Unadvise(secondCookie);
    };
    // Keeps the second sink readable once its connection is gone. The first sink gets no such
    // extra reference, so after the next line only its connection owns it.
    ComPtr<Sink> keepSecond = second;
    first = nullptr;
    second = nullptr;

    // The first sink's callback runs inside this call and empties the connection list while the
    // event is still on its way to the second sink.
    source->events().fire(2, 1);
    EXPECT_EQ(keepSecond->received, std::vector<std::string>{"2(1)"});  // fired from the snapshot
    EXPECT_TRUE(source->events().sinks().empty());
    EXPECT_EQ(Sink::alive, 1);  // the first sink went when the firing let go of it

    source->events().fire(3);
    EXPECT_EQ(keepSecond->received.size(), 1u);
}

TEST_F(ConnectionPointTest, AdviceNeedsTheInterfaceOfThePoint)
{
    ComPtr<IConnectionPoint> events = find(ITestEvents::kIid);
    ComPtr<IConnectionPoint> notify = find(IID_IPropertyNotifySink);
    ComPtr<NotASink> wrong = kv::com::make<NotASink>();
    // Starts at 9 so that the check for 0 proves that a refused Advise clears the cookie.
    DWORD cookie = 9;
    EXPECT_EQ(events->Advise(wrong->controllingUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    // The reverse mismatch: this sink answers for ITestEvents and IDispatch but not for
    // IPropertyNotifySink.
    EXPECT_EQ(notify->Advise(first->controllingUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);

    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(source.as(container), S_OK);
    ComPtr<IConnectionPoint> none;
    // ITestEvents derives from IDispatch, but a point is found by its exact IID and not by a base
    // interface.
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, PointsDescribeThemselvesAndTheirConnections)
{
    ComPtr<IConnectionPoint> point = find(ITestEvents::kIid);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ITestEvents::kIid);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(source.as(container), S_OK);
    EXPECT_EQ(back, container);

    advise(point.get(), first->controllingUnknown());
    advise(point.get(), second->controllingUnknown());
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Asking for three when two are connected delivers both and returns S_FALSE, so the count, not
    // the result, says how many entries are valid.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, 1u);
    EXPECT_EQ(data[1].dwCookie, 2u);
    // Next hands out each pUnk with a reference, and CONNECTDATA is a plain struct that releases
    // nothing itself.
    for (ULONG i = 0; i < fetched; ++i)
        data[i].pUnk->Release();

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* all[3] = {};
    EXPECT_EQ(points->Next(3, all, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(all[0], point.get());
    for (ULONG i = 0; i < fetched; ++i)
        all[i]->Release();
}

TEST_F(ConnectionPointTest, PropertyNotifications)
{
    ComPtr<IConnectionPoint> point = find(IID_IPropertyNotifySink);
    ComPtr<NotifySink> a = kv::com::make<NotifySink>();
    ComPtr<NotifySink> b = kv::com::make<NotifySink>();
    advise(point.get(), a->controllingUnknown());
    advise(point.get(), b->controllingUnknown());

    EXPECT_EQ(source->notify().fireRequestEdit(1), S_OK);
    b->allowEdit = false;
    // Sink a still agrees, so one refusal is enough to turn the answer into S_FALSE.
    EXPECT_EQ(source->notify().fireRequestEdit(1), S_FALSE);
    // A change notice asks for no consent: b receives it although it is refusing edits.
    source->notify().firePropertyChanged(-501);
    EXPECT_EQ(a->changed, std::vector<DISPID>{-501});
    EXPECT_EQ(b->changed, std::vector<DISPID>{-501});
}

}  // namespace
