/*
 * Runs device updates for a host and reports progress, log entries and the result as COM events.
 * LoadDevice supplies the device, OpenNVSScript a script, and Run or RunMT hands the script to
 * StartRun, which starts a detached thread. The update on that thread calls back through static
 * functions that get the control's pointer as context, and OnControlMessage updates the view and
 * fires the events. The run state, such as running_, script_ and runHost_, is shared between the
 * host's thread and the run thread. One run at a time is allowed, and the destructor waits for run
 * threads.
 */
#include "update_control/KelvaneCtrl.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"
#include "update_control/ScriptSearch.h"
#include "update_control/TextParams.h"

#include "platform/com/Apartment.h"
#include "platform/com/ErrorInfo.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"
#include "platform/ui/QtPromptService.h"

#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace kv::control {

namespace {

std::u16string wide(const char* s) { return s == nullptr ? std::u16string() : kv::text::utf8ToUtf16(s); }
std::string narrow(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

std::u16string text(const kv::com::Bstr& b) { return std::u16string(b.view()); }

// The button a box answers when the callback gives none: the style's default button.
LONG defaultButton(UINT style)
{
    // Rows follow the MB_ types from MB_OK (0) to MB_RETRYCANCEL (5); each lists its button ids in
    // display order, such as 6, 7, 2 for Yes, No, Cancel.
    static const std::vector<LONG> buttons[] = {
        {1}, {1, 2}, {3, 4, 5}, {6, 7, 2}, {6, 7}, {4, 2},
    };
    const UINT type = style & MB_TYPEMASK;
    if (type >= std::size(buttons))
        return 1;
    const std::vector<LONG>& row = buttons[type];
    // Bits 8 to 11 hold the default button: style 0x103 is type 3 with index 1 and gives 7 (No).
    // Style 0x201 asks for a third button that OK/Cancel does not have, so the first one is taken.
    const std::size_t index = (style >> 8) & 0xF;
    return index < row.size() ? row[index] : row[0];
}

// The host's callback, called on the host's thread while the run thread waits.
class RunMessageBox : public kv::com::ComObject<RunMessageBox, kv::com::Entry<IMessageBox>>,
                            public IMessageBox {
public:
    RunMessageBox(kv::com::ComPtr<IMessageBox> target, std::shared_ptr<kv::com::Dispatcher> host)
        : target_(std::move(target)), host_(std::move(host))
    {
    }
    HRESULT MsgBox(BSTR Prompt, LONG Buttons, BSTR Title, BSTR HelpFile, LONG Context, LONG* Retval) override
    {
        // The lambda refers to this call's arguments and to Retval by reference, which works
        // because call returns only after the callback has run, with the callback's HRESULT.
        return host_->call([&] { return target_->MsgBox(Prompt, Buttons, Title, HelpFile, Context, Retval); });
    }

private:
    kv::com::ComPtr<IMessageBox> target_;
    std::shared_ptr<kv::com::Dispatcher> host_;
};

}  // namespace

KelvaneCtrl::KelvaneCtrl(ControlBuild build, const CLSID& controlClsid, std::shared_ptr<kv::com::Dispatcher> host,
                         std::shared_ptr<RunClock> clock)
    : ConnectionPointContainerImpl({{DIID_IKelvaneEvents, kv::com::SinkKind::dispinterface},
                                    {IID_IPropertyNotifySink, kv::com::SinkKind::interface}}),
      build_(build),
      controlClsid_(controlClsid),
      host_(std::move(host)),
      clock_(std::move(clock))
{
    // LocalizedApp is one shared instance, so this sets the presenter for the other controls in
    // the process as well.
    LocalizedApp::instance().setFallbackPresenter(&kv::ui::guiPromptService);
}

KelvaneCtrl::~KelvaneCtrl()
{
    // A run thread is detached and uses this object through a raw pointer, so the members must
    // outlive it. The count, not running_, is tested, because running_ is cleared while the thread
    // still has work to do.
    std::unique_lock lock(threadsMutex_);
    threadsDone_.wait(lock, [this] { return liveThreads_ == 0; });
}

namespace {

kv::com::DispatchTable controlTable(bool withRunMT)
{
    using C = KelvaneCtrl;
    using namespace kv::com::detail;
    kv::com::DispatchTable t{
        bindMember<C, &C::get_Font, DISPATCH_PROPERTYGET>(DISPID_FONT, u"Font"),
        bindMember<C, &C::putref_Font, DISPATCH_PROPERTYPUTREF>(DISPID_FONT, u"Font"),
        bindMember<C, &C::put_Font, DISPATCH_PROPERTYPUT>(DISPID_FONT, u"Font"),
        bindMember<C, &C::put_BorderStyle, DISPATCH_PROPERTYPUT>(DISPID_BORDERSTYLE, u"BorderStyle"),
        bindMember<C, &C::get_BorderStyle, DISPATCH_PROPERTYGET>(DISPID_BORDERSTYLE, u"BorderStyle"),
        bindMember<C, &C::put_FillColor, DISPATCH_PROPERTYPUT>(DISPID_FILLCOLOR, u"FillColor"),
        bindMember<C, &C::get_FillColor, DISPATCH_PROPERTYGET>(DISPID_FILLCOLOR, u"FillColor"),
        bindMember<C, &C::put_Appearance, DISPATCH_PROPERTYPUT>(DISPID_APPEARANCE, u"Appearance"),
        bindMember<C, &C::get_Appearance, DISPATCH_PROPERTYGET>(DISPID_APPEARANCE, u"Appearance"),
        bindMember<C, &C::put_BackColor, DISPATCH_PROPERTYPUT>(DISPID_BACKCOLOR, u"BackColor"),
        bindMember<C, &C::get_BackColor, DISPATCH_PROPERTYGET>(DISPID_BACKCOLOR, u"BackColor"),
        bindMember<C, &C::put_BackStyle, DISPATCH_PROPERTYPUT>(DISPID_BACKSTYLE, u"BackStyle"),
        bindMember<C, &C::get_BackStyle, DISPATCH_PROPERTYGET>(DISPID_BACKSTYLE, u"BackStyle"),
        bindMember<C, &C::put_ForeColor, DISPATCH_PROPERTYPUT>(DISPID_FORECOLOR, u"ForeColor"),
        bindMember<C, &C::get_ForeColor, DISPATCH_PROPERTYGET>(DISPID_FORECOLOR, u"ForeColor"),
        bindMember<C, &C::get_ShowText, DISPATCH_PROPERTYGET>(1, u"ShowText").types({VT_BOOL}),
        bindMember<C, &C::put_ShowText, DISPATCH_PROPERTYPUT>(1, u"ShowText").types({VT_BOOL}),
        bindMember<C, &C::get_Device, DISPATCH_PROPERTYGET>(2, u"Device"),
        bindMember<C, &C::LoadDevice, DISPATCH_METHOD>(3, u"LoadDevice").types({VT_BSTR, VT_BOOL}),
        bindMember<C, &C::OpenNVSScript, DISPATCH_METHOD>(4, u"OpenNVSScript"),
        bindMember<C, &C::Run, DISPATCH_METHOD>(5, u"Run"),
        bindMember<C, &C::MessageBoxAdvise, DISPATCH_METHOD>(6, u"MessageBoxAdvise"),
        bindMember<C, &C::MessageBoxUnadvise, DISPATCH_METHOD>(7, u"MessageBoxUnadvise"),
        bindMember<C, &C::FindNVSFiles, DISPATCH_METHOD>(8, u"FindNVSFiles"),
        bindMember<C, &C::get_HTMLHelp, DISPATCH_PROPERTYGET>(10, u"HTMLHelp").types({VT_BOOL}),
        bindMember<C, &C::put_HTMLHelp, DISPATCH_PROPERTYPUT>(10, u"HTMLHelp").types({VT_BOOL}),
        bindMember<C, &C::FindNVSFiles2, DISPATCH_METHOD>(11, u"FindNVSFiles2"),
    };
    // A single-threaded control does not list RunMT, so a late-bound client finds no such name
    // there.
    if (withRunMT)
        t.push_back(bindMember<C, &C::RunMT, DISPATCH_METHOD>(12, u"RunMT"));
    return t;
}

// Runs a call on the calling thread: the control's thread while no container gives one.
class InlineDispatcher final : public kv::com::Dispatcher {
public:
    HRESULT call(const std::function<HRESULT()>& f) override { return f(); }
};

}  // namespace

// A count of 0 says there is no type information through IDispatch, and GetTypeInfo refuses each
// index to match.
HRESULT KelvaneCtrl::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo == nullptr)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT KelvaneCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr)
        return E_POINTER;
    *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

static const kv::com::DispatchTable& tableOf(ControlBuild build)
{
    static const kv::com::DispatchTable mt = controlTable(true);
    static const kv::com::DispatchTable st = controlTable(false);
    return build == ControlBuild::multiThreaded ? mt : st;
}

HRESULT KelvaneCtrl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    return kv::com::dispatchIdsOfNames(tableOf(build_), riid, rgszNames, cNames, rgDispId);
}

HRESULT KelvaneCtrl::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    return kv::com::dispatchInvoke(tableOf(build_), this, dispIdMember, riid, wFlags, pDispParams, pVarResult,
                                   pExcepInfo, puArgErr);
}

HRESULT KelvaneCtrl::reportControlError(ErrorConstants code, const std::u16string& text, const std::u16string& helpFile,
                                        DWORD helpContext) const
{
    return kv::com::reportError(controlClsid_, IKelvane::kIid, text, controlError(code), helpFile, helpContext);
}

bool KelvaneCtrl::ambient(DISPID id, kv::com::Variant& value) const
{
    // Only S_OK counts: without a site, or with any other answer, the caller has to treat the
    // property as absent.
    return site_ && site_->GetAmbientProperty(id, &value) == S_OK;
}

void KelvaneCtrl::viewChange() const
{
    if (site_)
        site_->OnViewChange();
    view_.update();
}

// Picks the thread on which the host is called back: the site's dispatcher first, then the one
// given at construction. With neither, calls run on the thread that makes them, so the host would
// be called from the run thread during a run.
std::shared_ptr<kv::com::Dispatcher> KelvaneCtrl::hostDispatcher() const
{
    if (site_)
        if (auto d = site_->hostDispatcher())
            return d;
    if (host_)
        return host_;
    return std::make_shared<InlineDispatcher>();
}

void KelvaneCtrl::adoptLocale(bool always)
{
    kv::com::Variant v;
    // The locale may arrive as another type, so it is converted in place to VT_I4. If the
    // container gives none or it does not convert, the current locale stays.
    if (!ambient(DISPID_AMBIENT_LOCALEID, v) || FAILED(VariantChangeType(&v, &v, 0, VT_I4)))
        return;
    const LCID lcid = static_cast<LCID>(v.lVal);
    // LoadDevice and OpenNVSScript pass false and skip the work for an unchanged locale; an
    // ambient change passes true and applies it again.
    if (!always && lcid == lcid_)
        return;
    lcid_ = lcid;
    kv::text::setCurrentLcid(lcid);
    LocalizedApp::instance().SetHelpFilePath(lcid);
}

// Called after a device or a script has been loaded, because either may come first; it does
// nothing until both are there. A script without INVSScript3 leaves the device's setting as it is.
void KelvaneCtrl::copyDisableSubminor()
{
    kv::com::ComPtr<INVSScript3> script;
    LONG value = 0;
    if (device_ && script_ && SUCCEEDED(script_->QueryInterface(INVSScript3::kIid, script.putVoid())) &&
        SUCCEEDED(script->get_DisableSubminor(&value)))
        device_->put_DisableSubminor(value);
}

// Common path of the stock property setters. The request goes out before the field changes, so a
// sink can refuse with S_FALSE and leave everything as it was. There is no test for an equal
// value: setting the same one again still marks the properties dirty and notifies.
template <class T>
HRESULT KelvaneCtrl::putProperty(DISPID id, T& field, T value)
{
    kv::com::ConnectionPoint* notify = connectionPoint(IID_IPropertyNotifySink);
    if (notify->fireRequestEdit(id) == S_FALSE)
        return S_FALSE;
    field = value;
    properties_.markDirty();
    notify->firePropertyChanged(id);
    viewChange();
    return S_OK;
}

#define KV_STOCK_PROPERTY(Name, Type, field, dispid)          \
    HRESULT KelvaneCtrl::put_##Name(Type value)               \
    {                                                         \
        return putProperty<Type>(dispid, field, value);       \
    }                                                         \
    HRESULT KelvaneCtrl::get_##Name(Type* value)              \
    {                                                         \
        if (value == nullptr)                                 \
            return E_POINTER;                                 \
        *value = field;                                       \
        return S_OK;                                          \
    }

KV_STOCK_PROPERTY(BorderStyle, LONG, properties_.values().borderStyle, DISPID_BORDERSTYLE)
KV_STOCK_PROPERTY(FillColor, OLE_COLOR, properties_.values().fillColor, DISPID_FILLCOLOR)
KV_STOCK_PROPERTY(Appearance, SHORT, properties_.values().appearance, DISPID_APPEARANCE)
KV_STOCK_PROPERTY(BackColor, OLE_COLOR, properties_.values().backColor, DISPID_BACKCOLOR)
KV_STOCK_PROPERTY(BackStyle, LONG, properties_.values().backStyle, DISPID_BACKSTYLE)
KV_STOCK_PROPERTY(ForeColor, OLE_COLOR, properties_.values().foreColor, DISPID_FORECOLOR)
#undef KV_STOCK_PROPERTY

HRESULT KelvaneCtrl::get_Font(IFontDisp** ppFont)
{
    if (ppFont == nullptr)
        return E_POINTER;
    *ppFont = properties_.values().font.get();
    // The caller receives its own reference and must release it. With no font set the result is
    // null and S_OK.
    if (*ppFont != nullptr)
        (*ppFont)->AddRef();
    return S_OK;
}

HRESULT KelvaneCtrl::putref_Font(IFontDisp* pFont)
{
    // Keeps the caller's own font object, so changes made to it later show here as well, in
    // contrast to put_Font.
    return putProperty(DISPID_FONT, properties_.values().font, kv::com::ComPtr<IFontDisp>(pFont));
}

HRESULT KelvaneCtrl::put_Font(IFontDisp* pFont)
{
    // A font that can copy itself is copied, so the caller's later changes stay its own.
    kv::com::ComPtr<IFontDisp> value(pFont);
    // A font without IFont, or one whose Clone fails, is stored as it was passed. Null clears the
    // font.
    kv::com::ComPtr<IFont> font, copy;
    if (pFont != nullptr && SUCCEEDED(pFont->QueryInterface(IID_IFont, font.putVoid())) &&
        SUCCEEDED(font->Clone(copy.put())) && copy)
        copy.queryInterface(IID_IFontDisp, value.putVoid());
    return putProperty(DISPID_FONT, properties_.values().font, value);
}

HRESULT KelvaneCtrl::get_ShowText(VARIANT_BOOL* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = properties_.values().showText;
    return S_OK;
}

HRESULT KelvaneCtrl::put_ShowText(VARIANT_BOOL newVal)
{
    // The raw values are compared, so 1 and -1 count as different even though both mean true. An
    // equal value returns before any sink is asked or told.
    if (newVal == properties_.values().showText)
        return S_OK;
    kv::com::ConnectionPoint* notify = connectionPoint(IID_IPropertyNotifySink);
    if (notify->fireRequestEdit(1) == S_FALSE)
        return S_FALSE;
    properties_.values().showText = newVal;
    notify->firePropertyChanged(1);
    viewChange();
    return S_OK;
}

HRESULT KelvaneCtrl::get_HTMLHelp(VARIANT_BOOL* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = LocalizedApp::instance().helpType() == u"CHM" ? 1 : 0;
    return S_OK;
}

HRESULT KelvaneCtrl::put_HTMLHelp(VARIANT_BOOL newVal)
{
    // The choice lives in LocalizedApp, so it is not tied to this control. The string also serves
    // as the help file's extension in NvsMessageBoxCallback.
    LocalizedApp::instance().setHelpType(newVal != 0 ? u"CHM" : u"HLP");
    return S_OK;
}

HRESULT KelvaneCtrl::SetControlSite(kv::ui::IControlSite* site)
{
    // A null site detaches the control; ambient, viewChange and hostDispatcher test site_ before
    // they use it.
    site_ = site;
    return S_OK;
}

HRESULT KelvaneCtrl::OnAmbientPropertyChange(DISPID id)
{
    // DISPID_UNKNOWN means that several ambient properties may have changed, so the locale is read
    // again then too.
    if (id == DISPID_AMBIENT_LOCALEID || id == DISPID_UNKNOWN)
        adoptLocale(true);
    return S_OK;
}

HRESULT KelvaneCtrl::LoadDevice(BSTR DriverShortName, VARIANT_BOOL* Result)
{
    adoptLocale(false);
    // The device object is made once and reused: later calls go to the same object, so a reference
    // from get_Device still points to the current device.
    if (!device_ && FAILED(kv::com::tryMake(device_, controlClsid_, build_ == ControlBuild::multiThreaded)))
        return reportControlError(kvDeviceCreateFailed,
                                  formatControlMessage(kvDeviceCreateFailed, {static_cast<DWORD>(E_OUTOFMEMORY)}));
    const std::string name = DriverShortName ? narrow({DriverShortName, SysStringLen(DriverShortName)}) : "";
    const auto self = reinterpret_cast<std::intptr_t>(this);
    const HRESULT hr =
        device_->LoadDriver(name, nullptr, NvsMessageBoxCallback, self, NvsEventLogCallback, self, Result);
    copyDisableSubminor();
    return hr;
}

HRESULT KelvaneCtrl::get_Device(IDispatch** pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    if (!device_)
        return reportControlError(kvDeviceObjectNotLoaded, formatControlMessage(kvDeviceObjectNotLoaded, {}));
    return device_.queryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal));
}

HRESULT KelvaneCtrl::OpenNVSScript(BSTR ScriptFilePathName, IDispatch** ppIDispatch)
{
    if (ppIDispatch == nullptr)
        return E_POINTER;
    *ppIDispatch = nullptr;
    adoptLocale(false);
    const std::u16string path(ScriptFilePathName ? ScriptFilePathName : u"", SysStringLen(ScriptFilePathName));
    kv::com::ComPtr<NVSScript> script;
    if (FAILED(kv::com::tryMake(script, controlClsid_, build_))) {
        // Mask 0 filters nothing, so the failure is logged in any case before the error is
        // returned.
        LogEvent(0, kvEventLoadScript, kvEventStatusFailure,
                 formatControlMessage(kvNVSScriptCreateFailed, {static_cast<DWORD>(E_OUTOFMEMORY)}));
        return reportControlError(kvNVSScriptCreateFailed, formatControlMessage(226, {path}),
                                  LocalizedApp::instance().helpFilePath(), kPromptHelpBase + 226);
    }
    const HRESULT hr = script->Open(narrow(path), NvsEventLogCallback, reinterpret_cast<std::intptr_t>(this));
    if (FAILED(hr))
        return hr;
    // Set only after a successful Open, so a script that fails to open leaves the earlier one in
    // place.
    script_ = kv::com::ComPtr<INVSScript>(static_cast<INVSScript*>(script.get()));
    copyDisableSubminor();
    script.queryInterface(IID_IDispatch, reinterpret_cast<void**>(ppIDispatch));
    return hr;
}

HRESULT KelvaneCtrl::Run(IDispatch* NVSScript)
{
    // A second run is refused by StartRun; the running one keeps its flag.
    if (!running_)
        multiThreaded_ = false;
    return StartRun(NVSScript);
}

HRESULT KelvaneCtrl::RunMT(IDispatch* NVSScript, INT Handle)
{
    if (build_ != ControlBuild::multiThreaded)
        return E_NOTIMPL;
    if (!running_) {
        // Stored before StartRun, because the new thread may fire events with this handle at once.
        // A refused second run must not change the handle of the one in progress.
        mtHandle_ = Handle;
        multiThreaded_ = true;
    }
    return StartRun(NVSScript);
}

HRESULT KelvaneCtrl::MessageBoxAdvise(IUnknown* pIMessageBoxUnk)
{
    kv::com::ComPtr<IMessageBox> callback;
    if (pIMessageBoxUnk != nullptr)
        pIMessageBoxUnk->QueryInterface(IMessageBox::kIid, callback.putVoid());
    // An object without IMessageBox, like null, clears the callback and still gives S_OK. A run in
    // progress keeps the callback it wrapped when it started.
    messageBox_ = callback;
    return S_OK;
}

HRESULT KelvaneCtrl::MessageBoxUnadvise()
{
    messageBox_ = nullptr;
    return S_OK;
}

HRESULT KelvaneCtrl::FindNVSFiles(BSTR directory, SHORT vendor, SHORT type, SHORT code, SHORT major, SHORT minor,
                                  IDispatch** ppINVSScriptsDisp)
{
    return kv::control::FindNVSFiles(controlClsid_, build_, device_.get(), directory, vendor, type, code, major, minor,
                                     NvsEventLogCallback, reinterpret_cast<std::intptr_t>(this), ppINVSScriptsDisp);
}

HRESULT KelvaneCtrl::FindNVSFiles2(BSTR directory, IDispatch* key, IDispatch** ppINVSScriptsDisp)
{
    return kv::control::FindNVSFiles2(controlClsid_, build_, directory, key, NvsEventLogCallback,
                                      reinterpret_cast<std::intptr_t>(this), ppINVSScriptsDisp);
}

HRESULT KelvaneCtrl::StartRun(IDispatch* script)
{
    // One run state per control: a second run would tear the first one's handle apart.
    if (running_)
        return kv::com::reportError(controlClsid_, IKelvane::kIid, u"An update is already running on this control.",
                                    E_UNEXPECTED);
    kv::com::ComPtr<INVSScript> s;
    if (script != nullptr)
        script->QueryInterface(INVSScript::kIid, s.putVoid());
    // Replaced before the tests below, so a call with null or with an object that is not a script
    // leaves the control without one.
    script_ = s;
    if (!script_)
        return E_INVALIDARG;
    // A run needs a loaded driver and a device id, not just the device object.
    if (!device_ || !device_->driver() || !device_->deviceId())
        return reportControlError(kvDeviceObjectNotLoaded, formatControlMessage(kvDeviceObjectNotLoaded, {}));

    // Chosen once on the starting thread and kept for the whole run, so the run thread need not
    // ask the site for it.
    runHost_ = hostDispatcher();
    auto params = std::make_unique<RunThreadParams>();
    params->control = this;
    if (messageBox_)
        params->messageBox = kv::com::make<RunMessageBox>(messageBox_, runHost_);
    running_ = true;
    {
        std::lock_guard lock(threadsMutex_);
        // Counted before the thread exists; otherwise the destructor could see 0 while a thread is
        // about to start.
        ++liveThreads_;
    }
    try {
        // RunThreadProc deletes the parameters. release comes after the thread has started, so if
        // std::thread throws, the unique_ptr still frees them.
        std::thread(RunThreadProc, params.get()).detach();
        params.release();
    } catch (const std::system_error&) {
        // No thread was started, so the flag and the count are taken back; otherwise later runs
        // would be refused and the destructor would wait forever.
        running_ = false;
        std::lock_guard lock(threadsMutex_);
        --liveThreads_;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void KelvaneCtrl::RunThreadProc(RunThreadParams* params)
{
    KelvaneCtrl* self = params->control;
    // The thread enters an apartment of its own before it works with COM objects; CoUninitialize
    // below balances the call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    self->runMessageBox_ = params->messageBox;
    delete params;

    // Repeats on this thread what adoptLocale did on the host's.
    kv::text::setCurrentLcid(self->lcid_);
    LocalizedApp::instance().SetHelpFilePath(self->lcid_);
    ULONG result = 0;
    {
        // The block ends the run object and the script reference before done is reported and
        // before CoUninitialize.
        const kv::com::ComPtr<INVSScript> script = self->script_;  // held while the host may open another
        UpdateRun run(*self->device_, *script, *self->clock_, *self,
                      {&NvsProgressCallback, reinterpret_cast<std::intptr_t>(self)}, self->build_);
        result = run.execute();
    }

    // End of the run: the host sees done a while after the last step.
    self->runMessageBox_ = nullptr;
    UpdateRun::doneDelay(*self->clock_);
    // Cleared before the done event, so that the host can start the next run from its handler. Two
    // run threads may then exist for a moment, which is why liveThreads_ is a count.
    self->running_ = false;
    self->runHost_->call([self, result] {
        BOOL handled = 0;
        self->OnControlMessage(WM_CTRL_DONE, 0, static_cast<LPARAM>(result), handled);
        return S_OK;
    });
    CoUninitialize();
    // The last use of self: the lock is held across the notification, so the waiting destructor
    // cannot go on and destroy the condition variable while notify_all is using it.
    std::lock_guard lock(self->threadsMutex_);
    --self->liveThreads_;
    self->threadsDone_.notify_all();
}

void KelvaneCtrl::sendProgress(DWORD percent, const char* text)
{
    // A call that captures two words fits in std::function's own storage: a report per
    // block then allocates nothing on its way to the host's thread.
    const std::pair<DWORD, const char*> report{percent, text};
    runHost_->call([this, &report] {
        BOOL handled = 0;
        OnControlMessage(WM_CTRL_PROGRESS, report.first, reinterpret_cast<LPARAM>(report.second), handled);
        return S_OK;
    });
}

void KelvaneCtrl::LogEvent(DWORD mask, DWORD code, DWORD status, const std::u16string& text)
{
    // A bit set in mask suppresses that kind of event: with mask 128, kvEventTransfer is dropped
    // and kvEventUpdate (64) goes through.
    if ((code & mask) == 0)
        NvsEventLogCallback(reinterpret_cast<std::intptr_t>(this), code, status, narrow(text).c_str());
}

LONG KelvaneCtrl::MsgBox(const std::u16string& text, const std::u16string& caption, UINT style,
                         const std::u16string& helpFile, DWORD helpContext)
{
    // During a run the wrapped callback comes first, because it moves the box to the host's
    // thread. If there is no callback, or it fails, the control shows its own box.
    IMessageBox* callback = runMessageBox_ ? runMessageBox_.get() : messageBox_.get();
    if (callback != nullptr) {
        kv::com::Bstr t(text), c(caption), h(helpFile);
        // A callback that does not write its answer leaves the default button, never Cancel by chance.
        LONG button = defaultButton(style);
        if (SUCCEEDED(callback->MsgBox(t.get(), static_cast<LONG>(style), c.get(), h.get(),
                                       static_cast<LONG>(helpContext + kPromptHelpBase), &button)))
            return button;
    }
    return LocalizedApp::instance().DoMessageBox(text, style, helpContext, caption, helpFile);
}

// For progress and log messages lParam points to the sender's data, which need last only for this
// call because the text is converted to a string of its own. A RunMT run fires the MT events, with
// mtHandle_ as first argument.
LRESULT KelvaneCtrl::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    kv::com::ConnectionPoint* events = connectionPoint(DIID_IKelvaneEvents);
    handled = 1;
    switch (message) {
    case WM_CTRL_PROGRESS: {
        const std::u16string t = wide(reinterpret_cast<const char*>(lParam));
        view_.setProgress(static_cast<LONG>(wParam), t);
        viewChange();
        if (multiThreaded_)
            events->fire(kOnProgressChangedMT, mtHandle_, static_cast<std::int32_t>(wParam), t.c_str());
        else
            events->fire(kOnProgressChanged, static_cast<std::int32_t>(wParam), t.c_str());
        break;
    }
    case WM_CTRL_EVENT: {
        const auto* record = reinterpret_cast<const EventRecord*>(lParam);
        const std::u16string t = wide(record->text);
        const auto code = static_cast<std::int32_t>(record->code);
        const auto status = static_cast<std::int32_t>(record->status);
        if (multiThreaded_)
            events->fire(kOnEventChangedMT, mtHandle_, code, status, t.c_str());
        else
            events->fire(kOnEventChanged, code, status, t.c_str());
        break;
    }
    case WM_CTRL_DONE: {
        view_.setProgress(0, u"");
        viewChange();
        const auto result = static_cast<std::int32_t>(lParam);
        if (multiThreaded_)
            events->fire(kOnDoneMT, mtHandle_, result);
        else
            events->fire(kOnDone, result);
        break;
    }
    default:
        handled = 0;
    }
    return 0;
}

DWORD KelvaneCtrl::NvsProgressCallback(std::intptr_t context, DWORD percent, const char* text)
{
    reinterpret_cast<KelvaneCtrl*>(context)->sendProgress(percent, text ? text : "");
    return 0;
}

// In the multi-threaded build, and whenever no run is active, the events fire on the calling
// thread; progress and done go through the dispatcher in both builds. record lives in this stack
// frame, so the handler has to finish before the return.
DWORD KelvaneCtrl::NvsEventLogCallback(std::intptr_t context, DWORD code, DWORD status, const char* text)
{
    auto* self = reinterpret_cast<KelvaneCtrl*>(context);
    EventRecord record{code, status, text ? text : ""};
    auto handle = [self, &record] {
        BOOL handled = 0;
        self->OnControlMessage(WM_CTRL_EVENT, 0, reinterpret_cast<LPARAM>(&record), handled);
        return S_OK;
    };
    // The single-threaded build sends its run's events to the container's thread.
    if (self->build_ == ControlBuild::singleThreaded && self->running_ && self->runHost_)
        self->runHost_->call(handle);
    else
        handle();
    return 0;
}

DWORD KelvaneCtrl::NvsMessageBoxCallback(std::intptr_t context, const char* text, const char* caption, DWORD style,
                                         DWORD helpContext)
{
    auto* self = reinterpret_cast<KelvaneCtrl*>(context);
    kv::com::Bstr directory, shortName;
    DriverInterface* driver = self->device_ ? self->device_->driver() : nullptr;
    if (driver != nullptr) {
        driver->GetDriverDirectory(directory.out());
        driver->get_DriverShortName(shortName.out());
    }
    std::u16string dir = kv::control::text(directory);
    if (dir.empty() || (dir.back() != u'/' && dir.back() != u'\\'))
        dir += u'/';
    const std::u16string base = dir + kv::control::text(shortName);
    const std::u16string type = LocalizedApp::instance().helpType();
    std::u16string helpFile;
    // The low ten bits are the primary language and 9 is English: 0x409 and 0x809 both give 9 and
    // use the plain file, while 0x407 gives 7 and looks for a file with the language abbreviation
    // first.
    if ((self->lcid_ & 0x3FF) != 9) {
        helpFile = base + GetLanguageAbbreviation(self->lcid_) + u"." + type;
        std::error_code ec;
        // With ec the check reports errors as false instead of throwing, and the plain name below
        // takes over.
        if (!std::filesystem::exists(narrow(helpFile), ec))
            helpFile.clear();
    }
    if (helpFile.empty())
        helpFile = base + u"." + type;
    return static_cast<DWORD>(self->MsgBox(wide(text), wide(caption), style, helpFile, helpContext));
}

HRESULT KelvaneCtrl::GetClassID(CLSID* pClassID)
{
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = controlClsid_;
    return S_OK;
}

HRESULT KelvaneCtrl::IsDirty()
{
    // Save makes the same call first, so the answer here and the bytes written there rest on the
    // same extent.
    view_.syncExtent();
    return properties_.dirty() ? S_OK : S_FALSE;
}

HRESULT KelvaneCtrl::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == nullptr)
        return E_POINTER;
    view_.syncExtent();
    return properties_.Save(pStm, fClearDirty != 0);
}

HRESULT KelvaneCtrl::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == nullptr)
        return E_POINTER;
    pcbSize->QuadPart = properties_.bytes().size();
    return S_OK;
}

HRESULT KelvaneCtrl::Load(IStream* pStm)
{
    const HRESULT hr = properties_.Load(pStm);
    if (FAILED(hr))
        return hr;
    view_.applyExtent();
    viewChange();
    return hr;
}

HRESULT KelvaneCtrl::InitNew()
{
    // A container calls this instead of Load for a new control; the view is then brought in line
    // by the same two steps.
    properties_.InitNew();
    view_.applyExtent();
    viewChange();
    return S_OK;
}

HRESULT KelvaneCtrl::GetDisplayString(DISPID dispID, BSTR* pBstr) { return browsing_.GetDisplayString(dispID, pBstr); }

HRESULT KelvaneCtrl::MapPropertyToPage(DISPID dispID, CLSID* pClsid)
{
    return browsing_.MapPropertyToPage(dispID, pClsid);
}

HRESULT KelvaneCtrl::GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut)
{
    return browsing_.GetPredefinedStrings(dispID, pCaStringsOut, pCaCookiesOut);
}

HRESULT KelvaneCtrl::GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut)
{
    return browsing_.GetPredefinedValue(dispID, dwCookie, pVarOut);
}

QWidget* KelvaneCtrl::CreateWidget(QWidget* parent) { return view_.CreateWidget(parent); }

}  // namespace kv::control
