// CViewerDocument: the data side of the viewer control. It holds the settings that the
// control's properties read and write, the printer font, and a bounded cache of the events
// of the current message source in display order, filled by a loader thread of its own.
//
// Rows seen by the views: `base` placeholder rows, then the cached rows, then (unless the
// tail end is reached) 1000 placeholder rows. Asking for a row outside the cache wakes the
// loader once; it reads up to 100 items in that row's direction, trims the cache to 1500
// rows and posts kLoadProgress (head shift, tail growth) or, after a failure, kLoadFailed
// to the receiver. The receiver is shared: it may outlive the control's window.
//
// Records are shared: one handed out by GetEvent stays valid while its user holds it,
// whatever the loader trims meanwhile.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/viewer/document/EventRecord.h"
#include "platform/com/ComPtr.h"
#include "platform/com/StdFont.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::diagnostics::viewer {

inline constexpr UINT kLoadProgress = 0x401;  // WM_USER+1
inline constexpr UINT kLoadFailed = 0x402;    // WM_USER+2

// The update hints of the views.
inline constexpr LONG kHintReset = 1;
inline constexpr LONG kHintSelection = 2;
inline constexpr LONG kHintRows = 3;
inline constexpr LONG kHintLayout = 4;

inline constexpr LONG kBatchSize = 100;
inline constexpr LONG kCacheLimit = 1500;
inline constexpr LONG kPlaceholderBlock = 1000;

// How the rows cached before a batch moved: down by headShift, the end by tailGrowth.
struct RowShift {
    SHORT headShift = 0;
    SHORT tailGrowth = 0;
};

inline LPARAM packShift(RowShift s)
{
    return LPARAM(std::uint32_t(std::uint16_t(s.headShift)) | (std::uint32_t(std::uint16_t(s.tailGrowth)) << 16));
}
inline RowShift unpackShift(LPARAM lParam)
{
    return {SHORT(std::uint16_t(lParam & 0xFFFF)), SHORT(std::uint16_t((lParam >> 16) & 0xFFFF))};
}

// Where the loader's messages go (the control's window). Called on the loader thread;
// must not block.
class LoadReceiver {
public:
    virtual ~LoadReceiver() = default;
    virtual void post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// A view of the document, told of changes on the user-interface thread.
class DocumentView {
public:
    virtual ~DocumentView() = default;
    virtual void OnUpdate(LONG hint, const RowShift* shift) = 0;
};

// What the loader reads through, and how long StartLoad waits for a running batch.
struct DocumentServices {
    std::function<HRESULT(IQVXDiagnosticLogMgrEx**)> createLogManager;
    std::function<HRESULT(IQvxDiagnosticNativeLocalRead**)> createEventLogAdaptor;
    std::chrono::milliseconds startLoadStep{500};
    int startLoadSteps = 21;

    // The log manager and the event-log adaptor by class id.
    static DocumentServices registered();
};

// Logs `text` as an error for the operator with the viewer's provider; nothing without a
// log manager or log.
void logViewerError(IQVXDiagnosticLogMgr* manager, std::u16string_view text);

class CViewerDocument {
public:
    explicit CViewerDocument(DocumentServices services = DocumentServices::registered());
    // Stops the loader thread (a batch in progress finishes first).
    ~CViewerDocument();
    CViewerDocument(const CViewerDocument&) = delete;
    CViewerDocument& operator=(const CViewerDocument&) = delete;

    // E_FAIL when a running batch does not end in time, else S_OK.
    HRESULT StartLoad();
    void ClearCache();
    void ResetLoadState();
    // The cached record of a row, or none (then perhaps waking the loader).
    EventRecordPtr GetEvent(LONG row);
    LONG GetItemCount() const;
    void ToggleChildren(LONG row, bool expand, bool redraw);

    // The text stored, or, while it is empty, the file ObConfigure.xml of the current folder.
    std::u16string GetConnectionString();
    void SetConnectionString(std::u16string_view text);
    std::u16string filter() const;
    void setFilter(std::u16string_view text);
    HRESULT ExportMessages(BSTR file);

    bool GetPrinterFont(kv::com::FontValues& font) const;
    void SetPrinterFont(const kv::com::FontValues& font);

    void setReceiver(std::shared_ptr<LoadReceiver> receiver);
    void addView(DocumentView* view);
    void removeView(DocumentView* view);
    const std::vector<DocumentView*>& views() const { return views_; }
    void UpdateAllViews(LONG hint, const RowShift* shift = nullptr);

    // InitialMessagePosition (true: oldest first): the direction every reload starts with.
    bool initialOldest() const;
    void setInitialOldest(bool oldest);
    // The direction of the latest request (true: oldest first); GetEvent writes it.
    bool readForward() const;
    bool loadError() const;
    std::u16string errorText() const;

    // Plain settings, read and written by the control on the user-interface thread.
    bool detailVisible = true;
    std::uint8_t detailHeight = 33;
    bool previewVisible = true;
    bool layoutLocked = false;

private:
    enum class Source { None, Reader, EventLog };
    // The batch's counters; posted as 16-bit numbers.
    struct Shift {
        int head = 0;
        int tail = 0;
    };

    void loaderMain();
    void openSource(kv::com::ComPtr<IQVXDiagnosticLogMgrEx>& manager, Shift& shift);
    void readBatch(kv::com::ComPtr<IQVXDiagnosticLogMgrEx>& manager, Shift& shift);
    void readerBatch(kv::com::ComPtr<IQVXDiagnosticLogMgrEx>& manager, Shift& shift);
    void eventLogBatch(Shift& shift);
    // Adds a record at the end of the batch's direction; under the lock.
    void addRecord(EventRecordPtr record, Shift& shift);
    // S_FALSE in the batch's direction; under the lock.
    void reachEnd(Shift& shift);
    void loadFailure(IQVXDiagnosticLogMgrEx* manager, std::uint32_t defaultText);
    void trimCache(Shift& shift);
    void clearCacheLocked();
    LONG topLevelCountLocked() const;

    const DocumentServices services_;

    mutable std::mutex mutex_;           // guards everything below that the loader touches
    std::condition_variable wake_;       // the loader: a request or stop
    std::condition_variable idle_;       // StartLoad: the request is cleared
    bool requested_ = false;
    bool stop_ = false;

    std::u16string filter_;
    std::u16string connection_;
    bool initialOldest_ = false;
    bool loadForward_ = false;
    std::vector<EventRecordPtr> cache_;
    LONG base_ = 0;
    bool tailEnd_ = true;
    bool reload_ = true;
    bool loadError_ = false;
    std::u16string errorText_;
    std::shared_ptr<LoadReceiver> receiver_;

    // The loader thread's own.
    Source source_ = Source::None;
    bool batchForward_ = false;
    kv::com::ComPtr<IQVXDiagnosticReader> reader_;
    kv::com::ComPtr<IQvxDiagnosticNativeLocalRead> eventLog_;
    LONG bytesLeft_ = 0;
    LONG recordNumber_ = -1;

    std::optional<kv::com::FontValues> printerFont_;
    std::vector<DocumentView*> views_;

    std::thread thread_;
};

}  // namespace kv::diagnostics::viewer
