// KelvaneCtrl: the update control. It wires its parts to the container: its automation
// properties and methods, its events, its message boxes and the driver callbacks, the
// device and the current script; the update run (UpdateRun) on a thread of its own; the
// saved properties (PersistedProperties), their property browsing (PropertyBrowsing) and
// its picture (ControlView).
//
// One class serves both control libraries: KelvaneCtrlMT (MT_Kelvane, with IKelvaneMT and
// the MT events that carry the caller's handle) and KelvaneCtrlST (Kelvane).
//
// Event threads: OnProgressChanged(MT) and OnDone(MT) are fired on the container's thread
// (the site's host dispatcher). OnEventChanged(MT) is fired on the thread that reported
// the event, which during a run is the run thread; the single-threaded build passes its
// event reports to the container's thread as well. Sinks of the multi-threaded build must
// therefore be thread-safe.
#pragma once

#include "update_control/ControlBuild.h"
#include "update_control/ControlView.h"
#include "update_control/Device.h"
#include "update_control/KelvaneGuids.h"
#include "update_control/KelvaneInterfaces.h"
#include "update_control/NVSScript.h"
#include "update_control/PersistedProperties.h"
#include "update_control/PropertyBrowsing.h"
#include "update_control/UpdateRun.h"

#include "platform/ui/ControlSite.h"
#include "platform/ui/ControlWidget.h"
#include "platform/ui/PerPropertyBrowsing.h"

#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatcher.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Persist.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kv::control {

// The control's own messages, handled by OnControlMessage.
inline constexpr UINT WM_CTRL_PROGRESS = 0x8065;
inline constexpr UINT WM_CTRL_EVENT = 0x8066;
inline constexpr UINT WM_CTRL_DONE = 0x8067;

// One event on its way to the host.
struct EventRecord {
    DWORD code;
    DWORD status;
    const char* text;
};

class KelvaneCtrl : public IKelvaneMT,
                    public kv::com::ConnectionPointContainerImpl,
                    public kv::com::SupportErrorInfoImpl<IKelvane, IKelvane2, IKelvane3, IKelvaneMT>,
                    public kv::ui::IControlObject,
                    public IPersistStreamInit,
                    public IPerPropertyBrowsing,
                    public kv::ui::IControlWidget,
                    public RunHost {
public:
    // Waits for a run thread that is still finishing.
    virtual ~KelvaneCtrl();

    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    HRESULT get_Font(IFontDisp** ppFont) override;
    // putref keeps the caller's font object; put keeps a copy of it.
    HRESULT putref_Font(IFontDisp* pFont) override;
    HRESULT put_Font(IFontDisp* pFont) override;
    HRESULT put_BorderStyle(LONG style) override;
    HRESULT get_BorderStyle(LONG* pstyle) override;
    HRESULT put_FillColor(OLE_COLOR clr) override;
    HRESULT get_FillColor(OLE_COLOR* pclr) override;
    HRESULT put_Appearance(SHORT appearance) override;
    HRESULT get_Appearance(SHORT* pappearance) override;
    HRESULT put_BackColor(OLE_COLOR clr) override;
    HRESULT get_BackColor(OLE_COLOR* pclr) override;
    HRESULT put_BackStyle(LONG style) override;
    HRESULT get_BackStyle(LONG* pstyle) override;
    HRESULT put_ForeColor(OLE_COLOR clr) override;
    HRESULT get_ForeColor(OLE_COLOR* pclr) override;
    HRESULT get_ShowText(VARIANT_BOOL* pVal) override;
    HRESULT put_ShowText(VARIANT_BOOL newVal) override;
    HRESULT get_Device(IDispatch** pVal) override;
    HRESULT LoadDevice(BSTR DriverShortName, VARIANT_BOOL* Result) override;
    HRESULT OpenNVSScript(BSTR ScriptFilePathName, IDispatch** ppIDispatch) override;
    HRESULT Run(IDispatch* NVSScript) override;
    HRESULT MessageBoxAdvise(IUnknown* pIMessageBoxUnk) override;
    HRESULT MessageBoxUnadvise() override;
    HRESULT FindNVSFiles(BSTR directory, SHORT deviceVendorID, SHORT deviceProductType, SHORT deviceProductCode,
                         SHORT deviceMajorRev, SHORT deviceMinorRev, IDispatch** ppINVSScriptsDisp) override;
    HRESULT get_HTMLHelp(VARIANT_BOOL* pVal) override;
    HRESULT put_HTMLHelp(VARIANT_BOOL newVal) override;
    HRESULT FindNVSFiles2(BSTR directory, IDispatch* pIElectronicKeyDisp, IDispatch** ppINVSScriptsDisp) override;
    HRESULT RunMT(IDispatch* NVSScript, INT Handle) override;

    HRESULT SetControlSite(kv::ui::IControlSite* site) override;
    HRESULT OnAmbientPropertyChange(DISPID id) override;

    // The persisted properties (PersistedProperties), with the widget's size as the extent.
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    HRESULT InitNew() override;

    HRESULT GetDisplayString(DISPID dispID, BSTR* pBstr) override;
    HRESULT MapPropertyToPage(DISPID dispID, CLSID* pClsid) override;
    HRESULT GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut) override;
    HRESULT GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut) override;

    QWidget* CreateWidget(QWidget* parent) override;

    // Starts the run of `script` on a thread of its own and returns at once.
    virtual HRESULT StartRun(IDispatch* script);

    // Reports one event of the control unless the driver's mask says it reports it itself.
    void LogEvent(DWORD mask, DWORD code, DWORD status, const std::u16string& text) override;
    // Every message box of the control: the host's callback, else the control's own box.
    LONG MsgBox(const std::u16string& text, const std::u16string& caption, UINT style,
                const std::u16string& helpFile, DWORD helpContext) override;
    LRESULT OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    static DWORD NvsProgressCallback(std::intptr_t context, DWORD percent, const char* text);
    static DWORD NvsEventLogCallback(std::intptr_t context, DWORD code, DWORD status, const char* text);
    static DWORD NvsMessageBoxCallback(std::intptr_t context, const char* text, const char* caption, DWORD style,
                                       DWORD helpContext);

    LONG percent() const { return view_.percent(); }
    std::u16string progressText() const { return view_.progressText(); }
    kv::com::FontValues font() const { return properties_.font(); }
    static kv::com::FontValues defaultFont() { return PersistedProperties::defaultFont(); }

protected:
    // `controlClsid` is the class whose InprocServer32 names the driver folder and whose
    // ProgID is the source of errors; `host` stands in for the site's thread while the
    // control has no site (tests).
    KelvaneCtrl(ControlBuild build, const CLSID& controlClsid, std::shared_ptr<kv::com::Dispatcher> host,
                std::shared_ptr<RunClock> clock);

private:
    struct RunThreadParams {
        kv::com::ComPtr<IMessageBox> messageBox;  // the advised callback, reached through the host
        KelvaneCtrl* control;
    };

    // A property put: asks the property-notify sinks, stores, tells them and repaints.
    template <class T>
    HRESULT putProperty(DISPID id, T& field, T value);
    void adoptLocale(bool always);
    bool ambient(DISPID id, kv::com::Variant& value) const;
    void viewChange() const;
    std::shared_ptr<kv::com::Dispatcher> hostDispatcher() const;
    HRESULT reportControlError(ErrorConstants code, const std::u16string& text, const std::u16string& helpFile = {},
                               DWORD helpContext = 0) const;
    void copyDisableSubminor();

    static void RunThreadProc(RunThreadParams* params);
    void sendProgress(DWORD percent, const char* text);

    const ControlBuild build_;
    const CLSID controlClsid_;
    const std::shared_ptr<kv::com::Dispatcher> host_;
    kv::com::ComPtr<kv::ui::IControlSite> site_;
    std::shared_ptr<kv::com::Dispatcher> runHost_;  // the container's thread during a run
    const std::shared_ptr<RunClock> clock_;

    kv::com::ComPtr<Device> device_;
    kv::com::ComPtr<INVSScript> script_;
    kv::com::ComPtr<IMessageBox> messageBox_;
    kv::com::ComPtr<IMessageBox> runMessageBox_;
    LCID lcid_ = 1033;
    bool multiThreaded_ = false;
    INT mtHandle_ = 0x7FFFFFFF;

    PersistedProperties properties_;
    PropertyBrowsing browsing_{*static_cast<IKelvaneMT*>(this)};
    ControlView view_{properties_, [this](DISPID id, kv::com::Variant& value) { return ambient(id, value); }};

    std::atomic<bool> running_{false};
    std::mutex threadsMutex_;
    std::condition_variable threadsDone_;
    int liveThreads_ = 0;
};

// MT_Kelvane's control: coclasses Kelvane and KelvaneMT.
class KelvaneCtrlMT
    : public kv::com::ComObject<
          KelvaneCtrlMT, kv::com::Entry<IKelvaneMT>, kv::com::Entry<IKelvane3, IKelvaneMT>,
          kv::com::Entry<IKelvane2, IKelvaneMT>, kv::com::Entry<IKelvane, IKelvaneMT>,
          kv::com::Entry<IDispatch, IKelvaneMT>, kv::com::Entry<ISupportErrorInfo>,
          kv::com::Entry<IPersistStreamInit>, kv::com::Entry<IPersist, IPersistStreamInit>,
          kv::com::Entry<IPerPropertyBrowsing>, kv::com::Entry<IConnectionPointContainer>,
          kv::com::Entry<kv::ui::IControlObject>, kv::com::Entry<kv::ui::IControlWidget>>,
      public KelvaneCtrl {
public:
    static constexpr bool kAggregatable = false;
    explicit KelvaneCtrlMT(const CLSID& controlClsid = CLSID_Kelvane,
                           std::shared_ptr<kv::com::Dispatcher> host = nullptr,
                           std::shared_ptr<RunClock> clock = std::make_shared<SteadyRunClock>())
        : KelvaneCtrl(ControlBuild::multiThreaded, controlClsid, std::move(host), std::move(clock))
    {
    }
};

// The single-threaded library's control: coclass Kelvane only, without IKelvaneMT.
class KelvaneCtrlST
    : public kv::com::ComObject<
          KelvaneCtrlST, kv::com::Entry<IKelvane3, IKelvaneMT>, kv::com::Entry<IKelvane2, IKelvaneMT>,
          kv::com::Entry<IKelvane, IKelvaneMT>, kv::com::Entry<IDispatch, IKelvaneMT>,
          kv::com::Entry<ISupportErrorInfo>, kv::com::Entry<IPersistStreamInit>,
          kv::com::Entry<IPersist, IPersistStreamInit>, kv::com::Entry<IPerPropertyBrowsing>,
          kv::com::Entry<IConnectionPointContainer>, kv::com::Entry<kv::ui::IControlObject>,
          kv::com::Entry<kv::ui::IControlWidget>>,
      public KelvaneCtrl {
public:
    static constexpr bool kAggregatable = false;
    explicit KelvaneCtrlST(const CLSID& controlClsid = CLSID_KelvaneST,
                           std::shared_ptr<kv::com::Dispatcher> host = nullptr,
                           std::shared_ptr<RunClock> clock = std::make_shared<SteadyRunClock>())
        : KelvaneCtrl(ControlBuild::singleThreaded, controlClsid, std::move(host), std::move(clock))
    {
    }
};

}  // namespace kv::control
