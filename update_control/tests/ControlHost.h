// A test container for the update control: a site with ambient properties and a host
// thread, an event sink that records every event, and late-bound calls.
#pragma once

#include "update_control/KelvaneCtrl.h"

#include "platform/com/ConnectionPoints.h"
#include "platform/threads/Event.h"
#include "platform/ui/ControlSite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::control::testing {

// Plays the container's side for a control under test. The site answers ambient properties from a
// map and hands out the dispatcher that the test has put in `host`. A test connects a sink with
// advise, calls the control by DISPID with invoke, waits for the sink's `done` and then reads the
// recorded events. The event sink and the message box guard their records with a mutex, so they
// can be called on a thread other than the test's; the notify sink has no lock.
class TestSite : public kv::com::ComObject<TestSite, kv::com::Entry<kv::ui::IControlSite>>,
                 public kv::ui::IControlSite {
public:
    HRESULT GetAmbientProperty(DISPID id, VARIANT* value) override
    {
        auto it = ambients.find(id);
        if (it == ambients.end())
            return DISP_E_MEMBERNOTFOUND;
        return VariantCopy(value, &it->second);
    }
    std::shared_ptr<kv::com::Dispatcher> hostDispatcher() override { return host; }
    HRESULT OnViewChange() override
    {
        ++viewChanges;
        return S_OK;
    }
    std::map<DISPID, kv::com::Variant> ambients;
    std::shared_ptr<kv::com::Dispatcher> host;
    std::atomic<int> viewChanges{0};
};

// One fired event: its DISPID and its arguments in call order.
struct Fired {
    DISPID id;
    std::vector<kv::com::Variant> args;
};

// Events arrive by DISPID through Invoke alone, so the type information and name lookups aren't
// implemented. While a run may still fire, read the record through events(), which takes the lock
// and returns a copy.
class EventSink : public kv::com::ComObject<EventSink, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        Fired f{id, {}};
        // Dispatch arguments come last first, so counting down restores the call order: with two,
        // index 1 is stored and then 0. The test before the decrement ends the loop at zero
        // without wrapping the unsigned index.
        for (UINT i = p->cArgs; i-- > 0;)
            f.args.emplace_back(p->rgvarg[i]);
        std::lock_guard lock(mutex);
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(result, nullptr);
        fired.push_back(std::move(f));
        // Set after the event is stored, so a test woken by `done` finds the done event in the
        // record.
        if (id == kOnDone || id == kOnDoneMT)
            done.set();
        return S_OK;
    }
    std::vector<Fired> events()
    {
        std::lock_guard lock(mutex);
        return fired;
    }
    std::mutex mutex;
    std::vector<Fired> fired;
    // Manual reset keeps it set, so a wait that begins after the run has ended returns at once. A
    // test that makes a second run has to reset it first.
    kv::threads::Event done{kv::threads::Event::Reset::Manual};
};

// The container's message-box callback: answers OK and notes each prompt and its thread.
class TestMessageBox : public kv::com::ComObject<TestMessageBox, kv::com::Entry<IMessageBox>>, public IMessageBox {
public:
    HRESULT MsgBox(BSTR prompt, LONG, BSTR, BSTR, LONG, LONG* ret) override
    {
        std::lock_guard lock(mutex);
        prompts.emplace_back(prompt ? prompt : u"");
        threads.push_back(std::this_thread::get_id());
        *ret = 1;
        return S_OK;
    }
    std::mutex mutex;
    std::vector<std::u16string> prompts;
    std::vector<std::thread::id> threads;
};

// Records property notifications in order. With `refuse` set, OnRequestEdit answers S_FALSE, which
// in COM forbids the change.
class NotifySink : public kv::com::ComObject<NotifySink, kv::com::Entry<IPropertyNotifySink>>,
                   public IPropertyNotifySink {
public:
    HRESULT OnChanged(DISPID id) override
    {
        changed.push_back(id);
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID id) override
    {
        requested.push_back(id);
        return refuse ? S_FALSE : S_OK;
    }
    std::vector<DISPID> changed, requested;
    bool refuse = false;
};

// Connects a sink to the object's connection point for `iid`. The cookie returned is what Unadvise
// needs to disconnect it, and it stays 0 if Advise fails.
inline DWORD advise(IUnknown* object, const IID& iid, IUnknown* sink)
{
    kv::com::ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.putVoid()), S_OK);
    kv::com::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

// A late-bound call: `args` in call order, passed in reverse as dispatch calls require.
struct CallResult {
    HRESULT hr;
    kv::com::Variant value;
    EXCEPINFO excep{};
    // The callee allocates the exception strings and the caller owns them; SysFreeString accepts
    // null for those not filled in. A copy of the result would free them twice, so invoke hands it
    // out in a unique_ptr.
    ~CallResult()
    {
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    std::u16string description() const { return excep.bstrDescription ? excep.bstrDescription : u""; }
};

inline std::unique_ptr<CallResult> invoke(IDispatch* object, DISPID id, WORD flags,
                                          std::vector<kv::com::Variant> args = {})
{
    // Plain copies that own nothing: `args` keeps the values alive until Invoke has returned.
    std::vector<VARIANTARG> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(*it);
    DISPID named = DISPID_PROPERTYPUT;
    // A property put must name its new value DISPID_PROPERTYPUT, and named arguments come first in
    // the array. As the value is last in call order, reversing puts it there: {index, value}
    // becomes {value, index}. A put has no result, so none is asked for.
    const bool put = flags == DISPATCH_PROPERTYPUT || flags == DISPATCH_PROPERTYPUTREF;
    DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    auto r = std::make_unique<CallResult>();
    UINT argErr = 0;
    r->hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : &r->value, &r->excep,
                           &argErr);
    return r;
}

}  // namespace kv::control::testing
