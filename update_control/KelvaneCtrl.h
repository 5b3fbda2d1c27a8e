// KelvaneCtrl: the update control. This part holds the update run: the run thread that
// drives the driver through programming, each update and its transfer, the callbacks the
// drivers call, the control's message boxes and the events that reach the host.
#pragma once

#include "update_control/Device.h"
#include "update_control/KelvaneInterfaces.h"
#include "update_control/NVSScript.h"

#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// The host's message-box callback.
struct IMessageBox : IUnknown {
    KV_INTERFACE_IID("0E9C4B73-2A85-4D16-9F3E-57B1C8A60D24");
    virtual HRESULT MsgBox(BSTR Prompt, LONG Buttons, BSTR Title, BSTR HelpFile, LONG Context, LONG* Retval) = 0;

protected:
    ~IMessageBox() = default;
};

// The control's events (a dispinterface).
inline constexpr IID DIID_IKelvaneEvents = kv::com::guid("D2B6E0F1-4C7A-4E39-8B25-A96F31C07E58");

namespace kv::control {

enum KelvaneEventId : DISPID {
    kOnProgressChanged = 1,
    kOnEventChanged = 2,
    kOnDone = 3,
    kOnProgressChangedMT = 4,
    kOnEventChangedMT = 5,
    kOnDoneMT = 6,
};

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

class KelvaneCtrl : public kv::com::ComObject<KelvaneCtrl, kv::com::Entry<IConnectionPointContainer>>,
                    public kv::com::ConnectionPointContainerImpl {
public:
    // `host` runs calls on the thread that owns the control (the stand-in for its window).
    KelvaneCtrl(const CLSID& controlClsid, std::shared_ptr<kv::com::Dispatcher> host,
                std::shared_ptr<RunClock> clock = std::make_shared<SteadyRunClock>());
    // Waits for a run thread that is still finishing.
    ~KelvaneCtrl();

    HRESULT LoadDevice(BSTR DriverShortName, VARIANT_BOOL* Result);
    HRESULT get_Device(IDispatch** pVal);
    HRESULT Run(IDispatch* NVSScript);
    HRESULT RunMT(IDispatch* NVSScript, INT Handle);
    HRESULT MessageBoxAdvise(IUnknown* pIMessageBoxUnk);
    HRESULT MessageBoxUnadvise();
    HRESULT FindNVSFiles(BSTR directory, SHORT deviceVendorID, SHORT deviceProductType, SHORT deviceProductCode,
                         SHORT deviceMajorRev, SHORT deviceMinorRev, IDispatch** ppINVSScriptsDisp);
    HRESULT FindNVSFiles2(BSTR directory, IDispatch* pIElectronicKeyDisp, IDispatch** ppINVSScriptsDisp);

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
    std::u16string progressText() const;

private:
    struct RunThreadParams {
        kv::com::ComPtr<IMessageBox> messageBox;  // the advised callback, reached through the host
        KelvaneCtrl* control;
    };
    struct UpdateItem;

    static void RunThreadProc(RunThreadParams* params);
    void runSteps();
    // One update; false when it failed (the run result says how).
    bool runUpdate(const UpdateItem& u);
    bool transfer(const UpdateItem& u, USHORT chunkSize);
    void firstTransferDelay(LONG seconds);
    void failureHandling(const UpdateItem& u);
    void sendProgress(DWORD percent, const std::string& text);

    const CLSID controlClsid_;
    const std::shared_ptr<kv::com::Dispatcher> host_;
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

}  // namespace kv::control
