/*
 * Enumerates the log items stored in this computer's event logs, one record at a time. SetSources
 * parses the source and filter texts into a settings object; the position is a log index, a record
 * number and a log opened on demand. Next refuses to read while the settings hold an error, and
 * otherwise draws items from nextItem, which steps over records that hold no item or fail the
 * filter. Skip goes through Next, so it counts matching items. Clones share the settings but open
 * a log of their own.
 */
#include "platform/eventlogreader/LogItemReader.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/fs/Fs.h"
#include "platform/text/Utf.h"

#include <pugixml.hpp>
#include <unistd.h>

namespace kv::eventlogreader {

namespace {

using kv::eventlog::EventLog;

constexpr std::u16string_view kSource = u"EventLogReader";

bool isThisComputer(std::string_view name)
{
    // The zeroed last byte is kept out of the size given to gethostname, so a truncated name still
    // ends in a NUL.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return name.empty() || name == "." || kv::fs::equalsNoCase(name, "localhost") || kv::fs::equalsNoCase(name, host);
}

std::string trimQuotesAndBlanks(std::string text)
{
    // Text of nothing but blanks and quotes has no first position and gives an empty string.
    // Quotes inside the text stay.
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
        // Element names do not matter: the text of each element directly under the root is one
        // entry.
        for (const auto& child : doc.document_element().children())
            if (child.type() == pugi::node_element)
                entries.push_back(trimQuotesAndBlanks(child.child_value()));
    }
    // Text that is not XML, or whose root holds no elements, falls back to this one log.
    if (entries.empty())
        entries.push_back("localhost\\ObDiag");
    std::vector<std::string> logs;
    for (const auto& entry : entries) {
        // "localhost\ObDiag" splits at 9 into the computer "localhost" and the log "ObDiag".
        // Without a backslash the computer is empty, which counts as this one.
        const auto split = entry.rfind('\\');
        const std::string computer = split == std::string::npos ? std::string() : entry.substr(0, split);
        if (!isThisComputer(computer))
            unreadable.push_back(computer);
        else
            logs.push_back(split == std::string::npos ? entry : entry.substr(split + 1));
    }
    return logs;
}

// A foreign computer or a bad filter does not fail here; it is kept in the settings for Next to
// report. The new settings replace the pointer, not the object, which clones may still hold.
HRESULT LogItemReader::SetSources(BSTR bstrSources, BSTR bstrFilters, ULONG)
{
    auto settings = std::make_shared<Settings>();
    settings->logs = parseSources({bstrSources ? bstrSources : u"", SysStringLen(bstrSources)}, settings->unreadable);
    // Next knows a bad filter by a non-empty filterError, so a parse that fails without a text is
    // given one.
    if (!settings->filter.parse({bstrFilters ? bstrFilters : u"", SysStringLen(bstrFilters)}, settings->filterError)
        && settings->filterError.empty())
        settings->filterError = "the filter cannot be read";
    settings_ = std::move(settings);
    return Reset();
}

HRESULT LogItemReader::SetOption(LONG)
{
    return S_OK;
}

HRESULT LogItemReader::fault() const
{
    std::string text;
    if (!settings_->unreadable.empty()) {
        text = "The event log cannot be read on these computers: ";
        for (std::size_t i = 0; i < settings_->unreadable.size(); ++i)
            text += (i ? ", " : "") + settings_->unreadable[i];
    } else {
        text = "The filter is not valid: " + settings_->filterError;
    }
    return kv::com::reportError(kSource, IEnumUnknown::kIid, kv::text::utf8ToUtf16(text), E_FAIL);
}

HRESULT LogItemReader::nextItem(kv::com::ComPtr<IUnknown>& out)
{
    using namespace kv::eventlog;
    while (logIndex_ < settings_->logs.size()) {
        // The log is not open at the start, after Reset, after the end of the previous log and in
        // a fresh clone.
        if (!log_ && EventLog::open(settings_->logs[logIndex_], log_) != ERROR_SUCCESS)
            return kv::com::reportError(kSource, IEnumUnknown::kIid, u"The event log cannot be opened", E_FAIL);
        // 0 marks a log with no position yet, so when no oldest number is found reading starts at
        // 1.
        if (nextRecord_ == 0) {
            log_->oldestRecord(nextRecord_);
            if (nextRecord_ == 0)
                nextRecord_ = 1;
        }
        buffer_.resize(kRecordMaxSize);
        std::uint32_t got = 0, needed = 0;
        // Each read seeks to an explicit number, so the position does not depend on the open log.
        // A clone at record 57 opens the log anew and reads 57.
        const long rc = log_->read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, nextRecord_, buffer_.data(),
                                   std::uint32_t(buffer_.size()), got, needed);
        // The next log starts again at its own oldest record. Past the last log the index stays at
        // the end, so later calls return S_FALSE until Reset or SetSources.
        if (rc == ERROR_HANDLE_EOF) {
            log_.reset();
            nextRecord_ = 0;
            ++logIndex_;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return kv::com::reportError(kSource, IEnumUnknown::kIid, u"The event log cannot be read", E_FAIL);
        EventRecord record;
        // Counted on before decoding, so that `continue` moves past a bad record instead of
        // reading it forever.
        const std::uint32_t number = nextRecord_++;
        if (!decodeRecord(buffer_.data(), got, record))
            continue;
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
                                 u"Record " + kv::text::utf8ToUtf16(std::to_string(number))
                                     + u" holds no log item and was skipped",
                                 S_OK);
            continue;
        }
        if (settings_->filter.matches(item.get()))
            return item.queryInterface(IID_IUnknown, out.putVoid());
    }
    return S_FALSE;
}

HRESULT LogItemReader::Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched)
{
    // The count may be left out for a single item, because the result code then tells whether it
    // was fetched.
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
    // A failure hands out nothing: items already fetched are released and the count returns to 0.
    // Reaching the end is no failure: asking for 5 with 3 left gives 3 and S_FALSE.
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
        const HRESULT hr = Next(1, item.put(), nullptr);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT LogItemReader::Reset()
{
    logIndex_ = 0;
    nextRecord_ = 0;
    log_.reset();
    return S_OK;
}

HRESULT LogItemReader::Clone(IEnumUnknown** ppenum)
{
    if (!ppenum)
        return E_POINTER;
    try {
        auto copy = kv::com::make<LogItemReader>();
        copy->settings_ = settings_;
        copy->logIndex_ = logIndex_;
        copy->nextRecord_ = nextRecord_;
        return copy.queryInterface(IEnumUnknown::kIid, reinterpret_cast<void**>(ppenum));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kv::eventlogreader
