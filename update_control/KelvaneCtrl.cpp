#include "update_control/KelvaneCtrl.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"
#include "update_control/ScriptSearch.h"
#include "update_control/TextParams.h"

#include "platform/com/Apartment.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Memory.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <qdrawutil.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>

namespace kv::control {

namespace {

constexpr UINT kStyleErrorHelp = 0x4030;   // OK, exclamation, Help
constexpr UINT kStyleQuestion = 0x31;      // OK and Cancel, exclamation
constexpr UINT kStyleInstructions = 0x30;  // OK, exclamation
constexpr LONG kIdCancel = 2;
constexpr std::chrono::milliseconds kDoneDelay{3000};

std::u16string wide(const char* s) { return s == nullptr ? std::u16string() : kv::text::utf8ToUtf16(s); }
std::string narrow(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

std::u16string text(const kv::com::Bstr& b) { return std::u16string(b.view()); }

std::string upperAscii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The button a box answers when the callback gives none: the style's default button.
LONG defaultButton(UINT style)
{
    static const std::vector<LONG> buttons[] = {
        {1}, {1, 2}, {3, 4, 5}, {6, 7, 2}, {6, 7}, {4, 2},
    };
    const UINT type = style & MB_TYPEMASK;
    if (type >= std::size(buttons))
        return 1;
    const std::vector<LONG>& row = buttons[type];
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
        return host_->call([&] { return target_->MsgBox(Prompt, Buttons, Title, HelpFile, Context, Retval); });
    }

private:
    kv::com::ComPtr<IMessageBox> target_;
    std::shared_ptr<kv::com::Dispatcher> host_;
};

// The C library's description of a file error, at most 255 characters.
std::u16string fileErrorText(int error)
{
    std::u16string t = kv::text::utf8ToUtf16(std::strerror(error));
    return t.substr(0, 255);
}

}  // namespace

std::uint64_t SteadyRunClock::tickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyRunClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// What the run reads of one update.
struct KelvaneCtrl::UpdateItem {
    LONG instance = 0, major = 0, minor = 0, size = 0, start = 0, timeout = 0, startingChunk = 0;
    LONG firstTransferDelay = 0;
    UpdateResetType reset = kvUpdateResetNone;
    AutoResetOnErrorType autoReset = kvAutoResetOnErrorDisabled;
    std::u16string dataFile, errorInstructions, preBurn, postBurn;

    static bool read(IDispatch* item, UpdateItem& u)
    {
        kv::com::ComPtr<IUpdate2> p;
        if (item == nullptr || FAILED(item->QueryInterface(IUpdate2::kIid, p.putVoid())))
            return false;
        kv::com::Bstr file, instructions, pre, post;
        const HRESULT results[] = {
            p->get_NVSInstance(&u.instance),         p->get_MajorRevision(&u.major),
            p->get_MinorRevision(&u.minor),          p->get_DataFilePathName(file.out()),
            p->get_DataFileSize(&u.size),            p->get_StartingLocation(&u.start),
            p->get_MaximumTimeout(&u.timeout),       p->get_StartingChunkNumber(&u.startingChunk),
            p->get_FirstTransferDelay(&u.firstTransferDelay), p->get_UpdateReset(&u.reset),
            p->get_AutoResetOnError(&u.autoReset),   p->get_ErrorInstructions(instructions.out()),
            p->get_PreBurnInstructions(pre.out()),   p->get_PostBurnInstructions(post.out()),
        };
        u.dataFile = text(file);
        u.errorInstructions = text(instructions);
        u.preBurn = text(pre);
        u.postBurn = text(post);
        return std::all_of(std::begin(results), std::end(results), [](HRESULT hr) { return SUCCEEDED(hr); });
    }
};

KelvaneCtrl::KelvaneCtrl(ControlBuild build, const CLSID& controlClsid, std::shared_ptr<kv::com::Dispatcher> host,
                         std::shared_ptr<RunClock> clock)
    : ConnectionPointContainerImpl({{DIID_IKelvaneEvents, kv::com::SinkKind::dispinterface},
                                    {IID_IPropertyNotifySink, kv::com::SinkKind::interface}}),
      build_(build),
      controlClsid_(controlClsid),
      host_(std::move(host)),
      clock_(std::move(clock))
{
}

KelvaneCtrl::~KelvaneCtrl()
{
    std::unique_lock lock(threadsMutex_);
    threadsDone_.wait(lock, [this] { return liveThreads_ == 0; });
    delete widget_.data();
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
    return site_ && site_->GetAmbientProperty(id, &value) == S_OK;
}

void KelvaneCtrl::viewChange() const
{
    if (site_)
        site_->OnViewChange();
    if (QWidget* w = widget_.data())
        QMetaObject::invokeMethod(w, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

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
    if (!ambient(DISPID_AMBIENT_LOCALEID, v) || FAILED(VariantChangeType(&v, &v, 0, VT_I4)))
        return;
    const LCID lcid = static_cast<LCID>(v.lVal);
    if (!always && lcid == lcid_)
        return;
    lcid_ = lcid;
    kv::text::setCurrentLcid(lcid);
    LocalizedApp::instance().SetHelpFilePath(lcid);
}

void KelvaneCtrl::copyDisableSubminor()
{
    kv::com::ComPtr<INVSScript3> script;
    LONG value = 0;
    if (device_ && script_ && SUCCEEDED(script_->QueryInterface(INVSScript3::kIid, script.putVoid())) &&
        SUCCEEDED(script->get_DisableSubminor(&value)))
        device_->put_DisableSubminor(value);
}

template <class T>
HRESULT KelvaneCtrl::putProperty(DISPID id, T& field, T value)
{
    kv::com::ConnectionPoint* notify = connectionPoint(IID_IPropertyNotifySink);
    if (notify->fireRequestEdit(id) == S_FALSE)
        return S_FALSE;
    field = value;
    dirty_ = true;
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

KV_STOCK_PROPERTY(BorderStyle, LONG, persisted_.borderStyle, DISPID_BORDERSTYLE)
KV_STOCK_PROPERTY(FillColor, OLE_COLOR, persisted_.fillColor, DISPID_FILLCOLOR)
KV_STOCK_PROPERTY(Appearance, SHORT, persisted_.appearance, DISPID_APPEARANCE)
KV_STOCK_PROPERTY(BackColor, OLE_COLOR, persisted_.backColor, DISPID_BACKCOLOR)
KV_STOCK_PROPERTY(BackStyle, LONG, persisted_.backStyle, DISPID_BACKSTYLE)
KV_STOCK_PROPERTY(ForeColor, OLE_COLOR, persisted_.foreColor, DISPID_FORECOLOR)
#undef KV_STOCK_PROPERTY

HRESULT KelvaneCtrl::get_Font(IFontDisp** ppFont)
{
    if (ppFont == nullptr)
        return E_POINTER;
    *ppFont = persisted_.font.get();
    if (*ppFont != nullptr)
        (*ppFont)->AddRef();
    return S_OK;
}

HRESULT KelvaneCtrl::putref_Font(IFontDisp* pFont)
{
    return putProperty(DISPID_FONT, persisted_.font, kv::com::ComPtr<IFontDisp>(pFont));
}

HRESULT KelvaneCtrl::put_Font(IFontDisp* pFont)
{
    // A font that can copy itself is copied, so the caller's later changes stay its own.
    kv::com::ComPtr<IFontDisp> value(pFont);
    kv::com::ComPtr<IFont> font, copy;
    if (pFont != nullptr && SUCCEEDED(pFont->QueryInterface(IID_IFont, font.putVoid())) &&
        SUCCEEDED(font->Clone(copy.put())) && copy)
        copy.queryInterface(IID_IFontDisp, value.putVoid());
    return putProperty(DISPID_FONT, persisted_.font, value);
}

kv::com::FontValues KelvaneCtrl::defaultFont() { return {u"Arial", 80000, 700, 0, false, false, false}; }

kv::com::ComPtr<IFontDisp> KelvaneCtrl::newFont(kv::com::FontValues values)
{
    return kv::com::ComPtr<IFontDisp>(kv::com::make<kv::com::StdFont>(std::move(values)).get());
}

kv::com::FontValues KelvaneCtrl::font() const
{
    kv::com::ComPtr<IFont> f;
    kv::com::FontValues v;
    kv::com::Bstr name;
    CY size{};
    BOOL italic = 0, underline = 0, strikethrough = 0;
    if (!persisted_.font || FAILED(persisted_.font->QueryInterface(IID_IFont, f.putVoid())) ||
        FAILED(f->get_Name(name.out())) || FAILED(f->get_Size(&size)) || FAILED(f->get_Weight(&v.weight)) ||
        FAILED(f->get_Charset(&v.charset)) || FAILED(f->get_Italic(&italic)) ||
        FAILED(f->get_Underline(&underline)) || FAILED(f->get_Strikethrough(&strikethrough)))
        return defaultFont();
    v.name = text(name);
    v.size = size.int64;
    v.italic = italic != 0;
    v.underline = underline != 0;
    v.strikethrough = strikethrough != 0;
    return v;
}

HRESULT KelvaneCtrl::get_ShowText(VARIANT_BOOL* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = persisted_.showText;
    return S_OK;
}

HRESULT KelvaneCtrl::put_ShowText(VARIANT_BOOL newVal)
{
    if (newVal == persisted_.showText)
        return S_OK;
    kv::com::ConnectionPoint* notify = connectionPoint(IID_IPropertyNotifySink);
    if (notify->fireRequestEdit(1) == S_FALSE)
        return S_FALSE;
    persisted_.showText = newVal;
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
    LocalizedApp::instance().setHelpType(newVal != 0 ? u"CHM" : u"HLP");
    return S_OK;
}

HRESULT KelvaneCtrl::SetControlSite(kv::ui::IControlSite* site)
{
    site_ = site;
    return S_OK;
}

HRESULT KelvaneCtrl::OnAmbientPropertyChange(DISPID id)
{
    if (id == DISPID_AMBIENT_LOCALEID || id == DISPID_UNKNOWN)
        adoptLocale(true);
    return S_OK;
}

HRESULT KelvaneCtrl::LoadDevice(BSTR DriverShortName, VARIANT_BOOL* Result)
{
    adoptLocale(false);
    if (!device_) {
        try {
            device_ = kv::com::make<Device>(controlClsid_, build_ == ControlBuild::multiThreaded);
        } catch (const std::bad_alloc&) {
            return reportControlError(kvDeviceCreateFailed,
                                      formatControlMessage(kvDeviceCreateFailed, {static_cast<DWORD>(E_OUTOFMEMORY)}));
        }
    }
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
    try {
        script = kv::com::make<NVSScript>(controlClsid_, build_);
    } catch (const std::bad_alloc&) {
        LogEvent(0, kvEventLoadScript, kvEventStatusFailure,
                 formatControlMessage(kvNVSScriptCreateFailed, {static_cast<DWORD>(E_OUTOFMEMORY)}));
        return reportControlError(kvNVSScriptCreateFailed, formatControlMessage(226, {path}),
                                  LocalizedApp::instance().helpFilePath(), kPromptHelpBase + 226);
    }
    const HRESULT hr = script->Open(narrow(path), NvsEventLogCallback, reinterpret_cast<std::intptr_t>(this));
    if (FAILED(hr))
        return hr;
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
    script_ = s;
    if (!script_)
        return E_INVALIDARG;
    if (!device_ || !device_->driver() || !device_->deviceId())
        return reportControlError(kvDeviceObjectNotLoaded, formatControlMessage(kvDeviceObjectNotLoaded, {}));

    runHost_ = hostDispatcher();
    auto params = std::make_unique<RunThreadParams>();
    params->control = this;
    if (messageBox_)
        params->messageBox = kv::com::make<RunMessageBox>(messageBox_, runHost_);
    running_ = true;
    {
        std::lock_guard lock(threadsMutex_);
        ++liveThreads_;
    }
    try {
        std::thread(RunThreadProc, params.get()).detach();
        params.release();
    } catch (const std::system_error&) {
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
    self->runResult_ = 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    self->runMessageBox_ = params->messageBox;
    delete params;

    kv::text::setCurrentLcid(self->lcid_);
    LocalizedApp::instance().SetHelpFilePath(self->lcid_);
    self->runSteps();

    // End of the run: the host sees done 3000 ms after the last step.
    self->runMessageBox_ = nullptr;
    const std::uint64_t start = self->clock_->tickCount();
    for (std::uint64_t now = start; now - start < static_cast<std::uint64_t>(kDoneDelay.count());
         now = self->clock_->tickCount())
        self->clock_->sleep(kDoneDelay - std::chrono::milliseconds(now - start));
    self->running_ = false;
    const ULONG result = self->runResult_;
    self->runHost_->call([self, result] {
        BOOL handled = 0;
        self->OnControlMessage(WM_CTRL_DONE, 0, static_cast<LPARAM>(result), handled);
        return S_OK;
    });
    CoUninitialize();
    std::lock_guard lock(self->threadsMutex_);
    --self->liveThreads_;
    self->threadsDone_.notify_all();
}

void KelvaneCtrl::runSteps()
{
    LONG total = 0;
    kv::com::Bstr scriptPath;
    kv::com::ComPtr<IDispatch> updatesDisp;
    kv::com::ComPtr<IUpdates> updates;
    LONG count = 0;
    HRESULT hr = script_->get_TotalDataFileSize(&total);
    if (SUCCEEDED(hr)) {
        script_->get_ScriptFilePathName(scriptPath.out());
        hr = script_->get_Updates(updatesDisp.put());
        if (SUCCEEDED(hr))
            hr = updatesDisp ? updatesDisp->QueryInterface(IUpdates::kIid, updates.putVoid()) : E_NOINTERFACE;
        if (SUCCEEDED(hr))
            hr = updates->get_Count(&count);
    }
    if (FAILED(hr)) {
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
            kv::com::Bstr description, source, helpFile;
            DWORD context = 0;
            info->GetDescription(description.out());
            info->GetSource(source.out());
            info->GetHelpFile(helpFile.out());
            info->GetHelpContext(&context);
            info->Release();
            MsgBox(text(description), text(source), kStyleErrorHelp, text(helpFile), context);
        }
        runResult_ = kvNVS_ERR_FAILURE;
        return;
    }

    DriverInterface* driver = device_->driver();
    driver->get_EventMask(&runMask_);
    const std::u16string path = text(scriptPath);
    LogEvent(runMask_, kvEventLoadScript, kvEventStatusSuccess, path);

    kv::com::Bstr productName, serial;
    DeviceId* id = device_->deviceId();
    id->get_ProductName(productName.out());
    id->get_SerialNumber(serial.out());
    serialNumber_ = text(serial);
    const std::u16string text906 = formatControlMessage(
        906, {text(productName), serialNumber_, static_cast<std::int32_t>(count), static_cast<std::uint32_t>(total)});

    ULONG result = kvNVS_ERR_FAILURE;
    driver->NVS_Program(reinterpret_cast<LONG_PTR>(&NvsProgressCallback), reinterpret_cast<LONG_PTR>(this),
                        static_cast<ULONG>(total), scriptPath.get(), &result);
    runResult_ = result;
    LogEvent(runMask_, kvEventProgram, result <= kvNVS_ERR_SERVICE_NOT_SUPP ? kvEventStatusSuccess : kvEventStatusFailure,
             text906);
    if (result != kvNVS_SUCCESS && result != kvNVS_ERR_SERVICE_NOT_SUPP)
        return;

    runRoute_ = kv::com::Bstr(device_->route());
    SHORT instance = 0;
    LONG first = 0;
    id->get_DeviceInstance(&instance);
    id->get_FirstNVSInstance(&first);
    runHandle_.hType = kvConnectionTypeUnconnected;
    runHandle_.route = runRoute_.get() ? runRoute_.get() : u"";
    runHandle_.pad8 = static_cast<USHORT>(instance);
    runHandle_.pad9 = first;
    for (updateIndex_ = 1; updateIndex_ <= static_cast<ULONG>(count); ++updateIndex_) {
        kv::com::Variant item;
        UpdateItem u;
        if (FAILED(updates->get_Item(static_cast<INT>(updateIndex_), &item)) || item.vt != VT_DISPATCH ||
            !UpdateItem::read(item.pdispVal, u)) {
            runResult_ = kvNVS_ERR_FAILURE;
            return;
        }
        if (!runUpdate(u)) {
            failureHandling(u);
            return;
        }
    }
}

bool KelvaneCtrl::runUpdate(const UpdateItem& u)
{
    const std::u16string title = loadControlMessage(IDS_APP_TITLE);
    if (!u.preBurn.empty() && MsgBox(u.preBurn, title, kStyleQuestion, u"", 0) == kIdCancel) {
        LogEvent(runMask_, kvEventUpdate, kvEventStatusFailure, loadControlMessage(914));
        runResult_ = kvNVS_ERR_FAILURE;
        return false;
    }

    DriverInterface* driver = device_->driver();
    kv::com::ComPtr<IElectronicKey2> key;
    VARIANT_BOOL hwIdentity = 0;
    if (IElectronicKey* k = device_->deviceId()->key();
        k != nullptr && SUCCEEDED(k->QueryInterface(IElectronicKey2::kIid, key.putVoid())))
        key->get_HWIdentityExists(&hwIdentity);
    kv::com::Bstr shortName;
    driver->get_DriverShortName(shortName.out());
    std::string name = upperAscii(narrow(shortName.view()));
    const bool plainOnly = name == "TK_SNMP" || name == "TK_VANTOR";

    const kv::com::Bstr file(u.dataFile);
    USHORT chunk = 0;
    ULONG result = kvNVS_ERR_FAILURE;
    auto update = [&] {
        driver->NVS_Update(&runHandle_, static_cast<USHORT>(u.instance), static_cast<BYTE>(u.major),
                           static_cast<BYTE>(u.minor), file.get(), static_cast<ULONG>(u.size),
                           static_cast<ULONG>(u.start), static_cast<USHORT>(u.timeout), &chunk, &result);
    };
    if (!plainOnly && hwIdentity != 0) {
        SHORT vendor = 0;
        key->get_VendorID(&vendor);
        const kv::com::Bstr serial(serialNumber_);
        HRESULT hr = driver->NVS_Update2(&runHandle_, static_cast<USHORT>(u.instance), static_cast<BYTE>(u.major),
                                         static_cast<BYTE>(u.minor), file.get(), static_cast<ULONG>(u.size),
                                         static_cast<ULONG>(u.start), static_cast<USHORT>(u.timeout), 1,
                                         static_cast<BYTE>(vendor), serial.get(), &chunk, &result);
        if (hr == E_NOTIMPL || result == kvNVS_ERR_SERVICE_NOT_SUPP)
            update();
    } else {
        update();
    }
    runResult_ = result;

    const std::int32_t instance = u.instance;
    const std::uint32_t size = static_cast<std::uint32_t>(u.size);
    if (result == kvNVS_SUCCESS) {
        LogEvent(runMask_, kvEventUpdate, kvEventStatusSuccess,
                 formatControlMessage(907, {instance, size, static_cast<std::int32_t>(chunk)}));
    } else if (result == kvNVS_COMPLETE) {
        LogEvent(runMask_, kvEventUpdate, kvEventStatusSuccess, formatControlMessage(913, {instance, size}));
    } else if (result != kvNVS_ERR_SERVICE_NOT_SUPP) {
        LogEvent(runMask_, kvEventUpdate, kvEventStatusFailure, formatControlMessage(913, {instance, size}));
        return false;
    }
    if (result != kvNVS_COMPLETE && !transfer(u, chunk))
        return false;

    if (!u.postBurn.empty() && MsgBox(u.postBurn, title, kStyleQuestion, u"", 0) == kIdCancel) {
        LogEvent(runMask_, kvEventUpdate, kvEventStatusFailure, loadControlMessage(914));
        runResult_ = kvNVS_ERR_FAILURE;
        return false;
    }
    if (u.reset != kvUpdateResetNone) {
        ULONG reset = kvNVS_ERR_FAILURE;
        driver->NVS_Reset(&runHandle_, &reset);
        // The single-threaded build takes only a plain success.
        const bool ok = build_ == ControlBuild::multiThreaded ? reset <= kvNVS_COMPLETE : reset == kvNVS_SUCCESS;
        LogEvent(runMask_, kvEventReset, ok ? kvEventStatusSuccess : kvEventStatusFailure, u"");
    }
    return true;
}

bool KelvaneCtrl::transfer(const UpdateItem& u, USHORT chunkSize)
{
    const std::u16string title = loadControlMessage(IDS_APP_TITLE);
    const std::u16string helpFile = LocalizedApp::instance().helpFilePath();
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[std::max<USHORT>(chunkSize, 1)]);
    if (!buffer) {
        LogEvent(runMask_, kvEventTransfer, kvEventStatusFailure,
                 formatControlMessage(1141, {static_cast<std::int32_t>(chunkSize)}));
        MsgBox(loadControlMessage(301), title, kStyleErrorHelp, helpFile, 301);
        runResult_ = kvNVS_ERR_FAILURE;
        return false;
    }
    firstTransferDelay(u.firstTransferDelay);

    const std::string path = narrow(u.dataFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogEvent(runMask_, kvEventTransfer, kvEventStatusFailure,
                 formatControlMessage(1140, {u.dataFile, fileErrorText(errno)}));
        MsgBox(formatControlMessage(300, {u.dataFile}), title, kStyleErrorHelp, helpFile, 300);
        runResult_ = kvNVS_ERR_FAILURE;
        return false;
    }
    const ULONG size = static_cast<ULONG>(std::max<LONG>(u.size, 0));
    ULONG offset = 0;
    chunkCounter_ = 0;
    DriverInterface* driver = device_->driver();
    while (offset < size) {
        // A chunk size of 0 would never advance through a non-empty image.
        if (chunkSize == 0) {
            LogEvent(runMask_, kvEventTransfer, kvEventStatusFailure,
                     formatControlMessage(908, {u.dataFile, static_cast<std::uint32_t>(chunkCounter_ + 1)}));
            runResult_ = kvNVS_ERR_FAILURE;
            break;
        }
        // Every block but the last is exactly the chunk size; a file that ends early or
        // cannot be read fails the update rather than sending the image short.
        const ULONG want = std::min<ULONG>(chunkSize, size - offset);
        ULONG got = 0;
        int error = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, buffer.get() + got, want - got);
            if (n > 0) {
                got += static_cast<ULONG>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                error = n < 0 ? errno : 0;
                break;
            }
        }
        if (got < want) {
            const std::u16string why = error != 0 ? fileErrorText(error) : GetFileExceptionText(14);
            LogEvent(runMask_, kvEventTransfer, kvEventStatusFailure, formatControlMessage(1142, {u.dataFile, why}));
            MsgBox(formatControlMessage(302, {u.dataFile}), title, kStyleErrorHelp, helpFile, 302);
            runResult_ = kvNVS_ERR_FAILURE;
            break;
        }
        ULONG result = kvNVS_ERR_FAILURE;
        driver->NVS_Transfer(&runHandle_, static_cast<USHORT>(u.instance),
                             static_cast<ULONG>(u.startingChunk) + offset, buffer.get(), want, &result);
        if (result != kvNVS_SUCCESS && result != kvNVS_COMPLETE) {
            LogEvent(runMask_, kvEventTransfer, kvEventStatusFailure,
                     formatControlMessage(908, {u.dataFile, static_cast<std::uint32_t>(chunkCounter_ + 1)}));
            runResult_ = kvNVS_ERR_FAILURE;
            break;
        }
        runResult_ = result;
        offset += chunkSize;
        ++chunkCounter_;
    }
    ::close(fd);
    return runResult_ != kvNVS_ERR_FAILURE;
}

void KelvaneCtrl::firstTransferDelay(LONG seconds)
{
    // A negative delay means no delay.
    if (seconds <= 0)
        return;
    const std::string delayText = "Waiting for First Transfer Delay...";
    const std::int64_t total = static_cast<std::int64_t>(seconds) * 1000;
    sendProgress(0, delayText + std::to_string(seconds));
    const std::uint64_t start = clock_->tickCount();
    // Each pass sleeps until the seconds left change (or the delay is over), then reports.
    for (;;) {
        std::int64_t left = total - static_cast<std::int64_t>(clock_->tickCount() - start);
        if (left <= 0)
            return;
        const std::int64_t shown = left / 1000 + 1;
        clock_->sleep(std::chrono::milliseconds(std::min(left, left - (shown - 1) * 1000 + 1)));
        left = total - static_cast<std::int64_t>(clock_->tickCount() - start);
        if (left <= 0)
            return;
        sendProgress(0, delayText + std::to_string(left / 1000 + 1));
    }
}

void KelvaneCtrl::failureHandling(const UpdateItem& u)
{
    if (u.autoReset != kvAutoResetOnErrorDisabled) {
        ULONG reset = kvNVS_ERR_FAILURE;
        device_->driver()->NVS_Reset(&runHandle_, &reset);
        LogEvent(runMask_, kvEventReset, reset == kvNVS_SUCCESS ? kvEventStatusSuccess : kvEventStatusFailure, u"");
    }
    if (!u.errorInstructions.empty())
        MsgBox(u.errorInstructions, loadControlMessage(IDS_APP_TITLE), kStyleInstructions, u"", 0);
}

void KelvaneCtrl::sendProgress(DWORD percent, const std::string& text)
{
    runHost_->call([&] {
        BOOL handled = 0;
        OnControlMessage(WM_CTRL_PROGRESS, percent, reinterpret_cast<LPARAM>(text.c_str()), handled);
        return S_OK;
    });
}

void KelvaneCtrl::LogEvent(DWORD mask, DWORD code, DWORD status, const std::u16string& text)
{
    if ((code & mask) == 0)
        NvsEventLogCallback(reinterpret_cast<std::intptr_t>(this), code, status, narrow(text).c_str());
}

LONG KelvaneCtrl::MsgBox(const std::u16string& text, const std::u16string& caption, UINT style,
                         const std::u16string& helpFile, DWORD helpContext)
{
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

LRESULT KelvaneCtrl::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    kv::com::ConnectionPoint* events = connectionPoint(DIID_IKelvaneEvents);
    handled = 1;
    switch (message) {
    case WM_CTRL_PROGRESS: {
        const std::u16string t = wide(reinterpret_cast<const char*>(lParam));
        {
            std::lock_guard lock(mutex_);
            percent_ = static_cast<LONG>(wParam);
            progressText_ = t;
        }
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
        {
            std::lock_guard lock(mutex_);
            percent_ = 0;
            progressText_.clear();
        }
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

std::u16string KelvaneCtrl::progressText() const
{
    std::lock_guard lock(mutex_);
    return progressText_;
}

DWORD KelvaneCtrl::NvsProgressCallback(std::intptr_t context, DWORD percent, const char* text)
{
    reinterpret_cast<KelvaneCtrl*>(context)->sendProgress(percent, text ? text : "");
    return 0;
}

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
    if ((self->lcid_ & 0x3FF) != 9) {
        helpFile = base + GetLanguageAbbreviation(self->lcid_) + u"." + type;
        std::error_code ec;
        if (!std::filesystem::exists(narrow(helpFile), ec))
            helpFile.clear();
    }
    if (helpFile.empty())
        helpFile = base + u"." + type;
    return static_cast<DWORD>(self->MsgBox(wide(text), wide(caption), style, helpFile, helpContext));
}


namespace {

// The version word that leads the saved properties; a newer one is refused.
constexpr DWORD kPropertiesVersion = 0x0300;

// Little-endian values into a stream; the first failure sticks.
class StreamWriter {
public:
    explicit StreamWriter(IStream* stream) : stream_(stream) {}
    template <class T>
    void put(T value)
    {
        std::uint8_t bytes[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        write(bytes, sizeof(T));
    }
    void write(const void* data, ULONG size)
    {
        ULONG written = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = stream_->Write(data, size, &written)) && written != size)
            hr = STG_E_WRITEFAULT;
    }
    HRESULT hr = S_OK;

private:
    IStream* stream_;
};

// Little-endian values from a stream; a short stream is STG_E_READFAULT.
class StreamReader {
public:
    explicit StreamReader(IStream* stream) : stream_(stream) {}
    template <class T>
    T get()
    {
        std::uint8_t bytes[sizeof(T)] = {};
        read(bytes, sizeof(T));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= std::uint64_t{bytes[i]} << (8 * i);
        return static_cast<T>(value);
    }
    void read(void* data, ULONG size)
    {
        ULONG got = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = stream_->Read(data, size, &got)) && got != size)
            hr = STG_E_READFAULT;
    }
    // A VARIANT of the type `vt`, as the control saved it; any other type is refused.
    template <class T>
    void property(VARTYPE vt, T& field)
    {
        if (get<VARTYPE>() != vt && SUCCEEDED(hr))
            hr = E_FAIL;
        const T value = get<T>();
        if (SUCCEEDED(hr))
            field = value;
    }
    HRESULT hr = S_OK;

private:
    IStream* stream_;
};

}  // namespace

std::vector<std::uint8_t> KelvaneCtrl::savedProperties() const
{
    kv::com::ComPtr<IStream> stream;
    kv::com::createMemoryStream({}, stream.put());
    StreamWriter w(stream.get());
    const Persisted& p = persisted_;
    w.put(kPropertiesVersion);
    w.put(p.extent.cx);
    w.put(p.extent.cy);
    w.put<VARTYPE>(VT_I2), w.put(p.appearance);
    w.put<VARTYPE>(VT_UI4), w.put(p.backColor);
    w.put<VARTYPE>(VT_I4), w.put(p.backStyle);
    w.put<VARTYPE>(VT_I4), w.put(p.borderStyle);
    w.put<VARTYPE>(VT_UI4), w.put(p.fillColor);
    // The font as a persisted object: its class and its own data; no font, the null class.
    w.put<VARTYPE>(VT_DISPATCH);
    kv::com::ComPtr<IPersistStream> font;
    if (p.font)
        p.font->QueryInterface(IID_IPersistStream, font.putVoid());
    if (SUCCEEDED(w.hr))
        w.hr = p.font && !font ? E_NOINTERFACE : OleSaveToStream(font.get(), stream.get());
    w.put<VARTYPE>(VT_UI4), w.put(p.foreColor);
    w.put<VARTYPE>(VT_BOOL), w.put(p.showText);
    std::vector<std::uint8_t> bytes;
    kv::com::memoryStreamBytes(stream.get(), bytes);
    return bytes;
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
    syncExtent();
    return dirty_ ? S_OK : S_FALSE;
}

HRESULT KelvaneCtrl::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == nullptr)
        return E_POINTER;
    syncExtent();
    const std::vector<std::uint8_t> bytes = savedProperties();
    StreamWriter w(pStm);
    w.write(bytes.data(), static_cast<ULONG>(bytes.size()));
    if (SUCCEEDED(w.hr) && fClearDirty)
        dirty_ = false;
    return w.hr;
}

HRESULT KelvaneCtrl::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == nullptr)
        return E_POINTER;
    pcbSize->QuadPart = savedProperties().size();
    return S_OK;
}

HRESULT KelvaneCtrl::Load(IStream* pStm)
{
    if (pStm == nullptr)
        return E_POINTER;
    // Everything is read before anything is taken, so a bad stream changes nothing.
    Persisted p;
    StreamReader r(pStm);
    if (r.get<DWORD>() > kPropertiesVersion && SUCCEEDED(r.hr))
        return E_FAIL;
    p.extent.cx = r.get<std::uint32_t>();
    p.extent.cy = r.get<std::uint32_t>();
    r.property(VT_I2, p.appearance);
    r.property(VT_UI4, p.backColor);
    r.property(VT_I4, p.backStyle);
    r.property(VT_I4, p.borderStyle);
    r.property(VT_UI4, p.fillColor);
    if (r.get<VARTYPE>() != VT_DISPATCH && SUCCEEDED(r.hr))
        return E_FAIL;
    // Only the standard font is created from a stream (or no font, saved as the null class).
    CLSID fontClass{};
    if (SUCCEEDED(r.hr))
        r.hr = ReadClassStm(pStm, &fontClass);
    if (SUCCEEDED(r.hr) && fontClass != CLSID_StdFont && fontClass != CLSID{})
        return E_FAIL;
    p.font = nullptr;
    if (SUCCEEDED(r.hr) && fontClass == CLSID_StdFont) {
        auto font = kv::com::make<kv::com::StdFont>();
        r.hr = font->Load(pStm);
        p.font = kv::com::ComPtr<IFontDisp>(font.get());
    }
    r.property(VT_UI4, p.foreColor);
    r.property(VT_BOOL, p.showText);
    if (FAILED(r.hr))
        return r.hr;
    persisted_ = p;
    if (widget_)
        widget_->resize(extentInPixels());
    dirty_ = false;
    viewChange();
    return S_OK;
}

HRESULT KelvaneCtrl::InitNew()
{
    persisted_ = Persisted{};
    if (widget_)
        widget_->resize(extentInPixels());
    dirty_ = false;
    viewChange();
    return S_OK;
}

namespace {

struct Choice {
    DISPID id;
    const char16_t* texts[2];  // for 0 and for any other value
};
constexpr Choice kChoices[] = {
    {DISPID_APPEARANCE, {u"0 - Flat", u"1 - 3D"}},
    {DISPID_BACKSTYLE, {u"0 - Transparent", u"1 - Opaque"}},
    {DISPID_BORDERSTYLE, {u"0 - None", u"1 - Fixed Single"}},
};

const Choice* choiceOf(DISPID id)
{
    for (const Choice& c : kChoices)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The persisted properties that have a DISPID, and their pages.
struct PropertyPage {
    DISPID id;
    const CLSID* page;
};
constexpr PropertyPage kPages[] = {
    {DISPID_APPEARANCE, nullptr},           {DISPID_BACKCOLOR, &CLSID_StockColorPage},
    {DISPID_BACKSTYLE, nullptr},            {DISPID_BORDERSTYLE, nullptr},
    {DISPID_FILLCOLOR, &CLSID_StockColorPage}, {DISPID_FONT, &CLSID_StockFontPage},
    {DISPID_FORECOLOR, &CLSID_StockColorPage}, {1, nullptr},
};

LPOLESTR taskString(const char16_t* text)
{
    const std::size_t size = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

HRESULT KelvaneCtrl::GetDisplayString(DISPID dispID, BSTR* pBstr)
{
    if (pBstr == nullptr)
        return E_POINTER;
    *pBstr = nullptr;
    if (dispID == DISPID_FORECOLOR || dispID == DISPID_FILLCOLOR || dispID == DISPID_BACKCOLOR || dispID == 1)
        return S_FALSE;
    kv::com::Variant value;
    DISPPARAMS none{};
    if (FAILED(Invoke(dispID, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                      nullptr)))
        return S_FALSE;
    const Choice* choice = choiceOf(dispID);
    if (choice != nullptr) {
        VariantChangeType(&value, &value, 0, VT_I4);
        *pBstr = SysAllocString(choice->texts[value.lVal == 0 ? 0 : 1]);
    } else {
        if (FAILED(VariantChangeType(&value, &value, 0, VT_BSTR)))
            return S_FALSE;
        *pBstr = SysAllocString(value.bstrVal);
    }
    return *pBstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT KelvaneCtrl::MapPropertyToPage(DISPID dispID, CLSID* pClsid)
{
    if (pClsid == nullptr)
        return E_POINTER;
    *pClsid = CLSID{};
    for (const PropertyPage& p : kPages)
        if (p.id == dispID) {
            if (p.page == nullptr)
                return PERPROP_E_NOPAGEAVAILABLE;
            *pClsid = *p.page;
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT KelvaneCtrl::GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut)
{
    if (pCaStringsOut == nullptr || pCaCookiesOut == nullptr)
        return E_POINTER;
    *pCaStringsOut = {0, nullptr};
    *pCaCookiesOut = {0, nullptr};
    const Choice* choice = choiceOf(dispID);
    if (choice == nullptr)
        return S_OK;
    auto* strings = static_cast<LPOLESTR*>(CoTaskMemAlloc(2 * sizeof(LPOLESTR)));
    auto* cookies = static_cast<DWORD*>(CoTaskMemAlloc(2 * sizeof(DWORD)));
    LPOLESTR first = taskString(choice->texts[0]), second = taskString(choice->texts[1]);
    if (strings == nullptr || cookies == nullptr || first == nullptr || second == nullptr) {
        for (void* p : {static_cast<void*>(strings), static_cast<void*>(cookies), static_cast<void*>(first),
                        static_cast<void*>(second)})
            CoTaskMemFree(p);
        return E_OUTOFMEMORY;
    }
    strings[0] = first, strings[1] = second;
    cookies[0] = 0, cookies[1] = 1;
    *pCaStringsOut = {2, strings};
    *pCaCookiesOut = {2, cookies};
    return S_OK;
}

HRESULT KelvaneCtrl::GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut)
{
    if (pVarOut == nullptr)
        return E_POINTER;
    if (choiceOf(dispID) == nullptr)
        return E_NOTIMPL;
    if (dwCookie > 1)
        return E_INVALIDARG;
    VariantInit(pVarOut);
    pVarOut->vt = VT_I4;
    pVarOut->lVal = static_cast<LONG>(dwCookie);
    return S_OK;
}


namespace {

// The control's window: everything it shows is drawn by OnDraw over the whole widget, so
// the background is never erased first.
class ControlWindow : public QWidget {
public:
    ControlWindow(KelvaneCtrl* control, QWidget* parent) : QWidget(parent), control_(control)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        control_->OnDraw(painter, rect());
    }
    void resizeEvent(QResizeEvent*) override { control_->OnWidgetResized(); }

private:
    KelvaneCtrl* control_;
};

// An OLE colour as RGB: 0x00BBGGRR, or with the top bit set a system colour by index.
QColor rgbOf(OLE_COLOR color)
{
    if ((color & 0x80000000u) == 0)
        return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    const QPalette palette = QGuiApplication::palette();
    switch (color & 0xFF) {
    case 5:  // window
        return palette.color(QPalette::Base);
    case 8:  // window text
        return palette.color(QPalette::Text);
    case 15:  // button face
        return palette.color(QPalette::Button);
    case 18:  // button text
        return palette.color(QPalette::ButtonText);
    default:
        return palette.color(QPalette::Window);
    }
}

QFont qtFont(const kv::com::FontValues& f)
{
    QFont font(QString::fromStdU16String(f.name));
    font.setPointSizeF(f.size / 10000.0);
    font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(f.weight, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikethrough);
    return font;
}

constexpr int kHimetricPerInch = 2540;

int toPixels(std::uint32_t himetric, int dpi)
{
    const std::uint64_t pixels = (std::uint64_t{himetric} * static_cast<std::uint64_t>(dpi) + kHimetricPerInch / 2) /
                                 kHimetricPerInch;
    return static_cast<int>(std::min<std::uint64_t>(pixels, QWIDGETSIZE_MAX));
}

std::uint32_t toHimetric(int pixels, int dpi)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(std::max(pixels, 0)) * kHimetricPerInch +
                                       static_cast<std::uint64_t>(dpi) / 2) /
                                      static_cast<std::uint64_t>(std::max(dpi, 1)));
}

}  // namespace

QSize KelvaneCtrl::extentInPixels() const
{
    const QWidget* w = widget_.data();
    return {toPixels(persisted_.extent.cx, w->logicalDpiX()), toPixels(persisted_.extent.cy, w->logicalDpiY())};
}

QWidget* KelvaneCtrl::CreateWidget(QWidget* parent)
{
    if (widget_) {
        widget_->setParent(parent);
    } else {
        widget_ = new ControlWindow(this, parent);
        widget_->resize(extentInPixels());
    }
    return widget_.data();
}

ControlExtent KelvaneCtrl::widgetExtent() const
{
    const QWidget* w = widget_.data();
    if (w == nullptr || w->size() == extentInPixels())
        return persisted_.extent;
    return {toHimetric(w->width(), w->logicalDpiX()), toHimetric(w->height(), w->logicalDpiY())};
}

void KelvaneCtrl::syncExtent()
{
    const ControlExtent extent = widgetExtent();
    if (extent == persisted_.extent)
        return;
    persisted_.extent = extent;
    dirty_ = true;
}

void KelvaneCtrl::OnWidgetResized() { syncExtent(); }

void KelvaneCtrl::OnDraw(QPainter& target, const QRect& bounds)
{
    kv::com::Variant userMode;
    if (!ambient(DISPID_AMBIENT_USERMODE, userMode) || FAILED(VariantChangeType(&userMode, &userMode, 0, VT_BOOL)) ||
        userMode.boolVal == 0) {
        kv::com::Variant name;
        const bool named =
            ambient(DISPID_AMBIENT_DISPLAYNAME, name) && SUCCEEDED(VariantChangeType(&name, &name, 0, VT_BSTR));
        std::lock_guard lock(mutex_);
        percent_ = 66;
        progressText_ = named ? std::u16string(name.bstrVal ? name.bstrVal : u"") : loadControlMessage(100);
    }
    const int w = bounds.width(), h = bounds.height();
    if (w <= 0 || h <= 0)
        return;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    const Persisted& props = persisted_;
    QColor background = rgbOf(props.backColor);
    kv::com::Variant ambientBack;
    if (props.backStyle == 0 && ambient(DISPID_AMBIENT_BACKCOLOR, ambientBack) &&
        SUCCEEDED(VariantChangeType(&ambientBack, &ambientBack, 0, VT_UI4)))
        background = rgbOf(ambientBack.ulVal);
    const QPen pen = props.borderStyle == 0 ? QPen(Qt::NoPen) : QPen(Qt::black, 0);

    if (props.appearance == 1) {
        QPalette edge;
        edge.setColor(QPalette::Light, Qt::white);
        edge.setColor(QPalette::Midlight, QColor(227, 227, 227));
        edge.setColor(QPalette::Mid, QColor(160, 160, 160));
        edge.setColor(QPalette::Dark, QColor(160, 160, 160));
        edge.setColor(QPalette::Shadow, QColor(105, 105, 105));
        qDrawWinPanel(&p, 0, 0, w, h, edge, true);
        p.fillRect(QRect(2, 2, w - 4, h - 4), background);
    } else if (pen.style() == Qt::NoPen) {
        p.fillRect(QRect(0, 0, w, h), background);
    } else {
        p.setPen(pen);
        p.setBrush(background);
        p.drawRect(0, 0, w - 1, h - 1);
    }

    LONG percent = 0;
    std::u16string text;
    {
        std::lock_guard lock(mutex_);
        percent = percent_;
        text = progressText_;
    }
    // Columns 2 up to the bar's right edge (exclusive), rows 2 to h - 1 (exclusive).
    const int right = 2 + (w - 3) * percent / 100;
    if (right > 2 && h > 3)
        p.fillRect(QRect(2, 2, right - 2, h - 3), rgbOf(props.fillColor));

    if (props.showText != 0) {
        if (props.font)
            p.setFont(qtFont(font()));
        p.setPen(rgbOf(props.foreColor));
        const QFontMetrics metrics(p.font());
        const int bottom = h / 2 + metrics.height() / 2;
        p.drawText(5, bottom - metrics.descent(), QString::fromStdU16String(text));
    }
    p.end();
    target.drawImage(bounds.topLeft(), image);
}

}  // namespace kv::control
