// Stand-ins for what the viewer's document reads through: log items made on demand, a
// reader and an event-log adaptor over a count of items (they store none), a log manager
// that hands them out and keeps what is logged, and a receiver that keeps the loader's
// messages. Items are numbered from 1 (the oldest); item n's message is "event n".
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/viewer/document/ViewerDocument.h"
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"
#include "platform/threads/Event.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer::testing {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Entry;
using kv::com::Variant;

// Stands between an IDispatch-based interface and the fake that implements it, answering E_NOTIMPL
// to the four IDispatch methods. A fake derives from this in place of the interface; deriving from
// both would give it the interface twice.
template <class I>
struct NoTypeInfo : I {
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

// A log item whose answers come mostly from its number, so a test can tell which item it was
// handed. It is also its own IErrorInfo, where GetDescription gives the message. With two
// interfaces as bases it has two ways to IUnknown, so conversions go through
// IQVXDiagnosticLogItemEx by name.
class FakeItem : public kv::com::ComObject<FakeItem, Entry<IQVXDiagnosticLogItemEx>,
                                           Entry<IQVXDiagnosticLogItem, IQVXDiagnosticLogItemEx>,
                                           Entry<IDispatch, IQVXDiagnosticLogItemEx>, Entry<IErrorInfo>>,
                 public NoTypeInfo<IQVXDiagnosticLogItemEx>,
                 public IErrorInfo {
public:
    explicit FakeItem(LONG number, std::u16string message = {})
        : number(number), message(message.empty() ? u"event " + kv::text::utf8ToUtf16(std::to_string(number)) : message)
    {
    }

    // Item `number` with a chain of `length` further items ("child 1", "child 2", ...).
    static ComPtr<FakeItem> withChain(LONG number, int length)
    {
        auto head = kv::com::make<FakeItem>(number);
        FakeItem* at = head.get();
        for (int i = 1; i <= length; ++i) {
            auto child = kv::com::make<FakeItem>(number, u"child " + kv::text::utf8ToUtf16(std::to_string(i)));
            // withChain(3, 2) gives event 3, then child 1 below it and child 2 below child 1, each
            // numbered 3. The parent's pointer holds the reference that keeps the child alive once
            // the local pointer is gone.
            at->child = ComPtr<IUnknown>(static_cast<IQVXDiagnosticLogItemEx*>(child.get()));
            at = child.get();
        }
        return head;
    }

    HRESULT PutParam(BSTR, VARIANT) override { return E_NOTIMPL; }
    // Reads the name by its BSTR length, so a null name is an empty one and ends at E_INVALIDARG,
    // as does a name not listed here, msgtext among them. verbosity and datetime carry the item's
    // number: item 2 has the date 2.0, which is 1 January 1900.
    HRESULT GetParam(BSTR name, VARIANT* value) override
    {
        const std::u16string_view n(name, SysStringLen(name));
        Variant v;
        if (n == u"severity")
            v = Variant(std::int32_t(severity));
        else if (n == u"audience")
            v = Variant(std::int32_t(8));
        else if (n == u"verbosity")
            v = Variant(std::int32_t(number));
        else if (n == u"provider")
            v = Variant(u"SIM-1 Provider");
        else if (n == u"location" || n == u"username")
            v = Variant(u"");
        else if (n == u"datetime")
            v = Variant(double(number), VT_DATE);
        else if (n == u"userdescription")
            v = Variant();
        else
            return E_INVALIDARG;
        // VariantCopy clears the target before it writes, so the caller must have initialised it.
        return VariantCopy(value, &v);
    }
    HRESULT ExtendedParameterCount(ULONG* count) override
    {
        *count = ULONG(extended.size());
        return S_OK;
    }
    HRESULT ParameterNameAndValue(ULONG index, BSTR* name, VARIANT* value) override
    {
        if (index >= extended.size())
            return E_INVALIDARG;
        *name = Bstr(extended[index].first).detach();
        return VariantCopy(value, &extended[index].second);
    }
    HRESULT SetChild(IUnknown* unknown) override
    {
        child = unknown;
        return S_OK;
    }
    HRESULT GetChild(IUnknown** out) override
    {
        *out = nullptr;
        return child.copyTo(out);
    }

    HRESULT GetGUID(GUID* guid) override
    {
        *guid = GUID{};
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT GetDescription(BSTR* out) override
    {
        *out = Bstr(message).detach();
        return S_OK;
    }
    HRESULT GetHelpFile(BSTR* out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT GetHelpContext(DWORD* out) override
    {
        *out = 0;
        return S_OK;
    }

    LONG number;
    LONG severity = 4;
    std::u16string message;
    std::vector<std::pair<std::u16string, Variant>> extended;
    ComPtr<IUnknown> child;
};

// The cast picks one of the item's two IUnknown bases; without it the conversion is ambiguous.
inline ComPtr<IUnknown> unknownOf(const ComPtr<FakeItem>& item)
{
    return ComPtr<IUnknown>(static_cast<IQVXDiagnosticLogItemEx*>(item.get()));
}

// Where reading stands: a boundary between items 0..count, moved one item per read.
struct FakeCursor {
    LONG count = 0;
    // At k the boundary lies between items k and k + 1, so after item 3 is read forward, turning
    // round gives item 3 again.
    LONG at = 0;
    bool forward = true;
    std::map<LONG, int> chains;  // item number -> chain length

    // Has to be asked before take, which does not check and would hand out item count + 1 or 0.
    bool atEnd() const { return forward ? at >= count : at <= 0; }
    // The next item in the direction, and moves past it.
    LONG take() { return forward ? ++at : at--; }
    // Stops at the ends: with 5 items, 3 forward from 4 gives 5, and 3 backward from 1 gives 0.
    void skip(LONG n) { at = forward ? std::min(count, at + n) : std::max<LONG>(0, at - n); }
    ComPtr<IUnknown> item(LONG number) const
    {
        const auto chain = chains.find(number);
        return unknownOf(FakeItem::withChain(number, chain == chains.end() ? 0 : chain->second));
    }
};

// An enumerator over the cursor that gives one item per call, whatever number is asked for. A test
// sets the public fields before reading starts, then looks at nextCalls and skips for what the
// document did.
class FakeReader : public kv::com::ComObject<FakeReader, Entry<IQVXDiagnosticReader>,
                                             Entry<IEnumUnknown, IQVXDiagnosticReader>>,
                   public IQVXDiagnosticReader {
public:
    explicit FakeReader(LONG count) { cursor.count = count; }

    HRESULT Next(ULONG, IUnknown** out, ULONG* fetched) override
    {
        // The gate lets a test hold the loader inside a read. After 30 s the read goes on
        // regardless, so a gate left shut does not hang the run.
        if (gate)
            gate->wait(std::chrono::seconds(30));
        // Counted from 1, so the default failingCall of 0 matches no call.
        const int call = ++nextCalls;
        *out = nullptr;
        if (fetched)
            *fetched = 0;
        // Fails before the cursor moves: the item is not lost, and the next call gives it.
        if (call == failingCall)
            return kv::com::reportError(u"SIM-1", IID_IEnumUnknown, failure, E_FAIL);
        if (cursor.atEnd())
            return S_FALSE;
        *out = cursor.item(cursor.take()).detach();
        if (fetched)
            *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG n) override
    {
        skips.push_back(LONG(n));
        cursor.skip(LONG(n));
        return S_OK;
    }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumUnknown**) override { return E_NOTIMPL; }
    HRESULT SetPosition(QVXDiagnosticPosition position, LONG) override
    {
        // The offset is not used, and a position other than End counts as the start. Reading
        // newest first takes two calls: End here, and a backward direction.
        cursor.at = position == QVXDiagnosticPosition_End ? cursor.count : 0;
        return S_OK;
    }
    HRESULT SetDirection(QVXDiagnosticDirection direction) override
    {
        cursor.forward = direction == QVXDiagnosticDirection_Forward;
        return S_OK;
    }

    FakeCursor cursor;
    std::atomic<int> nextCalls{0};
    int failingCall = 0;  // this Next fails with `failure` as the error's text
    std::u16string failure;
    std::vector<LONG> skips;
    kv::threads::Event* gate = nullptr;  // each Next waits for it
};

class FakeEventLog : public kv::com::ComObject<FakeEventLog, Entry<IQvxDiagnosticNativeLocalRead>>,
                     public IQvxDiagnosticNativeLocalRead {
public:
    explicit FakeEventLog(LONG count) { cursor.count = count; }

    HRESULT ReadNextItem(LONG* bytesLeft, IUnknown** out, SHORT forward, LONG offset, LONG* record) override
    {
        *out = nullptr;
        offsets.push_back(offset);
        // A record of -1 starts at the end the direction reads from, and the offset is ignored.
        if (*record == -1) {
            cursor.forward = forward != 0;
            cursor.at = cursor.forward ? 0 : cursor.count;
        } else if (cursor.forward != (forward != 0)) {
            cursor.forward = forward != 0;
            // The offset counts on turning round and not otherwise. With items 1 to 5 read forward
            // the boundary is 5; turning back with offset 2 moves it to 3, so item 3 comes next.
            cursor.skip(offset);
        }
        *bytesLeft = 0;
        if (cursor.atEnd())
            return endWithoutItem ? S_OK : S_FALSE;
        // The cursor moves and the record number is given out before the failure check, so a
        // caller that goes on after E_FAIL gets the next record and not the same one again.
        const LONG number = cursor.take();
        *record = number;
        if (failing.count(number))
            return E_FAIL;
        *out = cursor.item(number).detach();
        // The last item comes together with S_FALSE. For two items the answers are S_OK, S_FALSE,
        // then S_FALSE with no item; with endWithoutItem they are S_OK three times, the third with
        // no item.
        return cursor.atEnd() && !endWithoutItem ? S_FALSE : S_OK;
    }
    HRESULT GetItemCount(LONG* count) override
    {
        *count = cursor.count;
        return S_OK;
    }

    FakeCursor cursor;
    std::set<LONG> failing;       // reading these records fails
    bool endWithoutItem = false;  // the end answers S_OK without an item
    std::vector<LONG> offsets;
};

// What the fake log manager's logs were given.
struct LoggedItems {
    // Guards both vectors, which grow together: entry i of each belongs to the same logged item.
    std::mutex mutex;
    std::vector<std::u16string> texts;
    std::vector<std::pair<LONG, LONG>> severityAudience;
};

// Supports building an item and then logging it; the other calls answer E_NOTIMPL. What is logged
// goes to the shared record, which can outlive this log.
class FakeLog : public kv::com::ComObject<FakeLog, Entry<IQVXDiagnosticLogEx>, Entry<IQVXDiagnosticLog, IQVXDiagnosticLogEx>>,
                public NoTypeInfo<IQVXDiagnosticLogEx> {
public:
    explicit FakeLog(std::shared_ptr<LoggedItems> logged) : logged_(std::move(logged)) {}

    HRESULT Init(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT ExtendItemSchema(BSTR) override { return E_NOTIMPL; }
    HRESULT Log(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT BuildItem(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, BSTR, IQVXDiagnosticLogItem**) override
    {
        return E_NOTIMPL;
    }
    HRESULT LogThisItem(IQVXDiagnosticLogItem*) override { return E_NOTIMPL; }
    HRESULT SetStringResourcePathname(BSTR) override { return E_NOTIMPL; }
    HRESULT SetStringResourceInstance(ULONG) override { return E_NOTIMPL; }
    HRESULT LogRes(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT BuildItemRes(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, LONG, IQVXDiagnosticLogItem**) override
    {
        return E_NOTIMPL;
    }
    HRESULT BuildItemEx(DATE* date, BSTR user, QVXDiagSeverity severity, QVXDiagAudience audience, LONG, VARIANT message,
                        SAFEARRAY**, BSTR, BSTR, IQVXDiagnosticLogItemEx** out) override
    {
        if (date || user || message.vt != VT_BSTR)
            return E_INVALIDARG;
        auto item = kv::com::make<FakeItem>(0, std::u16string(message.bstrVal, SysStringLen(message.bstrVal)));
        item->severity = severity;
        // Kept in the log and not in the item, so an item must be logged before the next is built;
        // otherwise it is noted with the later item's audience.
        audience_ = audience;
        *out = item.detach();
        return S_OK;
    }
    HRESULT LogThisItemEx(IQVXDiagnosticLogItemEx* item, VARIANT_BOOL synchronous, ULONG) override
    {
        if (synchronous)
            return E_INVALIDARG;
        // An unchecked downcast: the item has to be one that BuildItemEx made.
        auto* fake = static_cast<FakeItem*>(item);
        std::lock_guard lock(logged_->mutex);
        logged_->texts.push_back(fake->message);
        logged_->severityAudience.emplace_back(fake->severity, audience_);
        return S_OK;
    }
    HRESULT CancelLogThisItemEx(IQVXDiagnosticLogItemEx*) override { return E_NOTIMPL; }

private:
    std::shared_ptr<LoggedItems> logged_;
    LONG audience_ = 0;
};

// How the fake log manager answers ReadLocalMessages and ReadMessages.
struct FakeOpen {
    HRESULT result = S_OK;
    // The same object for each open, so a second open goes on where the first stopped reading.
    ComPtr<IEnumUnknown> reader;  // handed out with S_OK
    std::u16string failure;       // the error's text with a failure
};

class FakeLogManager : public kv::com::ComObject<FakeLogManager, Entry<IQVXDiagnosticLogMgrEx>,
                                                 Entry<IQVXDiagnosticLogMgr, IQVXDiagnosticLogMgrEx>>,
                       public NoTypeInfo<IQVXDiagnosticLogMgrEx> {
public:
    HRESULT CreateQVXDiagnosticLog(BSTR context, BSTR provider, IQVXDiagnosticLog** out) override
    {
        if (context || Bstr(provider).view() != u"Orbisyn Diagnostics Viewer")
            return E_INVALIDARG;
        *out = kv::com::make<FakeLog>(logged).detach();
        return S_OK;
    }
    HRESULT ReleaseLogs() override { return E_NOTIMPL; }
    HRESULT ReadMessages(ULONG, BSTR connection, BSTR filter, IEnumUnknown** out) override
    {
        return open(remote, connection, filter, out);
    }
    HRESULT PersistMessages(ULONG, BSTR connection, BSTR filter, QVXDiagnosticFileFormat format, BSTR file) override
    {
        // Noted before the format is judged, so a refused call is on record too. Each call
        // replaces the three texts of the one before: connection, filter, file.
        persisted = {std::u16string(Bstr(connection).view()), std::u16string(Bstr(filter).view()),
                     std::u16string(Bstr(file).view())};
        return format == QVXDiagnosticFileFormat_XML ? S_OK : E_INVALIDARG;
    }
    HRESULT CreateMessageSubscription(ULONG, BSTR, BSTR, LONG, LONG, IConnectionPointContainer**) override
    {
        return E_NOTIMPL;
    }
    HRESULT ReadLocalMessages(ULONG, BSTR connection, BSTR filter, IEnumUnknown** out) override
    {
        return open(local, connection, filter, out);
    }
    HRESULT GetAdaptorInfo(BSTR, IEnumVARIANT**) override { return E_NOTIMPL; }

    // By default a local open answers S_OK with no reader, and a remote one fails.
    FakeOpen local;
    FakeOpen remote{E_FAIL, nullptr, u"no adaptor"};
    std::shared_ptr<LoggedItems> logged = std::make_shared<LoggedItems>();
    std::atomic<int> opens{0};
    // Two entries per open: open k, counted from 0, is at 2k and 2k + 1.
    std::vector<std::u16string> received;  // connection string and filter of each open
    std::vector<std::u16string> persisted;

private:
    // Notes the call before it answers, so failed opens count as well. With S_FALSE, or with S_OK
    // and no reader set, the result goes back with a null enumerator.
    HRESULT open(const FakeOpen& how, BSTR connection, BSTR filter, IEnumUnknown** out)
    {
        ++opens;
        received.emplace_back(Bstr(connection).view());
        received.emplace_back(Bstr(filter).view());
        *out = nullptr;
        if (FAILED(how.result))
            return kv::com::reportError(u"SIM-1", IQVXDiagnosticLogMgrEx::kIid, how.failure, how.result);
        if (how.result == S_OK && how.reader)
            return how.reader.copyTo(out);
        return how.result;
    }
};

// The loader's messages, in order; waits sleep on a condition variable. The thread that
// waits plays the control's window: it applies each batch when it takes its message.
class RecordingReceiver : public LoadReceiver, public std::enable_shared_from_this<RecordingReceiver> {
public:
    struct Post {
        UINT message;
        WPARAM wParam;
        RowShift shift;        // as ApplyBatch gave it
        bool applied = false;  // ApplyBatch found a batch
    };

    // Makes this the document's receiver.
    void attach(CViewerDocument& document)
    {
        // A plain pointer: the document has to be alive whenever waitFor is called.
        // shared_from_this needs this receiver to be held by a shared_ptr already.
        document_ = &document;
        document.setReceiver(shared_from_this());
    }

    // Called by the loader, and just records; the batch is applied later, by the thread that
    // waits.
    void post(UINT message, WPARAM wParam, LPARAM) override
    {
        std::lock_guard lock(mutex_);
        posts_.push_back({message, wParam, {}, false});
        changed_.notify_all();
    }

    // The n-th message (from 1), waiting for it (30 s at most), with the batches of it and
    // of the messages before applied.
    Post waitFor(std::size_t n)
    {
        // Message 0 stands for a timeout.
        if (!arrived(n))
            return {0, 0, {}, false};
        // handled_ is kept between calls, so a batch is applied once: waitFor(1) and then
        // waitFor(3) applies 1, then 2 and 3, and waitFor(1) again just returns what was stored.
        for (; handled_ < n; ++handled_) {
            // Not under this lock: the loader posts under the document's.
            if (messageAt(handled_) == kLoadProgress && document_) {
                const auto shift = document_->ApplyBatch();
                std::lock_guard lock(mutex_);
                posts_[handled_].shift = shift.value_or(RowShift{});
                posts_[handled_].applied = shift.has_value();
            }
        }
        // Copied under the lock, as a post from the loader may move the vector's elements.
        std::lock_guard lock(mutex_);
        return posts_[n - 1];
    }
    // Whether the n-th message came within 30 s; its batch is left waiting.
    bool arrived(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return posts_.size() >= n; });
    }
    UINT messageAt(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        return posts_[index].message;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return posts_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Post> posts_;
    // Used by the waiting thread alone, hence outside the lock.
    std::size_t handled_ = 0;
    CViewerDocument* document_ = nullptr;
};

}  // namespace kv::diagnostics::viewer::testing
