// The update control through IDispatch, as a container sees it: properties with the
// property-notify protocol, errors as exceptions, and the differences of the two builds.
#include "update_control/tests/ControlHost.h"
#include "update_control/tests/ScriptFixture.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"

#include "platform/com/ErrorInfo.h"
#include "platform/text/Lcid.h"

namespace kv::control {
namespace {

using namespace testing;

// The control's own true is 1, not VARIANT_TRUE.
kv::com::Variant boolean(VARIANT_BOOL value)
{
    // The fields are set by hand so that the given number arrives unaltered: boolean(1) carries 1,
    // where VARIANT_TRUE would be -1.
    kv::com::Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

// Gives each test a fresh multi-threaded control that already has a site and a property-notify
// sink, so a test can act on the control and then read what its container was told.
class KelvaneCtrlTest : public ScriptFixture {
protected:
    KelvaneCtrlTest()
    {
        control_ = kv::com::make<KelvaneCtrlMT>(kControlClass);
        control_.queryInterface(IID_IDispatch, disp_.putVoid());
        site_ = kv::com::make<TestSite>();
        EXPECT_EQ(control_->SetControlSite(site_.get()), S_OK);
        notify_ = kv::com::make<NotifySink>();
        // The sink is attached last, so its lists hold nothing from construction or siting, and
        // tests can compare them with exact contents.
        advise(disp_.get(), IID_IPropertyNotifySink, notify_.get());
    }
    // The help type belongs to the LocalizedApp instance and outlives the control. Without this
    // reset, a test that leaves it at CHM would break the one that expects property 10 to start as
    // 0.
    ~KelvaneCtrlTest() override { LocalizedApp::instance().setHelpType(u"HLP"); }

    kv::com::ComPtr<KelvaneCtrlMT> control_;
    // The same object as control_, reached through IDispatch. Tests use this path for exceptions
    // and variant types, and control_ for raw HRESULTs and out parameters.
    kv::com::ComPtr<IDispatch> disp_;
    kv::com::ComPtr<TestSite> site_;
    kv::com::ComPtr<NotifySink> notify_;
};

TEST_F(KelvaneCtrlTest, StartsWithTheInitialValues)
{
    // The type is checked as well as the value, because a script sees both: the same 1 is VT_I4
    // for the border style but VT_I2 for the appearance.
    const struct {
        DISPID id;
        VARTYPE vt;
        std::int64_t value;
    } rows[] = {
        {DISPID_BORDERSTYLE, VT_I4, 1},        {DISPID_FILLCOLOR, VT_UI4, 0x00C0C000},
        {DISPID_APPEARANCE, VT_I2, 1},         {DISPID_BACKCOLOR, VT_UI4, 0x00FFFFFF},
        {DISPID_BACKSTYLE, VT_I4, 1},          {DISPID_FORECOLOR, VT_UI4, 0},
        {1, VT_BOOL, 1},                       {10, VT_BOOL, 0},
    };
    for (const auto& row : rows) {
        auto r = invoke(disp_.get(), row.id, DISPATCH_PROPERTYGET);
        ASSERT_EQ(r->hr, S_OK) << row.id;
        EXPECT_EQ(r->value.vt, row.vt) << row.id;
        kv::com::Variant v;
        ASSERT_EQ(VariantChangeType(&v, &r->value, 0, VT_I8), S_OK);
        // Numbers are widened to VT_I8 so that one column serves every integer type. Booleans are
        // compared by their raw boolVal, which tells 1 from VARIANT_TRUE.
        EXPECT_EQ(row.vt == VT_BOOL ? r->value.boolVal : v.llVal, row.value) << row.id;
    }
}

TEST_F(KelvaneCtrlTest, DeviceBeforeLoadDeviceIsAnException)
{
    auto r = invoke(disp_.get(), 2, DISPATCH_PROPERTYGET);
    // Invoke itself reports only DISP_E_EXCEPTION; the control's own code travels in the scode of
    // the exception record, with the formatted message as its description.
    EXPECT_EQ(r->hr, DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<std::uint32_t>(r->excep.scode), 0x8004044Cu);
    EXPECT_EQ(r->description(), formatControlMessage(kvDeviceObjectNotLoaded, {}));
    // A non-null dummy that is never dereferenced. It proves that the failing getter writes null,
    // so a caller is not left with a stale pointer to release.
    IDispatch* device = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(control_->get_Device(&device), static_cast<HRESULT>(0x8004044C));
    EXPECT_EQ(device, nullptr);
}

TEST_F(KelvaneCtrlTest, ShowTextNotifiesOnlyOnAChange)
{
    // ShowText starts as 1, so this put changes nothing: it succeeds without asking the sink,
    // telling it or redrawing.
    ASSERT_EQ(invoke(disp_.get(), 1, DISPATCH_PROPERTYPUT, {boolean(1)})->hr, S_OK);
    EXPECT_TRUE(notify_->requested.empty());
    EXPECT_TRUE(notify_->changed.empty());
    EXPECT_EQ(site_->viewChanges, 0);

    notify_->refuse = true;
    // A refused edit gives S_FALSE, which still passes SUCCEEDED, so the exact code is compared.
    // The sink is asked but gets no change notice.
    EXPECT_EQ(control_->put_ShowText(0), S_FALSE);
    EXPECT_TRUE(notify_->changed.empty());
    notify_->refuse = false;
    ASSERT_EQ(invoke(disp_.get(), 1, DISPATCH_PROPERTYPUT, {boolean(0)})->hr, S_OK);
    // The two requests are the refused put and the accepted one; the first put, with an equal
    // value, added none. Only the accepted put appears in changed.
    EXPECT_EQ(notify_->requested, (std::vector<DISPID>{1, 1}));
    EXPECT_EQ(notify_->changed, (std::vector<DISPID>{1}));
    EXPECT_EQ(site_->viewChanges, 1);
    VARIANT_BOOL shown = 1;
    EXPECT_EQ(control_->get_ShowText(&shown), S_OK);
    EXPECT_EQ(shown, 0);
}

// Unlike ShowText, these properties do not compare old and new. Each row puts the value the
// control already starts with, and still the full sequence of request, change notice and redraw is
// expected.
TEST_F(KelvaneCtrlTest, StockPutsNotifyEvenWithTheSameValue)
{
    const std::pair<DISPID, kv::com::Variant> rows[] = {
        {DISPID_BORDERSTYLE, kv::com::Variant(std::int32_t{1})},
        {DISPID_FILLCOLOR, kv::com::Variant(std::uint32_t{0x00C0C000})},
        {DISPID_APPEARANCE, kv::com::Variant(std::int16_t{1})},
        {DISPID_BACKCOLOR, kv::com::Variant(std::uint32_t{0x00FFFFFF})},
        {DISPID_BACKSTYLE, kv::com::Variant(std::int32_t{1})},
        {DISPID_FORECOLOR, kv::com::Variant(std::uint32_t{0})},
    };
    int views = 0;
    for (const auto& [id, value] : rows) {
        ASSERT_EQ(invoke(disp_.get(), id, DISPATCH_PROPERTYPUT, {value})->hr, S_OK) << id;
        EXPECT_EQ(notify_->requested.back(), id);
        EXPECT_EQ(notify_->changed.back(), id);
        EXPECT_EQ(site_->viewChanges, ++views);
    }
    notify_->refuse = true;
    EXPECT_EQ(control_->put_BorderStyle(0), S_FALSE);
    // Starts at the refused value 0, so the check for 1 passes only if the getter really writes
    // the old style.
    LONG style = 0;
    control_->get_BorderStyle(&style);
    EXPECT_EQ(style, 1);
    EXPECT_EQ(control_->get_BackColor(nullptr), E_POINTER);
}

TEST_F(KelvaneCtrlTest, FontStartsAsArialAndGetAddsAReference)
{
    auto r = invoke(disp_.get(), DISPID_FONT, DISPATCH_PROPERTYGET);
    ASSERT_EQ(r->hr, S_OK);
    ASSERT_EQ(r->value.vt, VT_DISPATCH);
    kv::com::ComPtr<IFont> font;
    ASSERT_EQ(r->value.pdispVal->QueryInterface(IID_IFont, font.putVoid()), S_OK);
    // The size is a CY amount, scaled by 10000, so 80000 means 8 points; 700 is the bold weight.
    EXPECT_EQ(control_->font(), (kv::com::FontValues{u"Arial", 80000, 700, 0, false, false, false}));

    kv::com::ComPtr<IFontDisp> first, second;
    ASSERT_EQ(control_->get_Font(first.put()), S_OK);
    // AddRef returns the new count, so this probe reads one above the resting count. With a
    // resting count of 2, before is 3; after the second get the count is 3 and the next probe
    // reads 4, which is before + 1. Each probe is paired with a Release.
    const ULONG before = first->AddRef();
    first->Release();
    ASSERT_EQ(control_->get_Font(second.put()), S_OK);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->AddRef(), before + 1);
    second->Release();
    EXPECT_EQ(control_->get_Font(nullptr), E_POINTER);
}

// putref keeps the caller's font, put a copy of it; both ask for the edit, tell the sinks,
// redraw and mark the control as changed.
TEST_F(KelvaneCtrlTest, FontPutAndPutref)
{
    struct Case {
        WORD flags;
        bool sameObject;
    } cases[] = {{DISPATCH_PROPERTYPUTREF, true}, {DISPATCH_PROPERTYPUT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FONTDESC desc{sizeof(FONTDESC), const_cast<LPOLESTR>(u"Courier New"), {}, 400, 0, TRUE, FALSE, FALSE};
        // cySize is a union, so it is left empty in the initializer and set here through int64:
        // 100000 is 10 points.
        desc.cySize.int64 = 100000;
        kv::com::ComPtr<IFontDisp> mine;
        ASSERT_EQ(OleCreateFontIndirect(&desc, IID_IFontDisp, mine.putVoid()), S_OK);
        const kv::com::FontValues courier{u"Courier New", 100000, 400, 0, true, false, false};

        notify_->refuse = true;
        EXPECT_EQ(c.flags == DISPATCH_PROPERTYPUTREF ? control_->putref_Font(mine.get()) : control_->put_Font(mine.get()),
                  S_FALSE);
        // Both passes must begin with the default font for this to hold, which is why the loop
        // ends with InitNew.
        EXPECT_EQ(control_->font(), KelvaneCtrl::defaultFont());
        notify_->refuse = false;

        // The site's counter runs on across both passes, so the redraw is measured against its
        // value just before the put.
        const int views = site_->viewChanges;
        ASSERT_EQ(invoke(disp_.get(), DISPID_FONT, c.flags, {kv::com::Variant(static_cast<IDispatch*>(mine.get()))})->hr,
                  S_OK);
        EXPECT_EQ(notify_->requested.back(), DISPID_FONT);
        EXPECT_EQ(notify_->changed.back(), DISPID_FONT);
        EXPECT_EQ(site_->viewChanges, views + 1);
        kv::com::ComPtr<IFontDisp> got;
        ASSERT_EQ(control_->get_Font(got.put()), S_OK);
        EXPECT_EQ(got.get() == mine.get(), c.sameObject);
        EXPECT_EQ(control_->font(), courier);

        // The caller changes its font afterwards: only a kept reference follows.
        kv::com::ComPtr<IFont> changed;
        mine.queryInterface(IID_IFont, changed.putVoid());
        changed->put_Italic(FALSE);
        // The font was created italic and the caller has just cleared that. After putref the
        // control shares the object and reads false; after put its copy still reads true. Both
        // results are the opposite of sameObject.
        EXPECT_EQ(control_->font().italic, !c.sameObject);

        kv::com::ComPtr<IPersistStreamInit> persist;
        control_.queryInterface(IID_IPersistStreamInit, persist.putVoid());
        // IsDirty answers S_OK for changed and S_FALSE for unchanged, so a SUCCEEDED test would
        // not tell them apart.
        EXPECT_EQ(persist->IsDirty(), S_OK);
        // Puts the default font back; otherwise the second pass would start with Courier New and
        // fail its check after the refused put.
        control_->InitNew();
    }
}

TEST_F(KelvaneCtrlTest, HtmlHelpIsSharedByEveryControl)
{
    // A control of the other build is used on purpose: the value set through one must be read
    // through the other, so the setting can't live in a single object or a single build.
    auto other = kv::com::make<KelvaneCtrlST>(kControlClass);
    ASSERT_EQ(invoke(disp_.get(), 10, DISPATCH_PROPERTYPUT, {kv::com::Variant(true)})->hr, S_OK);
    VARIANT_BOOL html = 0;
    EXPECT_EQ(other->get_HTMLHelp(&html), S_OK);
    EXPECT_EQ(html, 1);
    EXPECT_EQ(LocalizedApp::instance().helpType(), u"CHM");
    ASSERT_EQ(other->put_HTMLHelp(0), S_OK);
    EXPECT_EQ(LocalizedApp::instance().helpType(), u"HLP");
}

TEST_F(KelvaneCtrlTest, MessageBoxAdviseWithoutTheInterfaceIsAccepted)
{
    auto notMessageBox = kv::com::make<NotifySink>();
    EXPECT_EQ(invoke(disp_.get(), 6, DISPATCH_METHOD, {kv::com::Variant(static_cast<IUnknown*>(notMessageBox.get()))})->hr,
              S_OK);
    // A null object is accepted in the same way as one that lacks the interface.
    EXPECT_EQ(invoke(disp_.get(), 6, DISPATCH_METHOD, {kv::com::Variant(static_cast<IUnknown*>(nullptr))})->hr, S_OK);
    EXPECT_EQ(invoke(disp_.get(), 7, DISPATCH_METHOD)->hr, S_OK);
}

TEST_F(KelvaneCtrlTest, OpenNVSScriptFailureKeepsTheCurrentScript)
{
    const std::string good = writeScript({{"Device", "DisableSubminor", "1"}});
    auto opened = invoke(disp_.get(), 4, DISPATCH_METHOD, {kv::com::Variant(good)});
    ASSERT_EQ(opened->hr, S_OK);
    ASSERT_EQ(opened->value.vt, VT_DISPATCH);
    ASSERT_NE(opened->value.pdispVal, nullptr);

    // Starts non-null to show that a failed open clears the out parameter.
    IDispatch* script = reinterpret_cast<IDispatch*>(1);
    kv::com::Bstr missing(kv::text::utf8ToUtf16((folder_ / "missing.nvs").string()));
    EXPECT_TRUE(FAILED(control_->OpenNVSScript(missing.get(), &script)));
    EXPECT_EQ(script, nullptr);
    auto failed = invoke(disp_.get(), 4, DISPATCH_METHOD, {kv::com::Variant(missing)});
    EXPECT_EQ(failed->hr, DISP_E_EXCEPTION);

    // The script that stayed current still runs: Run takes only a script object.
    EXPECT_EQ(control_->Run(nullptr), E_INVALIDARG);
    // The control's own dispatch pointer is a valid object but not a script, so it gets past a
    // null check and must still be turned down.
    EXPECT_EQ(invoke(disp_.get(), 5, DISPATCH_METHOD, {kv::com::Variant(static_cast<IDispatch*>(disp_.get()))})->hr,
              DISP_E_EXCEPTION);
}

TEST_F(KelvaneCtrlTest, AdoptsTheContainersLocale)
{
    site_->ambients[DISPID_AMBIENT_LOCALEID] = kv::com::Variant(std::int32_t{1031});
    VARIANT_BOOL loaded = 1;
    kv::com::Bstr name(u"NO_SUCH_DRIVER");
    // The load fails because there is no such driver, yet the container's locale has been taken
    // over by then, so adoption does not depend on a successful load.
    EXPECT_TRUE(FAILED(control_->LoadDevice(name.get(), &loaded)));
    EXPECT_EQ(kv::text::currentLcid(), 1031u);

    // Moves the locale away from both site values, so the next checks show whether the ambient was
    // read: a notice about the back colour leaves 1033 in place, although the site already offers
    // 1036.
    kv::text::setCurrentLcid(1033);
    site_->ambients[DISPID_AMBIENT_LOCALEID] = kv::com::Variant(std::int32_t{1036});
    EXPECT_EQ(control_->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR), S_OK);
    EXPECT_EQ(kv::text::currentLcid(), 1033u);
    // DISPID_UNKNOWN means that several ambients may have changed, so the locale has to be read
    // again.
    EXPECT_EQ(control_->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
    EXPECT_EQ(kv::text::currentLcid(), 1036u);
}

TEST_F(KelvaneCtrlTest, SingleThreadedBuildHasNoMultiThreadedFace)
{
    auto st = kv::com::make<KelvaneCtrlST>(kControlClass);
    kv::com::ComPtr<IKelvaneMT> mt;
    EXPECT_EQ(st.queryInterface(IKelvaneMT::kIid, mt.putVoid()), E_NOINTERFACE);
    kv::com::ComPtr<IKelvane3> k3;
    EXPECT_EQ(st.queryInterface(IKelvane3::kIid, k3.putVoid()), S_OK);
    kv::com::ComPtr<IDispatch> d;
    st.queryInterface(IID_IDispatch, d.putVoid());
    // The dispatch side must agree with QueryInterface: member 12 is unknown here, so the call
    // ends before its arguments matter.
    EXPECT_EQ(invoke(d.get(), 12, DISPATCH_METHOD, {kv::com::Variant(static_cast<IDispatch*>(nullptr)),
                                                    kv::com::Variant(std::int32_t{1})})->hr,
              DISP_E_MEMBERNOTFOUND);
    // The same query succeeds on the multi-threaded control, which shows that the refusal above
    // comes from the build and not from the interface id.
    EXPECT_EQ(control_.queryInterface(IKelvaneMT::kIid, mt.putVoid()), S_OK);
}

}  // namespace
}  // namespace kv::control
