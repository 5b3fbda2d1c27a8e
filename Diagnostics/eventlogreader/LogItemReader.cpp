/*
 * Enumerates the log items stored in one or more event logs of this computer as a single sequence,
 * forwards or backwards. SetSources turns the texts into shared settings and resets the cursor.
 * Next then calls nextItem, which opens the log under the cursor, reads a record and has itemOf
 * build and filter the item. The cursor, a log index and a record number, is the whole reading
 * position. Unreadable computers and a bad filter are reported by Next, not by SetSources.
 */
#include "Diagnostics/eventlogreader/LogItemReader.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/ReaderPosition.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/net/ThisComputer.h"
#include "platform/text/Utf.h"

#include <pugixml.hpp>
#include <algorithm>

namespace kv::eventlogreader {

namespace {

using kv::eventlog::EventLog;

constexpr std::u16string_view kSource = u"EventLogReader";
// Holds a typical record; a larger one grows it to the record's size.
constexpr std::size_t kFirstBufferSize = 8192;

std::string trimQuotesAndBlanks(std::string text)
{
    // Only the ends are trimmed; blanks and quotes inside a name stay.
    const auto first = text.find_first_not_of(" \t\r\n\"");
    const auto last = text.find_last_not_of(" \t\r\n\"");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> parseSources(std::u16string_view text, std::vector<std::string>& unreadable)
{
    std::vector<std::string> entries;
    pugi::xml_document doc;
    const std::string utf8 = kv::text::utf16ToUtf8(text);
    if (doc.load_buffer(utf8.data(), utf8.size())) {
        // One entry per innermost element, so that the settings may come wrapped in their
        // source control's element.
        for (const auto& node : doc.document_element().select_nodes(".//*[not(*)]")) {
            std::string entry = trimQuotesAndBlanks(node.node().child_value());
            if (!entry.empty())
                entries.push_back(std::move(entry));
        }
    }
    // Reached for an empty text, for one that is not XML and for elements without content.
    if (entries.empty())
        entries.push_back("localhost\\ObDiag");
    std::vector<std::string> logs;
    for (const auto& entry : entries) {
        // "plant7\ObDiag" splits into the computer plant7 and the log ObDiag. Without a backslash
        // the entry is the log name and the computer name is empty.
        const auto split = entry.rfind('\\');
        const std::string computer = split == std::string::npos ? std::string() : entry.substr(0, split);
        if (!kv::net::isThisComputer(computer))
            unreadable.push_back(computer);
        else
            logs.push_back(split == std::string::npos ? entry : entry.substr(split + 1));
    }
    return logs;
}

HRESULT LogItemReader::SetSources(BSTR bstrSources, BSTR bstrFilters, ULONG)
{
    auto settings = std::make_shared<Settings>();
    // SysStringLen gives 0 for a null BSTR, so null reads as an empty text; the u"" only keeps the
    // pointer valid.
    settings->logs = parseSources({bstrSources ? bstrSources : u"", SysStringLen(bstrSources)}, settings->unreadable);
    // Next looks at filterError alone to see whether the filter failed, so a failure must not
    // leave it empty.
    if (!settings->filter.parse({bstrFilters ? bstrFilters : u"", SysStringLen(bstrFilters)}, settings->filterError)
        && settings->filterError.empty())
        settings->filterError = "the filter cannot be read";
    // A new object is put in place and the old one is not changed, because clones may still share
    // it.
    settings_ = std::move(settings);
    // openIndex_ counts in the old list. Without this, openLog could take the open log for the new
    // one at the same index.
    log_.reset();
    return Reset();
}

HRESULT LogItemReader::SetOption(LONG)
{
    return S_OK;
}

HRESULT LogItemReader::fault() const
{
    std::string text;
    // Unreadable computers are named first; a bad filter shows only when there are none.
    if (!settings_->unreadable.empty()) {
        text = "The event log cannot be read on these computers: ";
        for (std::size_t i = 0; i < settings_->unreadable.size(); ++i)
            text += (i ? ", " : "") + settings_->unreadable[i];
    } else {
        text = "The filter is not valid: " + settings_->filterError;
    }
    return kv::com::reportError(kSource, IEnumUnknown::kIid, kv::text::utf8ToUtf16(text), E_FAIL);
}

HRESULT LogItemReader::openLog()
{
    if (log_ && openIndex_ == cursor_.logIndex)
        return S_OK;
    log_.reset();
    if (EventLog::open(settings_->logs[cursor_.logIndex], log_) != kv::eventlog::ERROR_SUCCESS) {
        // Leaves no half-open log behind, so the next call tries to open it again.
        log_.reset();
        return kv::com::reportError(kSource, IEnumUnknown::kIid, u"The event log cannot be opened", E_FAIL);
    }
    openIndex_ = cursor_.logIndex;
    return S_OK;
}

bool LogItemReader::readRecord(std::uint32_t number, bool forwards, kv::eventlog::EventRecord& record, HRESULT& hr)
{
    using namespace kv::eventlog;
    hr = S_OK;
    const std::uint32_t flags = EVENTLOG_SEEK_READ | (forwards ? EVENTLOG_FORWARDS_READ : EVENTLOG_BACKWARDS_READ);
    if (buffer_.empty())
        buffer_.resize(kFirstBufferSize);
    std::uint32_t got = 0, needed = 0;
    long rc = log_->read(flags, number, buffer_.data(), std::uint32_t(buffer_.size()), got, needed);
    // The buffer grows once to the size asked for and keeps it for later records. A size above
    // kRecordMaxSize is not followed and ends as a read error.
    if (rc == ERROR_INSUFFICIENT_BUFFER && needed <= kRecordMaxSize) {
        buffer_.resize(needed);
        rc = log_->read(flags, number, buffer_.data(), std::uint32_t(buffer_.size()), got, needed);
    }
    // Returns false with hr still S_OK: there is no such record, which nextItem treats as the end
    // of the log and not as a failure.
    if (rc == ERROR_HANDLE_EOF)
        return false;
    if (rc != ERROR_SUCCESS || !decodeRecord(buffer_.data(), got, record)) {
        hr = kv::com::reportError(kSource, IEnumUnknown::kIid, u"The event log cannot be read", E_FAIL);
        return false;
    }
    return true;
}

// S_OK gives an item, S_FALSE means the record is passed over, and a failure means that the item
// could not be created or handed out.
HRESULT LogItemReader::itemOf(const kv::eventlog::EventRecord& record, kv::com::ComPtr<IUnknown>& out)
{
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
    kv::com::ComPtr<IPersistStreamInit> persist;
    kv::com::ComPtr<IStream> stream;
    HRESULT hr = CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                                  IQVXDiagnosticLogItemEx::kIid, item.putVoid());
    if (FAILED(hr))
        return hr;
    if (record.data.empty() || FAILED(item.as(persist)) || FAILED(kv::com::createMemoryStream(record.data, stream.put()))
        || FAILED(persist->Load(stream.get()))) {
        // Not an item stream: skipped, and said so.
        kv::com::reportError(kSource, IEnumUnknown::kIid,
                             u"Record " + kv::text::utf8ToUtf16(std::to_string(record.recordNumber))
                                 + u" holds no log item and was skipped",
                             S_OK);
        return S_FALSE;
    }
    if (!settings_->filter.matches(item.get()))
        return S_FALSE;
    return item.queryInterface(IID_IUnknown, out.putVoid());
}

HRESULT LogItemReader::nextItem(kv::com::ComPtr<IUnknown>& out)
{
    const bool forwards = direction_ == QVXDiagnosticDirection_Forward;
    const std::size_t logCount = settings_->logs.size();
    while (cursor_.logIndex < logCount) {
        if (HRESULT hr = openLog(); FAILED(hr))
            return hr;
        // Read anew on each round, since the log can grow or lose old records between calls. With
        // oldest 5 and count 3, newest is 7.
        std::uint32_t oldest = 0, count = 0;
        log_->oldestRecord(oldest);
        log_->numberOfRecords(count);
        const std::uint32_t newest = count ? oldest + count - 1 : 0;
        std::uint32_t number = 0;
        if (forwards) {
            // Going forwards, the cursor holds the number to read next, so this log is finished
            // once it lies past newest.
            if (count == 0 || (cursor_.record != kBeforeOldest && cursor_.record > newest)) {
                if (cursor_.logIndex + 1 == logCount) {
                    // Stays after the newest record, so that records written later come next.
                    cursor_.record = count ? newest + 1 : kBeforeOldest;
                    return S_FALSE;
                }
                cursor_ = {cursor_.logIndex + 1, kBeforeOldest};
                continue;
            }
            // If old records were dropped since the last call, reading goes on at the oldest one
            // left.
            number = std::max(cursor_.record, oldest);
        } else {
            // Going backwards, the cursor is the number just above the next record to read, so at
            // oldest nothing is left below it.
            if (count == 0 || cursor_.record == kBeforeOldest || cursor_.record <= oldest) {
                if (cursor_.logIndex == 0) {
                    cursor_.record = kBeforeOldest;
                    return S_FALSE;
                }
                // The log before this one is entered from its newest end.
                cursor_ = {cursor_.logIndex - 1, kAfterNewest};
                continue;
            }
            // With newest 7, a cursor of 7 reads record 6, and kAfterNewest is brought down to 7.
            number = std::min(cursor_.record - 1, newest);
        }
        kv::eventlog::EventRecord record;
        HRESULT hr = S_OK;
        if (!readRecord(number, forwards, record, hr)) {
            if (FAILED(hr))
                return hr;
            // The log shrank under the cursor: its end in this direction.
            cursor_.record = forwards ? kAfterNewest : kBeforeOldest;
            // The next round sees the end of this log and either moves on to the neighbouring one
            // or stops.
            continue;
        }
        // Moved before the item is built, so that a record that is skipped or fails is not read
        // again. The cursor marks a gap between records: after reading 5 forwards it is 6, and a
        // backward read from there gives 5 again.
        cursor_.record = forwards ? record.recordNumber + 1 : record.recordNumber;
        // S_FALSE from itemOf stays in the loop and goes on to the next record.
        if (FAILED(hr = itemOf(record, out)) || hr == S_OK)
            return hr;
    }
    return S_FALSE;
}

HRESULT LogItemReader::Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched)
{
    // Without pceltFetched a caller could not tell how many of several items it got, so null is
    // accepted only for a single item at most.
    if (!rgelt || (celt > 1 && !pceltFetched))
        return E_POINTER;
    if (pceltFetched)
        *pceltFetched = 0;
    if (!settings_->unreadable.empty() || !settings_->filterError.empty())
        return fault();
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    while (fetched < celt) {
        kv::com::ComPtr<IUnknown> item;
        hr = nextItem(item);
        if (hr != S_OK)
            break;
        rgelt[fetched++] = item.detach();
    }
    if (pceltFetched)
        *pceltFetched = fetched;
    // On failure the caller owns nothing: items already handed over are released, their places
    // cleared and the count set to 0.
    if (FAILED(hr)) {
        for (ULONG i = 0; i < fetched; ++i)
            rgelt[i]->Release(), rgelt[i] = nullptr;
        if (pceltFetched)
            *pceltFetched = 0;
        return hr;
    }
    return fetched == celt ? S_OK : S_FALSE;
}

HRESULT LogItemReader::Skip(ULONG celt)
{
    for (ULONG i = 0; i < celt; ++i) {
        kv::com::ComPtr<IUnknown> item;
        // Goes through Next, so only items that pass the filter are counted, and S_FALSE comes
        // back when they run out early.
        const HRESULT hr = Next(1, item.put(), nullptr);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT LogItemReader::Reset()
{
    const std::size_t logCount = settings_->logs.size();
    // The start depends on the direction. With no logs the first branch is taken as well, because
    // logCount - 1 would wrap round.
    if (direction_ == QVXDiagnosticDirection_Forward || logCount == 0)
        cursor_ = {0, kBeforeOldest};
    else
        cursor_ = {logCount - 1, kAfterNewest};
    return S_OK;
}

HRESULT LogItemReader::Clone(IEnumUnknown** ppenum)
{
    if (!ppenum)
        return E_POINTER;
    try {
        auto copy = kv::com::make<LogItemReader>();
        // The settings are shared, the position is copied. The open log is not passed on, so the
        // clone opens its own at its first read.
        copy->settings_ = settings_;
        copy->direction_ = direction_;
        copy->cursor_ = cursor_;
        return copy.queryInterface(IEnumUnknown::kIid, reinterpret_cast<void**>(ppenum));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT LogItemReader::SetPosition(QVXDiagnosticPosition eRelativePosition, LONG nOffset)
{
    return kv::diagnostics::setReaderPosition(*this, direction_, eRelativePosition, nOffset);
}

HRESULT LogItemReader::SetDirection(QVXDiagnosticDirection eDirection)
{
    // Leaves the cursor where it is; Reset or SetPosition must follow to start from the other end.
    direction_ = eDirection;
    return S_OK;
}

}  // namespace kv::eventlogreader
