// KelvaneCtrl: the update control. Through automation it loads the device's driver, opens
// update scripts and runs an update on a thread of its own: the run thread drives the
// driver through programming, each update and its transfer, the drivers call back, and
// the control shows message boxes and fires its events to the container.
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
#include "update_control/Device.h"
#include "update_control/KelvaneGuids.h"
#include "update_control/KelvaneInterfaces.h"
#include "update_control/NVSScript.h"

#include "platform/ui/ControlSite.h"
#include "platform/ui/ControlWidget.h"
#include "platform/ui/PerPropertyBrowsing.h"

#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatcher.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Persist.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The millisecond tick count and the waits of a run; tests put in a clock of their own.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual std::uint64_t tickCount() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SteadyRunClock final : public RunClock {
public:
    std::uint64_t tickCount() override;
    void sleep(std::chrono::milliseconds duration) override;
};

// The extent of a control, in 0.01 mm (HIMETRIC).
struct ControlExtent {
    std::uint32_t cx = 5080;
    std::uint32_t cy = 5080;
    bool operator==(const ControlExtent&) const = default;
};

class KelvaneCtrl : public IKelvaneMT,
                    public kv::com::ConnectionPointContainerImpl,
                    public kv::com::SupportErrorInfoImpl<IKelvane, IKelvane2, IKelvane3, IKelvaneMT>,
                    public kv::ui::IControlObject,
                    public IPersistStreamInit,
                    public IPerPropertyBrowsing,
                    public kv::ui::IControlWidget {
public:
    // The initial values of the control's properties.
    static constexpr VARIANT_BOOL kDefaultShowText = 1;
    static constexpr SHORT kDefaultAppearance = 1;
    static constexpr OLE_COLOR kDefaultBackColor = 0x00FFFFFF;
    static constexpr LONG kDefaultBackStyle = 1;
    static constexpr LONG kDefaultBorderStyle = 1;
    static constexpr OLE_COLOR kDefaultFillColor = 0x00C0C000;
    static constexpr OLE_COLOR kDefaultForeColor = 0;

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

    // The persisted properties: a version word, the extent, then Appearance, BackColor,
    // BackStyle, BorderStyle, FillColor, Font, ForeColor and ShowText, each as a VARIANT
    // (type word and value; the font as its class and its own data).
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

    // The widget takes the control's extent as its size, and its later sizes become the extent.
    QWidget* CreateWidget(QWidget* parent) override;
    void OnWidgetResized();
    // Draws the control into `bounds` of `target`: the bar, the edge and the progress text,
    // or at design time 66 percent and the container's display name.
    void OnDraw(QPainter& target, const QRect& bounds);

    // Starts the run of `script` on a thread of its own and returns at once.
    virtual HRESULT StartRun(IDispatch* script);

    // Reports one event of the control unless the driver's mask says it reports it itself.
    void LogEvent(DWORD mask, DWORD code, DWORD status, const std::u16string& text);
    // Every message box of the control: the host's callback, else the control's own box.
    LONG MsgBox(const std::u16string& text, const std::u16string& caption, UINT style,
                const std::u16string& helpFile, DWORD helpContext);
    LRESULT OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    static DWORD NvsProgressCallback(std::intptr_t context, DWORD percent, const char* text);
    static DWORD NvsEventLogCallback(std::intptr_t context, DWORD code, DWORD status, const char* text);
    static DWORD NvsMessageBoxCallback(std::intptr_t context, const char* text, const char* caption, DWORD style,
                                       DWORD helpContext);

    LONG percent() const { return percent_; }
    // The font's description; the default font's when the control has none or the
    // object does not describe itself through IFont.
    kv::com::FontValues font() const;
    // Arial, 8 points, bold, character set 0.
    static kv::com::FontValues defaultFont();
    std::u16string progressText() const;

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
    struct UpdateItem;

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
    std::vector<std::uint8_t> savedProperties() const;
    static kv::com::ComPtr<IFontDisp> newFont(kv::com::FontValues values);
    QSize extentInPixels() const;
    // The widget's size as an extent; the stored one while the widget has that size, so
    // that a loaded extent stays exact.
    ControlExtent widgetExtent() const;
    // Takes the widget's size as the extent; a change marks the control as changed. Saving
    // and IsDirty take it as well: a hidden widget hears of a resize only when shown.
    void syncExtent();

    static void RunThreadProc(RunThreadParams* params);
    void runSteps();
    // One update; false when it failed (the run result says how).
    bool runUpdate(const UpdateItem& u);
    bool transfer(const UpdateItem& u, USHORT chunkSize);
    void firstTransferDelay(LONG seconds);
    void failureHandling(const UpdateItem& u);
    void sendProgress(DWORD percent, const std::string& text);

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
    DeviceHandle runHandle_;
    kv::com::Bstr runRoute_;
    ULONG chunkCounter_ = 0;
    ULONG updateIndex_ = 0;
    ULONG runResult_ = 0;
    DWORD runMask_ = 0;
    std::u16string serialNumber_;
    LCID lcid_ = 1033;
    // What the control saves, in its order.
    struct Persisted {
        ControlExtent extent;
        SHORT appearance = kDefaultAppearance;
        OLE_COLOR backColor = kDefaultBackColor;
        LONG backStyle = kDefaultBackStyle;
        LONG borderStyle = kDefaultBorderStyle;
        OLE_COLOR fillColor = kDefaultFillColor;
        kv::com::ComPtr<IFontDisp> font = newFont(defaultFont());
        OLE_COLOR foreColor = kDefaultForeColor;
        VARIANT_BOOL showText = kDefaultShowText;
    } persisted_;
    bool dirty_ = false;
    QPointer<QWidget> widget_;
    bool multiThreaded_ = false;
    INT mtHandle_ = 0x7FFFFFFF;

    mutable std::mutex mutex_;  // the progress display, read by the host while a run writes it
    LONG percent_ = 0;
    std::u16string progressText_;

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
