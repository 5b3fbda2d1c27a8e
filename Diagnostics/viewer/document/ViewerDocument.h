// CViewerDocument: the data side of the viewer control. It holds the settings that the
// control's properties read and write, the printer font, and a bounded cache of the events
// of the current message source in display order, filled by a loader thread of its own.
//
// Rows seen by the views: `base` placeholder rows, then the cached rows, then (unless the
// tail end is reached) 1000 placeholder rows. Asking for a row outside the cache wakes the
// loader once; it reads up to 100 items in that row's direction and posts kLoadProgress or,
// after a failure, kLoadFailed to the receiver. The receiver is shared: it may outlive the
// control's window.
//
// The rows change only on the user-interface thread: handling kLoadProgress, the control
// calls ApplyBatch, which puts the batch in, trims the cache to 1500 rows and gives the
// views' shift. So a row number that a view took names the same row until the views are
// told how the rows moved.
//
// Records are shared: one handed out by GetEvent stays valid while its user holds it,
// whatever a later batch trims meanwhile.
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
    // On kLoadProgress: puts the loader's finished batch into the rows and returns how the
    // rows cached before moved; none when a new load or a reset dropped the batch.
    std::optional<RowShift> ApplyBatch();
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
    // What one wake of the loader read, waiting for ApplyBatch.
    struct Batch {
        bool forward = false;
        // The source was opened anew: the placeholders start over.
        bool opened = false;
        std::vector<EventRecordPtr> records;  // in reading order
        bool end = false;                     // the data ended in the batch's direction
    };
    // How the rows moved; handed to the views as 16-bit numbers.
    struct Shift {
        int head = 0;
        int tail = 0;
    };

    void loaderMain();
    // The event log's cursor setting and record count, read at each new read of the log;
    // neither bounds the reading.
    void noteEventLogCursor();
    void openSource(kv::com::ComPtr<IQVXDiagnosticLogMgrEx>& manager, Batch& batch);
    void readBatch(kv::com::ComPtr<IQVXDiagnosticLogMgrEx>& manager, Batch& batch);
    void readerBatch(kv::com::ComPtr<IQVXDiagnosticLogMgrEx>& manager, Batch& batch);
    void eventLogBatch(Batch& batch);
    void loadFailure(IQVXDiagnosticLogMgrEx* manager, std::uint32_t defaultText);
    // The end of the data in the direction `forward`; under the lock.
    void reachEnd(bool forward, Shift& shift);
    void trimCache(bool forward, Shift& shift);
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
    std::optional<Batch> batch_;  // read, not yet applied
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
