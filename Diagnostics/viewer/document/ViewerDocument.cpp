/*
 * Reads diagnostic events on a loader thread and keeps a bounded window of them for the views.
 * GetEvent sets requested_ and wakes loaderMain, which reopens the source if reload_ is set, reads
 * one batch into batch_ and posts to the receiver; ApplyBatch then moves that batch into cache_
 * and reports how the rows shifted. mutex_ guards the state that both threads touch, and it is not
 * recursive, so views are updated after it is released. A failure sets loadError_, which stops
 * further requests until StartLoad or ResetLoadState clears it.
 */
#include "Diagnostics/viewer/document/ViewerDocument.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <fstream>
#include <new>

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

namespace {

// ObConfigure.xml is outside input: a larger file counts as unreadable.
constexpr std::streamsize kConfigFileLimit = 1 << 20;

}  // namespace

DocumentServices DocumentServices::registered()
{
    // Only stored here, not called: the loader thread creates its manager and adaptor itself,
    // while ExportMessages creates a manager of its own on the caller's thread.
    DocumentServices s;
    s.createLogManager = [](IQVXDiagnosticLogMgrEx** out) {
        return CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgrEx::kIid,
                                reinterpret_cast<void**>(out));
    };
    s.createEventLogAdaptor = [](IQvxDiagnosticNativeLocalRead** out) {
        return CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_ALL, IQvxDiagnosticNativeLocalRead::kIid,
                                reinterpret_cast<void**>(out));
    };
    return s;
}

// Goes step by step from manager to log, extended log, item and entry, and gives up silently at
// the first step that fails. Callers get no result, so a failed log entry does not disturb their
// own error handling.
void logViewerError(IQVXDiagnosticLogMgr* manager, std::u16string_view text)
{
    if (!manager)
        return;
    ComPtr<IQVXDiagnosticLog> log;
    if (FAILED(manager->CreateQVXDiagnosticLog(nullptr, Bstr(u"Orbisyn Diagnostics Viewer").get(), log.put())) ||
        !log)
        return;
    ComPtr<IQVXDiagnosticLogEx> logEx;
    if (FAILED(log.as(logEx)) || !logEx)
        return;
    ComPtr<IQVXDiagnosticLogItemEx> item;
    const Variant message(text);
    if (FAILED(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Error, QVXDiagAudience_Op, 0, message, nullptr,
                                  nullptr, nullptr, item.put())) ||
        !item)
        return;
    logEx->LogThisItemEx(item.get(), VARIANT_FALSE, 0);
}

CViewerDocument::CViewerDocument(DocumentServices services) : services_(std::move(services))
{
    // Started in the body, when all members are already constructed, since loaderMain uses the
    // mutex and the conditions at once. The thread creates its log manager and then sleeps; no
    // event is read before the first GetEvent.
    thread_ = std::thread([this] { loaderMain(); });
}

CViewerDocument::~CViewerDocument()
{
    {
        // Set under the lock so that the loader cannot test the condition, miss the change and
        // then sleep through the notification. Without the join, destroying a running std::thread
        // would end the process.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// --- the loader thread ---

void CViewerDocument::loaderMain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The inner block makes the manager go before CoUninitialize; reader_ and eventLog_ are
        // members and are therefore reset by hand for the same reason.
        ComPtr<IQVXDiagnosticLogMgrEx> manager;
        if (services_.createLogManager && FAILED(services_.createLogManager(manager.put())))
            manager.reset();
        for (;;) {
            bool reload = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return requested_ || stop_; });
                // Stop wins over a waiting request, so destruction does not begin another batch.
                if (stop_)
                    break;
                // Taken and cleared under the lock, so a reload asked for later sets the flag
                // again for the next wake.
                reload = std::exchange(reload_, false);
            }
            Batch batch;
            if (reload)
                openSource(manager, batch);
            readBatch(manager, batch);
            // Held to the end of the pass, so clearing requested_, storing the batch and posting
            // look like one step to the other thread. A receiver that called back into the
            // document from post would deadlock.
            std::lock_guard lock(mutex_);
            requested_ = false;
            idle_.notify_all();
            // After loadFailure there is nothing to hand over: the failure has already been
            // posted, and a batch stored now would be applied to the emptied cache.
            if (!loadError_) {
                batch.forward = batchForward_;
                batch_ = std::move(batch);
                if (receiver_)
                    receiver_->post(kLoadProgress, batchForward_ ? 1 : 0, 0);
            }
        }
        reader_.reset();
        eventLog_.reset();
    }
    CoUninitialize();
}

// Tries the local reader first. An enumerator in the answer becomes the source, S_FALSE without
// one selects the event log, and any other answer leads to ReadMessages. If none of these works,
// source_ stays None and readBatch reports the failure.
void CViewerDocument::openSource(ComPtr<IQVXDiagnosticLogMgrEx>& manager, Batch& batch)
{
    reader_.reset();
    source_ = Source::None;
    // Copies: the user-interface thread may replace both texts while the source opens.
    Bstr connection, filter;
    {
        std::lock_guard lock(mutex_);
        connection = Bstr(connection_);
        filter = Bstr(filter_);
    }
    bool eventLog = false;
    if (manager) {
        ComPtr<IEnumUnknown> items;
        const HRESULT hr = manager->ReadLocalMessages(LOCALE_USER_DEFAULT, connection.get(), filter.get(), items.put());
        if (items) {
            items.as(reader_);
        } else if (hr == S_FALSE) {
            // A new pass over the log starts from zero, but an adaptor left from the previous load
            // is used again instead of being created anew.
            bytesLeft_ = 0;
            if (!eventLog_ && services_.createEventLogAdaptor && FAILED(services_.createEventLogAdaptor(eventLog_.put())))
                eventLog_.reset();
            eventLog = eventLog_ != nullptr;
        } else if (SUCCEEDED(manager->ReadMessages(LOCALE_USER_DEFAULT, connection.get(), filter.get(), items.put())) &&
                   items) {
            items.as(reader_);
        }
    }
    if (!eventLog)
        eventLog_.reset();
    source_ = reader_ ? Source::Reader : eventLog ? Source::EventLog : Source::None;

    {
        // Each reload starts in the initial direction, whatever an earlier GetEvent asked for. As
        // both direction fields are equal now, the first readerBatch skips nothing.
        std::lock_guard lock(mutex_);
        batchForward_ = initialOldest_;
        loadForward_ = batchForward_;
        loadError_ = false;
    }
    if (source_ == Source::None)
        return;
    batch.opened = true;
    // Newest first means starting at the end and walking back; reading oldest first takes the new
    // reader as it comes.
    if (source_ == Source::Reader && !batchForward_) {
        reader_->SetDirection(QVXDiagnosticDirection_Reverse);
        reader_->SetPosition(QVXDiagnosticPosition_End, 0);
    } else if (source_ == Source::EventLog) {
        noteEventLogCursor();
        recordNumber_ = -1;
    }
}

void CViewerDocument::noteEventLogCursor()
{
    constexpr std::uint32_t kDefaultCursorNumber = 20000;
    kv::registry::Key key;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key) == 0) {
        kv::registry::Value value;
        // A missing value, one of another type or one that is not four bytes long is replaced with
        // the default of 20000; a well-formed DWORD is kept, whatever its number.
        if (key.getValue("LogEventsCursorNumber", value) != 0 || value.type != kv::registry::REG_DWORD ||
            value.data.size() != sizeof(std::uint32_t))
            key.setDword("LogEventsCursorNumber", kDefaultCursorNumber);
    }
    LONG records = 0;
    eventLog_->GetItemCount(&records);
}

void CViewerDocument::readBatch(ComPtr<IQVXDiagnosticLogMgrEx>& manager, Batch& batch)
{
    switch (source_) {
    case Source::Reader:
        readerBatch(manager, batch);
        break;
    case Source::EventLog:
        eventLogBatch(batch);
        break;
    case Source::None:
        loadFailure(manager.get(), kIdsNoSource);
        break;
    }
}

LONG CViewerDocument::topLevelCountLocked() const
{
    // Children of expanded chains are rows of the cache but not items of the source, so they must
    // not count towards a position in it. A record with three shown children takes four rows and
    // counts as one.
    return LONG(std::count_if(cache_.begin(), cache_.end(), [](const EventRecordPtr& r) { return !r->isChild(); }));
}

void CViewerDocument::readerBatch(ComPtr<IQVXDiagnosticLogMgrEx>& manager, Batch& batch)
{
    bool wanted = false;
    LONG records = 0;
    {
        // GetEvent raises no request while a batch waits for ApplyBatch, so the earlier batches
        // are in the cache when its records are counted here.
        std::lock_guard lock(mutex_);
        wanted = loadForward_;
        records = topLevelCountLocked();
    }
    if (wanted != batchForward_) {
        // Reading goes on beyond the other end of the cache: pass the records (not the
        // rows of shown chains) that the cache holds.
        batchForward_ = wanted;
        // For example, with 1500 plain records cached while reading backward, the reader stands
        // before the oldest of them; a turn to forward skips 1500 and goes on after the newest.
        reader_->SetDirection(wanted ? QVXDiagnosticDirection_Forward : QVXDiagnosticDirection_Reverse);
        reader_->Skip(ULONG(records));
    }
    for (int i = 0; i < kBatchSize; ++i) {
        ComPtr<IUnknown> item;
        ULONG fetched = 0;
        const HRESULT hr = reader_->Next(1, item.put(), &fetched);
        if (hr == S_OK && item) {
            ComPtr<IQVXDiagnosticLogItemEx> logItem;
            if (SUCCEEDED(item.as(logItem)) && logItem) {
                try {
                    batch.records.push_back(std::make_shared<CEventRecord>(logItem.get()));
                } catch (const std::bad_alloc&) {
                    // Skipped; it still counts as one of the batch.
                }
            }
            continue;
        }
        // S_FALSE is the regular end, and records read before it are kept. Any other answer,
        // including S_OK without an item, is a failure here, and the records gathered in this
        // batch are not handed over.
        if (hr == S_FALSE) {
            batch.end = true;
            return;
        }
        loadFailure(manager.get(), kIdsReaderFailed);
        return;
    }
}

void CViewerDocument::eventLogBatch(Batch& batch)
{
    LONG records = 0;
    {
        std::lock_guard lock(mutex_);
        batchForward_ = loadForward_;
        records = topLevelCountLocked();
    }
    for (int i = 0; i < kBatchSize; ++i) {
        ComPtr<IUnknown> item;
        // bytesLeft_ and recordNumber_ go in by address and carry over from call to call and from
        // batch to batch; openSource starts them at 0 and -1. The direction is passed as 1 for
        // forward and 0 for backward.
        const HRESULT hr =
            eventLog_->ReadNextItem(&bytesLeft_, item.put(), SHORT(batchForward_ ? 1 : 0), records, &recordNumber_);
        if (item) {
            ComPtr<IQVXDiagnosticLogItemEx> logItem;
            if (SUCCEEDED(item.as(logItem)) && logItem) {
                try {
                    batch.records.push_back(std::make_shared<CEventRecord>(logItem.get()));
                } catch (const std::bad_alloc&) {
                }
            }
        }
        // S_OK without an item is the end as well: the log has nothing more to give.
        if (hr == S_FALSE || (hr == S_OK && !item)) {
            batch.end = true;
            return;
        }
        // A failing call (one unreadable record) only counts as one of the batch.
    }
}

void CViewerDocument::reachEnd(bool forward, Shift& shift)
{
    // At the tail the 1000 placeholders go once, guarded by tailEnd_, as a second end in the same
    // direction must not shrink the rows again. At the head base_ itself is the guard: once it is
    // 0, the shift is 0.
    if (forward) {
        if (!tailEnd_) {
            shift.tail -= kPlaceholderBlock;
            tailEnd_ = true;
        }
    } else {
        shift.head -= base_;
        base_ = 0;
    }
}

void CViewerDocument::loadFailure(IQVXDiagnosticLogMgrEx* manager, std::uint32_t defaultText)
{
    // The default text gives way if the thread's COM error description holds a colon: what follows
    // the first colon is appended to the text about unreadable computers. A description of "x:A,B"
    // thus ends in ":A,B".
    std::u16string text = viewerString(defaultText);
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        Bstr description;
        info->GetDescription(description.out());
        const std::u16string_view d = description.view();
        if (const auto colon = d.find(u':'); colon != std::u16string_view::npos)
            text = viewerString(kIdsComputersUnreadable) + std::u16string(d.substr(colon + 1));
    }
    // Logged before the lock is taken, so that the COM calls do not hold up the user-interface
    // thread, and after the error info was read, since those calls may replace it.
    logViewerError(manager, text);
    std::lock_guard lock(mutex_);
    tailEnd_ = true;
    base_ = 0;
    clearCacheLocked();
    errorText_ = text;
    loadError_ = true;
    requested_ = false;
    idle_.notify_all();
    if (receiver_)
        receiver_->post(kLoadFailed, 0, 0);
}

// Drops rows at the end opposite to the reading direction, a whole chain at a time, so the cache
// can fall below 1500. Example: 1500 plain rows with base_ 0 take a forward batch of 100; head
// becomes -100 + 1000 = 900, and the record at row 100 moves to row 1000.
void CViewerDocument::trimCache(bool forward, Shift& shift)
{
    while (LONG(cache_.size()) > kCacheLimit) {
        if (forward) {
            // The first row is a top-level record; its shown children go with it.
            auto end = cache_.begin() + 1;
            while (end != cache_.end() && (*end)->isChild())
                ++end;
            shift.head -= int(end - cache_.begin());
            cache_.erase(cache_.begin(), end);
            if (base_ == 0) {
                base_ = kPlaceholderBlock;
                shift.head += kPlaceholderBlock;
            }
        } else {
            auto first = cache_.end() - 1;
            // Steps back over shown children to their parent, so that no child row is left behind
            // without it.
            while (first != cache_.begin() && (*first)->isChild())
                --first;
            shift.tail -= int(cache_.end() - first);
            cache_.erase(first, cache_.end());
            // The dropped records can be read again, so the tail is open once more and gets its
            // placeholder block back.
            if (tailEnd_) {
                tailEnd_ = false;
                shift.tail += kPlaceholderBlock;
            }
        }
    }
}

// --- the user-interface thread ---

std::optional<RowShift> CViewerDocument::ApplyBatch()
{
    std::lock_guard lock(mutex_);
    if (!batch_)
        return std::nullopt;
    Batch batch = std::move(*batch_);
    // Moving from the batch leaves the optional filled; without this reset GetEvent would go on
    // seeing a waiting batch and raise no more requests.
    batch_.reset();
    Shift shift;
    // Adds one less than the placeholder block. A first forward batch of 100 records gives a tail
    // growth of 999 + 100 = 1099 for 1100 rows, or 99 for 100 rows if it also reached the end.
    if (batch.opened) {
        if (batch.forward) {
            base_ = 0;
            tailEnd_ = false;
            shift.tail += kPlaceholderBlock - 1;
        } else {
            base_ = kPlaceholderBlock;
            tailEnd_ = true;
            shift.head += kPlaceholderBlock - 1;
        }
    }
    const int added = int(batch.records.size());
    if (batch.forward) {
        cache_.insert(cache_.end(), std::make_move_iterator(batch.records.begin()),
                      std::make_move_iterator(batch.records.end()));
        shift.tail += added;
    } else {
        // Read newest first: the last one read becomes the first row.
        cache_.insert(cache_.begin(), std::make_move_iterator(batch.records.rbegin()),
                      std::make_move_iterator(batch.records.rend()));
        shift.head += added;
    }
    // The end is settled on the side that was read, while trimming works on the other side, so
    // neither undoes the other. Trimming comes last because it must see the cache with the new
    // records in it.
    if (batch.end)
        reachEnd(batch.forward, shift);
    trimCache(batch.forward, shift);
    return RowShift{SHORT(shift.head), SHORT(shift.tail)};
}

HRESULT CViewerDocument::StartLoad()
{
    {
        std::unique_lock lock(mutex_);
        // Waits up to 500 ms * 21 = 10.5 seconds with the default services. On a timeout nothing
        // has been changed, so the old rows stay.
        if (!idle_.wait_for(lock, services_.startLoadStep * services_.startLoadSteps, [this] { return !requested_; }))
            return E_FAIL;
        // Marks the reload without waking the loader: the next GetEvent for a row of 0 or more
        // does that, as the cache is now empty. A batch read but not yet applied belongs to the
        // old source and is dropped.
        reload_ = true;
        loadError_ = false;
        batch_.reset();
        clearCacheLocked();
    }
    UpdateAllViews(kHintReset);
    return S_OK;
}

void CViewerDocument::clearCacheLocked()
{
    cache_.clear();
}

void CViewerDocument::ClearCache()
{
    std::lock_guard lock(mutex_);
    clearCacheLocked();
}

// Unlike StartLoad, this neither waits for a running batch nor tells the views; it also leaves
// zero rows, with no placeholders at either end.
void CViewerDocument::ResetLoadState()
{
    std::lock_guard lock(mutex_);
    loadError_ = false;
    reload_ = true;
    tailEnd_ = true;
    base_ = 0;
    batch_.reset();
    clearCacheLocked();
}

EventRecordPtr CViewerDocument::GetEvent(LONG row)
{
    if (row < 0)
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!cache_.empty() && row >= base_ && row - base_ < LONG(cache_.size()))
            return cache_[std::size_t(row - base_)];
        // A batch that waits for ApplyBatch counts as running: the next one reads on from it.
        if (requested_ || batch_ || loadError_)
            return nullptr;
        // With base_ 1000 and 1500 cached rows, row 999 asks for a backward batch and row 2500 for
        // a forward one. An empty cache gives no side to compare with, so the direction stays.
        if (!cache_.empty())
            loadForward_ = row >= base_;
        requested_ = true;
    }
    wake_.notify_one();
    return nullptr;
}

LONG CViewerDocument::GetItemCount() const
{
    std::lock_guard lock(mutex_);
    // With base_ 1000, 1500 cached rows and an open tail this gives 3500.
    return base_ + LONG(cache_.size()) + (tailEnd_ ? 0 : kPlaceholderBlock);
}

// Works on the cached rows only and ignores rows outside them. Expanding row 1005 with three
// children puts these at rows 1006 to 1008 and moves later rows down by three. The cache may
// exceed its limit until the next ApplyBatch trims it.
void CViewerDocument::ToggleChildren(LONG row, bool expand, bool redraw)
{
    {
        std::lock_guard lock(mutex_);
        if (row < base_ || row - base_ >= LONG(cache_.size()))
            return;
        const auto at = cache_.begin() + (row - base_);
        CEventRecord& record = **at;
        // Only a record with a chain expands or collapses, and only from the other state.
        const ChainState wanted = expand ? ChainState::ShowChildren : ChainState::HideChildren;
        if ((record.chainState != ChainState::HideChildren && record.chainState != ChainState::ShowChildren) ||
            record.chainState == wanted)
            return;
        record.SetExpanded(expand);
        if (expand) {
            cache_.insert(at + 1, record.children.begin(), record.children.end());
        } else {
            auto end = at + 1;
            while (end != cache_.end() && (*end)->isChild())
                ++end;
            cache_.erase(at + 1, end);
        }
    }
    // Outside the lock, because a view that calls GetEvent or GetItemCount from OnUpdate would
    // otherwise deadlock.
    if (redraw)
        UpdateAllViews(kHintRows);
}

bool CViewerDocument::initialOldest() const
{
    std::lock_guard lock(mutex_);
    return initialOldest_;
}

void CViewerDocument::setInitialOldest(bool oldest)
{
    std::lock_guard lock(mutex_);
    initialOldest_ = oldest;
}

bool CViewerDocument::readForward() const
{
    std::lock_guard lock(mutex_);
    return loadForward_;
}

bool CViewerDocument::loadError() const
{
    std::lock_guard lock(mutex_);
    return loadError_;
}

std::u16string CViewerDocument::errorText() const
{
    std::lock_guard lock(mutex_);
    return errorText_;
}

std::u16string CViewerDocument::GetConnectionString()
{
    std::lock_guard lock(mutex_);
    if (connection_.empty()) {
        std::ifstream file("ObConfigure.xml", std::ios::binary);
        if (file) {
            std::string bytes;
            char chunk[2000];
            // The last read usually comes up short and fails, yet gcount still tells how many
            // bytes it got, so the loop goes by that count and not by the stream's state.
            while (file.read(chunk, sizeof chunk), file.gcount() > 0) {
                bytes.append(chunk, std::size_t(file.gcount()));
                // Returns the still empty text and stores nothing, so the next call tries the file
                // again.
                if (std::streamsize(bytes.size()) > kConfigFileLimit)
                    return connection_;
            }
            connection_ = kv::text::utf8ToUtf16(bytes);
        }
    }
    return connection_;
}

void CViewerDocument::SetConnectionString(std::u16string_view text)
{
    // Copied before the lock and swapped under it: the allocation, and the release of the old text
    // when copy is destroyed, both happen outside the lock. The loader takes up the new text at
    // its next reload.
    std::u16string copy(text);
    std::lock_guard lock(mutex_);
    connection_.swap(copy);
}

std::u16string CViewerDocument::filter() const
{
    std::lock_guard lock(mutex_);
    return filter_;
}

void CViewerDocument::setFilter(std::u16string_view text)
{
    std::u16string copy(text);
    std::lock_guard lock(mutex_);
    filter_.swap(copy);
}

// Exports what the source gives for the stored connection and filter, not the cached rows. It uses
// its own manager, since the loader's one is local to that thread.
HRESULT CViewerDocument::ExportMessages(BSTR file)
{
    ComPtr<IQVXDiagnosticLogMgrEx> manager;
    if (!services_.createLogManager)
        return REGDB_E_CLASSNOTREG;
    const HRESULT hr = services_.createLogManager(manager.put());
    if (FAILED(hr) || !manager)
        return FAILED(hr) ? hr : E_FAIL;
    Bstr connection, filter;
    {
        std::lock_guard lock(mutex_);
        connection = Bstr(connection_);
        filter = Bstr(filter_);
    }
    return manager->PersistMessages(LOCALE_USER_DEFAULT, connection.get(), filter.get(), QVXDiagnosticFileFormat_XML,
                                    file);
}

bool CViewerDocument::GetPrinterFont(kv::com::FontValues& font) const
{
    // Until a font has been set, the caller's value is left untouched.
    if (!printerFont_)
        return false;
    font = *printerFont_;
    return true;
}

void CViewerDocument::SetPrinterFont(const kv::com::FontValues& font)
{
    printerFont_ = font;
}

void CViewerDocument::setReceiver(std::shared_ptr<LoadReceiver> receiver)
{
    // Posts are made under this same lock, so once this returns the previous receiver gets no
    // further message from the loader.
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
}

void CViewerDocument::addView(DocumentView* view)
{
    // The pointer is not owned: a view must be removed before it is destroyed. A view added twice
    // is told twice, and removeView takes out both entries.
    views_.push_back(view);
}

void CViewerDocument::removeView(DocumentView* view)
{
    std::erase(views_, view);
}

void CViewerDocument::UpdateAllViews(LONG hint, const RowShift* shift)
{
    // Goes through a copy, so a view may add or remove views from OnUpdate without breaking the
    // loop.
    const auto views = views_;
    for (DocumentView* view : views)
        view->OnUpdate(hint, shift);
}

}  // namespace kv::diagnostics::viewer
