/*
 * Reads the ObDiag event log one log item per call, in either direction. For each call planRead
 * decides from the last position and direction whether to seek, reopen the log or read on;
 * readNextItem then takes the record from its buffer or reads a new block, and loads the record's
 * data into a new log item. The position is split between the reader's state and the two values
 * the caller passes back from the previous call. S_FALSE may accompany the last item, so callers
 * must look at the item pointer too.
 */
#include "Diagnostics/native/LocalReader.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <string>

namespace kv::diagnostics::native {

namespace {

using namespace kv::eventlog;
using kv::com::ComPtr;

constexpr std::string_view kLogName = "ObDiag";

// The log counts as installed when its key has a REG_EXPAND_SZ File value.
bool logInstalled()
{
    kv::registry::Key key;
    kv::registry::Value file;
    return kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kEventlogKey) + "\\ObDiag", key)
               == kv::registry::ERROR_SUCCESS
        && key.getValue("File", file) == kv::registry::ERROR_SUCCESS && file.type == kv::registry::REG_EXPAND_SZ;
}

}  // namespace

// Works only on its arguments, without touching the log. A positive requested names a record to
// seek, and offset is the correction for a change of direction: going forward after backwards with
// requested 0, current 5 and offset 1 starts at 6.
ReadPlan planRead(const ReadState& state, bool forward, LONG requested, LONG offset)
{
    // With -1 the earlier direction is forgotten, so the call is not treated as a turn.
    const ReadDirection last = requested == -1 ? ReadDirection::None : state.last;
    ReadPlan plan;
    if (forward) {
        if (last == ReadDirection::Backwards || requested > 0) {
            plan.seek = true;
            plan.start = requested > 0 ? requested : state.current;
            if (last == ReadDirection::Backwards) {
                plan.start += offset;
                plan.emptyBuffer = true;
            }
            // Steps back from the last record: with a count of 10 and offset 1, a start of 10
            // becomes 9.
            if (plan.start == state.count)
                plan.start = state.count - offset;
        } else {
            plan.reopen = true;
        }
    } else {
        if (last == ReadDirection::Forwards || requested > 0 || state.current == 0) {
            plan.seek = true;
            plan.start = requested > 0 ? requested : state.current;
            if (last == ReadDirection::Forwards) {
                plan.emptyBuffer = true;
                // Subtracted only when the result stays above 0, since record numbers begin at 1.
                if (plan.start > offset)
                    plan.start -= offset;
            }
            if (plan.start == 0)
                plan.start = 100;
        } else if (requested < 0) {
            // A fresh handle read backwards in sequence begins at the newest record, so records
            // added since the last opening are included.
            plan.reopen = true;
            plan.currentToCount = true;
        } else {
            plan.seek = true;
            plan.start = state.current;
        }
    }
    // Going on in the same direction from the record just returned: a seek starts after
    // it, so that the record at a buffer's end is not given twice.
    const ReadDirection now = forward ? ReadDirection::Forwards : ReadDirection::Backwards;
    // If record 7 was just returned and is requested again, the seek goes to 8 forwards or 6
    // backwards. Backwards from 1 it gives 0, which readNextItem answers with S_FALSE.
    if (plan.seek && last == now && requested > 0 && requested == state.returned)
        plan.start += forward ? 1 : -1;
    return plan;
}

// Refreshes the count and the oldest number but not the current position. On failure log_ stays
// null, so the next readNextItem starts over as a first call.
bool LocalReader::openLog()
{
    log_.reset();
    std::uint32_t count = 0, oldest = 0;
    if (!logInstalled() || EventLog::open(kLogName, log_) != ERROR_SUCCESS || log_->numberOfRecords(count)
        || log_->oldestRecord(oldest)) {
        log_.reset();
        return false;
    }
    state_.count = static_cast<LONG>(count);
    oldest_ = static_cast<LONG>(oldest);
    return true;
}

// Uses a handle of its own, so that counting does not disturb a reading in progress. An
// unavailable log gives nullopt, an empty one 0.
std::optional<LONG> LocalReader::itemCount()
{
    std::unique_ptr<EventLog> log;
    std::uint32_t count = 0;
    if (!logInstalled() || EventLog::open(kLogName, log) != ERROR_SUCCESS || log->numberOfRecords(count))
        return std::nullopt;
    return static_cast<LONG>(count);
}

HRESULT LocalReader::newItem(ComPtr<IQVXDiagnosticLogItemEx>& item)
{
    // The class factory is kept, so the class is looked up once and not for each record.
    if (!factory_) {
        const HRESULT hr = CoGetClassObject(CLSID_QVXDiagnosticLogItem, CLSCTX_INPROC_SERVER, nullptr,
                                            IClassFactory::kIid, factory_.putVoid());
        if (FAILED(hr))
            return hr;
    }
    return factory_->CreateInstance(nullptr, IQVXDiagnosticLogItemEx::kIid, item.putVoid());
}

HRESULT LocalReader::readNextItem(LONG* plBytesLeft, IUnknown** ppItem, bool forward, LONG offset,
                                  LONG* plRecordNumber)
{
    if (!plBytesLeft || !ppItem || !plRecordNumber)
        return E_POINTER;
    *ppItem = nullptr;
    // First call, or the log could not be opened before: the caller's byte count and the buffer
    // are reset together, since one describes the other.
    if (!log_) {
        state_.current = forward ? 0 : 1;
        *plBytesLeft = 0;
        buffer_.resize(kBufferSize);
        used_ = position_ = 0;
        if (openLog() && !forward)
            state_.current = state_.count;
    }
    // A log that cannot be opened gives S_OK with a null item, so S_OK alone does not prove that
    // there is one.
    if (!log_)
        return S_OK;

    // Created before any state moves on, so that a failure here leaves the position as it was.
    ComPtr<IQVXDiagnosticLogItemEx> item;
    if (HRESULT hr = newItem(item); FAILED(hr))
        return hr;

    LONG bytesLeft = *plBytesLeft;
    const ReadPlan plan = planRead(state_, forward, *plRecordNumber, offset);
    state_.last = forward ? ReadDirection::Forwards : ReadDirection::Backwards;
    // After a turn the buffered records lie in the old direction and must not be used.
    if (plan.emptyBuffer)
        bytesLeft = 0;
    if (plan.reopen && !openLog())
        return S_FALSE;
    // Follows the reopening because openLog has just refreshed the count.
    if (plan.currentToCount)
        state_.current = state_.count;

    // The next record in the buffer, when the caller says there is one and the buffer
    // agrees; otherwise a read.
    bool inBuffer = false;
    if (bytesLeft > 0 && position_ < used_) {
        const std::size_t length = validRecordLength(buffer_.data() + position_, used_ - position_);
        // position_ still points at the record returned last, so its length is stepped over first.
        // With 300 bytes used and records of 100, positions 100 and 200 are served from the
        // buffer; the step to 300 finds nothing and leads to a read.
        if (length && position_ + length < used_) {
            position_ += length;
            inBuffer = true;
        }
    }
    if (!inBuffer) {
        used_ = position_ = 0;
        const std::uint32_t direction = forward ? EVENTLOG_FORWARDS_READ : EVENTLOG_BACKWARDS_READ;
        std::uint32_t got = 0, needed = 0;
        // Checked before the cast below, which would turn a negative start into a huge record
        // number.
        if (plan.seek && plan.start <= 0)
            return S_FALSE;
        const long rc = plan.seek ? log_->read(EVENTLOG_SEEK_READ | direction, static_cast<std::uint32_t>(plan.start),
                                               buffer_.data(), kBufferSize, got, needed)
                                  : log_->read(EVENTLOG_SEQUENTIAL_READ | direction, 0, buffer_.data(), kBufferSize,
                                               got, needed);
        if (rc != ERROR_SUCCESS || got == 0)
            return S_FALSE;
        used_ = got;
    }
    const std::size_t length = validRecordLength(buffer_.data() + position_, used_ - position_);
    EventRecord record;
    if (!length || !decodeRecord(buffer_.data() + position_, length, record)) {
        // The buffer is dropped, so the next call reads afresh and does not meet the same bad
        // bytes again.
        used_ = position_ = 0;
        return S_FALSE;
    }
    *plBytesLeft = static_cast<LONG>(used_ - position_ - length);
    const LONG number = static_cast<LONG>(record.recordNumber);
    state_.current = number;
    state_.returned = number;  // also when it holds no item: the reading goes on after it
    *plRecordNumber = number;

    ComPtr<IPersistStreamInit> persist;
    ComPtr<IStream> stream;
    if (record.data.empty() || FAILED(item.as(persist)) || FAILED(kv::com::createMemoryStream(record.data, stream.put()))
        || FAILED(persist->Load(stream.get())))
        return kv::com::reportError(u"QVXDiagnosticsNative", IQvxDiagnosticNativeLocalRead::kIid,
                                    u"Record " + kv::text::utf8ToUtf16(std::to_string(number))
                                        + u" of the ObDiag log holds no log item.",
                                    E_FAIL);
    *ppItem = item.detach();

    if (forward) {
        // The highest number present is oldest + count - 1: with oldest 5 and count 3 it is 7.
        if (number == state_.count || number >= oldest_ + state_.count - 1) {
            // The caller is handed the number after the last one, so a later forward call seeks a
            // record added since. As returned still holds the last number, planRead does not add
            // another 1.
            state_.current = number + 1;
            *plRecordNumber = number + 1;
            return S_FALSE;
        }
    } else if (number <= 1 || number <= oldest_) {
        // The oldest record: its item has been given, and S_FALSE tells the caller to stop.
        return S_FALSE;
    }
    return S_OK;
}

}  // namespace kv::diagnostics::native
