/*
 * Connects a client to the multiplexor, sends it log items, and reads or exports stored messages
 * through adaptors. A send turns an item into a message; a synchronous one is also kept in
 * pending_ under its transaction id until the answer or RemovePending takes it out. Callbacks
 * arrive through MsgListener, which holds a plain pointer and so must be detached before the
 * manager goes. Reading resolves a source control to an adaptor class through the multiplexor and
 * creates that adaptor in this process. mutex_ guards the connection, the id counter and the
 * pending map.
 */
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/core/DisplaySchemas.h"
#include "Diagnostics/core/QVXDiagnosticAdaptor.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/SourceControl.h"
#include "platform/com/ClassRegistry.h"
#include "platform/service/ServiceControl.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"
#include "platform/threads/NamedLock.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace kv::diagnostics {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::transport::Channel;
using kv::transport::Message;

namespace {

// Sets an event when it goes out of scope, however its scope is left.
class SetOnExit {
public:
    // Shares ownership of the event, so it outlives this object even if the item drops its own
    // reference. A null event is accepted and nothing is set.
    explicit SetOnExit(std::shared_ptr<kv::threads::Event> event) : event_(std::move(event)) {}
    ~SetOnExit()
    {
        if (event_)
            event_->set();
    }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

private:
    std::shared_ptr<kv::threads::Event> event_;
};

void traceLostAnswer(std::int32_t transid, const char* what)
{
    std::fprintf(stderr, "ObDiag: the answer to synchronous item %d could not be taken: %s\n", transid, what);
}

// An item's message: its stream, the CE mark beside it, and whether it is awaited.
Message itemMessage(std::vector<std::uint8_t>&& bytes, bool ceMark, MsgType type)
{
    // The body is moved, not copied, so the caller's vector must not be used afterwards. The CE
    // mark property is added only for a marked item; its absence means no mark.
    Message message;
    message.body() = std::move(bytes);
    if (ceMark)
        message.setProperty(kCeMarkProperty, "1");
    setIntProperty(message, kMsgTypeProperty, static_cast<std::int32_t>(type));
    return message;
}

}  // namespace

void TakeSyncAnswer(CQVXDiagnosticLogItem& item, std::int32_t transid, HRESULT result,
                    std::span<const std::uint8_t> body)
{
    // Declared before the try block so that it is destroyed after the handlers too: by the time
    // the waiter wakes, the result has been set on every path.
    SetOnExit wake(item.GetWaitEvent());
    try {
        // The multiplexor's result goes in first and a failed load then replaces it: S_OK with an
        // unreadable body ends as the load's error. With an empty body the item keeps its fields
        // and takes only the result.
        item.SetResult(result);
        if (!body.empty())
            if (const HRESULT hr = item.LoadBytes(body); FAILED(hr))
                item.SetResult(hr);
    } catch (const std::bad_alloc& e) {
        item.SetResult(E_OUTOFMEMORY);
        traceLostAnswer(transid, e.what());
    } catch (const std::exception& e) {
        item.SetResult(E_UNEXPECTED);
        traceLostAnswer(transid, e.what());
    } catch (...) {
        item.SetResult(E_UNEXPECTED);
        traceLostAnswer(transid, "an unknown exception");
    }
}

// Takes the mutex that both callbacks hold while they run. It must not be called from inside a
// callback on the same thread, since std::mutex is not recursive.
void MsgListener::detach()
{
    std::lock_guard lock(mutex_);
    manager_ = nullptr;
}

void MsgListener::onMessage(const std::shared_ptr<Channel>& channel, const Message& message)
{
    // Held for the whole call into the manager, not just for the pointer test; otherwise the
    // manager could be destroyed between the test and the end of the call.
    std::lock_guard lock(mutex_);
    if (manager_)
        manager_->OnMessage(channel, message);
}

void MsgListener::onChannelClosed(const std::shared_ptr<Channel>& channel)
{
    std::lock_guard lock(mutex_);
    if (manager_)
        manager_->OnChannelClosed(channel);
}

// Compares the file name of the running program, ignoring case, so a path ending in "/wardhost"
// matches. If the link cannot be read the process counts as an ordinary client.
bool IsServiceHostProcess()
{
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return false;
    const std::string name = program.filename().string();
    return kv::text::equalsNoCase(name, kServiceHostName) || kv::text::equalsNoCase(name, "Wardhost.exe");
}

CQVXDiagnosticLogMgr::CQVXDiagnosticLogMgr()
    : listener_(std::make_shared<MsgListener>(this)), schemas_(std::make_unique<DisplaySchemas>())
{
}

// Detaches first: the channel was given the listener and may still call it, and from here on such
// a call must not reach a manager being destroyed. The channel is moved out under the lock and
// closed after it is released.
CQVXDiagnosticLogMgr::~CQVXDiagnosticLogMgr()
{
    listener_->detach();
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = std::move(channel_);
    }
    if (channel)
        channel->close();
}

const kv::com::DispatchTable& CQVXDiagnosticLogMgr::dispatchTable()
{
    static const kv::com::DispatchTable table{
        method<&CQVXDiagnosticLogMgr::CreateQVXDiagnosticLog>(1, u"CreateQVXDiagnosticLog"),
        method<&CQVXDiagnosticLogMgr::ReleaseLogs>(2, u"ReleaseLogs"),
    };
    return table;
}

HRESULT CQVXDiagnosticLogMgr::CreateQVXDiagnosticLog(BSTR bstrContext, BSTR szProvider, IQVXDiagnosticLog** ppLog)
{
    if (!ppLog)
        return E_POINTER;
    *ppLog = nullptr;
    // The smart pointer owns the new log until the end of the method. The reference added for the
    // caller keeps the log alive when that pointer lets go.
    ComPtr<CQVXDiagnosticLog> log;
    if (const HRESULT hr = kv::com::tryMake(log); FAILED(hr))
        return hr;
    log->Init(bstrContext, szProvider);
    log->SetLogManager(this);
    *ppLog = static_cast<IQVXDiagnosticLogEx*>(log.get());
    (*ppLog)->AddRef();
    return S_OK;
}

// Drops this manager's connection and touches no log object. channel_ is already empty when close
// runs, and mutex_ is free, so OnChannelClosed can take it. The next GetConnectionToMux connects
// again.
HRESULT CQVXDiagnosticLogMgr::ReleaseLogs()
{
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = std::move(channel_);
    }
    if (channel)
        channel->close();
    return S_OK;
}

// The caller must hold mutex_. The endpoint is asked for again on each attempt.
HRESULT CQVXDiagnosticLogMgr::connectLocked(std::shared_ptr<Channel>& channel)
{
    return Channel::connect(readTransportEndpoints().connect, listener_, channel);
}

// Reuses an open channel, or else tries to connect up to three times: directly, again under the
// machine's named lock, and once more after trying to start the service. mutex_ is held
// throughout, so other threads using this manager wait for the outcome instead of opening a second
// connection.
HRESULT CQVXDiagnosticLogMgr::GetConnectionToMux(std::shared_ptr<Channel>& channel)
{
    std::lock_guard lock(mutex_);
    if (channel_ && channel_->isOpen()) {
        channel = channel_;
        return S_OK;
    }
    channel_.reset();
    HRESULT hr = connectLocked(channel);
    if (FAILED(hr)) {
        if (IsServiceHostProcess())
            return E_FAIL;
        // One process at a time tries to start the host; the others then find it running.
        std::unique_ptr<kv::threads::NamedLock> starting;
        // Creating or taking the named lock may throw; the exception is turned into E_FAIL here so
        // that it does not leave through a method that reports by HRESULT.
        try {
            starting = std::make_unique<kv::threads::NamedLock>(kConnectLockName);
            starting->lock();
        } catch (const std::exception&) {
            return E_FAIL;
        }
        // Another process may have started the host while this one waited for the lock, so the
        // connection is tried again before the service is touched.
        hr = connectLocked(channel);
        if (FAILED(hr)) {
            kv::service::State state;
            // A service that cannot be queried leaves the last connection error in place. If the
            // query works, the third attempt is made even when the start is refused, as it may be
            // when the service is already running; only a successful start is waited for.
            if (kv::service::queryService(kServiceHostName, state) == kv::service::ERROR_SUCCESS) {
                if (kv::service::startService(kServiceHostName) == kv::service::ERROR_SUCCESS)
                    kv::service::waitWhileStartPending(kServiceHostName, kMuxTimeout);
                hr = connectLocked(channel);
            }
        }
    }
    // Only a working channel is stored. After a failure channel_ stays empty and the next call
    // goes through all the steps again.
    if (SUCCEEDED(hr))
        channel_ = channel;
    return hr;
}

// Stamps the message with the current id and advances the counter. The addition is done unsigned
// because signed overflow is undefined: after 2147483647 comes -2147483648. Zero and negative ids
// are therefore valid and cannot serve as a "none" value.
std::int32_t CQVXDiagnosticLogMgr::NextTransactionId(Message& message)
{
    std::lock_guard lock(mutex_);
    const std::int32_t id = transactionCounter_;
    transactionCounter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(transactionCounter_) + 1);
    setIntProperty(message, kTransIdProperty, id);
    return id;
}

// The item is serialized before any connection is made, so one that cannot be saved costs no
// traffic. `transid` is written only after a successful synchronous send.
HRESULT CQVXDiagnosticLogMgr::SendItemToMux(CQVXDiagnosticLogItem* item, bool synchronous, std::int32_t* transid)
{
    std::vector<std::uint8_t> bytes;
    HRESULT hr = item->SaveBytes(bytes);
    if (FAILED(hr))
        return hr;
    const bool ceMark = item->Routing().ceMark;
    if (!synchronous)
        return SendBytesToMux(std::move(bytes), ceMark);
    std::shared_ptr<Channel> channel;
    if (FAILED(hr = GetConnectionToMux(channel)))
        return hr;
    Message message = itemMessage(std::move(bytes), ceMark, MsgType::SyncItem);
    const std::int32_t id = NextTransactionId(message);
    {
        // Registered before the send, because the answer can arrive on another thread before send
        // returns, and OnMessage drops an answer whose id it does not find. The map's reference
        // keeps the item alive meanwhile.
        std::lock_guard lock(mutex_);
        pending_[id] = item;
    }
    hr = channel->send(message, kMuxTimeout);
    if (FAILED(hr))
        RemovePending(id);
    else if (transid)
        *transid = id;
    return hr;
}

// Sends without a transaction id or a pending entry, so success speaks for the send alone and no
// answer is matched to it. If no connection can be had, `bytes` is left as it was.
HRESULT CQVXDiagnosticLogMgr::SendBytesToMux(std::vector<std::uint8_t>&& bytes, bool ceMark)
{
    std::shared_ptr<Channel> channel;
    const HRESULT hr = GetConnectionToMux(channel);
    if (FAILED(hr))
        return hr;
    return channel->send(itemMessage(std::move(bytes), ceMark, MsgType::Item), kMuxTimeout);
}

void CQVXDiagnosticLogMgr::RemovePending(std::int32_t transid)
{
    ComPtr<CQVXDiagnosticLogItem> item;  // released outside the lock
    // Must stay below `item`: locals are destroyed in reverse order, so the mutex is unlocked
    // before the reference is released. An id that is no longer in the map, because its answer
    // came first, is simply ignored.
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(transid); it != pending_.end()) {
        item = std::move(it->second);
        pending_.erase(it);
    }
}

// Handles synchronous answers only. Other message types are accepted and ignored, while a message
// without a type, or an answer without its result or id, gives E_FAIL.
HRESULT CQVXDiagnosticLogMgr::OnMessage(const std::shared_ptr<Channel>& channel, const Message& message)
{
    if (!channel)
        return E_INVALIDARG;
    const auto type = intProperty(message, kMsgTypeProperty);
    if (!type)
        return E_FAIL;
    if (*type != static_cast<std::int32_t>(MsgType::SyncAnswer))
        return S_OK;
    const auto result = intProperty(message, kHResultProperty);
    const auto transid = intProperty(message, kTransIdProperty);
    if (!result || !transid)
        return E_FAIL;
    ComPtr<CQVXDiagnosticLogItem> item;
    {
        // Finding and erasing under one lock means that either this call or RemovePending gets the
        // entry, not both.
        std::lock_guard lock(mutex_);
        auto it = pending_.find(*transid);
        if (it == pending_.end())
            return S_OK;  // a late answer or a duplicate
        item = std::move(it->second);
        pending_.erase(it);
    }
    // Runs without mutex_, so loading the body and waking the waiter do not hold up other sends.
    TakeSyncAnswer(*item, *transid, static_cast<HRESULT>(*result), message.body());
    return S_OK;
}

HRESULT CQVXDiagnosticLogMgr::OnChannelClosed(const std::shared_ptr<Channel>& channel)
{
    // Declared before the lock so that the last reference to the channel is dropped after
    // unlocking. The comparison below matters after a reconnect: a late notice for the old channel
    // must not discard the new one.
    std::shared_ptr<Channel> closed;
    std::lock_guard lock(mutex_);
    if (channel_ == channel)
        closed = std::move(channel_);
    return S_OK;
}

// Asks the multiplexor which class serves `clsid` and then creates that class here. Failures sent
// in the reply are passed on unchanged.
HRESULT CQVXDiagnosticLogMgr::RequestAdaptorFromMux(const CLSID& clsid, AdaptorInfo& info, ComPtr<IUnknown>& adaptor)
{
    std::shared_ptr<Channel> channel;
    HRESULT hr = GetConnectionToMux(channel);
    if (FAILED(hr))
        return hr;
    Message request, reply;
    setIntProperty(request, kMsgTypeProperty, static_cast<std::int32_t>(MsgType::AdaptorRequest));
    // The returned id is not needed: request hands back the reply itself, so nothing is entered in
    // pending_.
    NextTransactionId(request);
    request.body() = encodeClsid(clsid);
    if (FAILED(hr = channel->request(request, reply, kMuxTimeout)))
        return hr;
    const auto result = intProperty(reply, kHResultProperty);
    if (!result)
        return E_FAIL;
    if (FAILED(*result))
        return *result;
    // The block, then the class id of the adaptor, which is created in this process.
    const auto& body = reply.body();
    // The body must be exactly the information block followed by a 16-byte class id. One byte more
    // or less leaves adaptorClass empty and the reply is refused.
    const auto block = AdaptorInfo::decode(body);
    const auto adaptorClass = body.size() == AdaptorInfo::kSize + 16
                                  ? decodeClsid(std::span(body).subspan(AdaptorInfo::kSize))
                                  : std::nullopt;
    if (!block || !adaptorClass)
        return E_FAIL;
    // Written before the adaptor is created, so a caller may find `info` filled although creation
    // failed and `adaptor` is null.
    info = *block;
    adaptor = nullptr;
    if (FAILED(hr = CoCreateInstance(*adaptorClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, adaptor.putVoid())))
        return hr;
    // Returns the multiplexor's own success code, which may differ from S_OK, rather than that of
    // CoCreateInstance.
    return *result;
}

// The machine name is ignored; the list comes from the multiplexor this manager is connected to.
// The output is set to null first and filled only on success.
HRESULT CQVXDiagnosticLogMgr::GetAdaptorInfo(BSTR, IEnumVARIANT** ppUnkEnum)
{
    if (!ppUnkEnum)
        return E_INVALIDARG;
    *ppUnkEnum = nullptr;
    ComPtr<CQVXDiagnosticAdaptors> adaptors;
    HRESULT hr = kv::com::tryMake(adaptors);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<Channel> channel;
    hr = GetConnectionToMux(channel);
    if (FAILED(hr))
        return hr;
    Message request, reply;
    setIntProperty(request, kMsgTypeProperty, static_cast<std::int32_t>(MsgType::AdaptorList));
    NextTransactionId(request);
    if (FAILED(hr = channel->request(request, reply, kMuxTimeout)))
        return hr;
    const auto result = intProperty(reply, kHResultProperty);
    if (!result)
        return E_FAIL;
    if (FAILED(*result))
        return *result;
    // Each listed class costs a further request. An adaptor that cannot be obtained is left out,
    // so the result may be shorter than the list, or empty, and still be S_OK.
    for (const auto& clsid : decodeAdaptorList(reply.body())) {
        AdaptorInfo info;
        ComPtr<IUnknown> adaptor;
        if (FAILED(RequestAdaptorFromMux(clsid, info, adaptor)))
            continue;
        try {
            adaptors->Append(kv::com::make<CQVXDiagnosticAdaptor>(channel, clsid, info, adaptor));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    *ppUnkEnum = adaptors.detach();
    return S_OK;
}

namespace {

// Borrows the BSTR's memory, so the string must outlive the view. The length comes from the BSTR
// itself: embedded nulls are kept, and a null BSTR gives an empty view.
std::u16string_view view(BSTR text)
{
    return {text ? text : u"", SysStringLen(text)};
}

// The items of an adaptor's enumerator, until it gives none. A failing Next ends the
// items and is kept in `failure`, so that an export cut short is not reported as whole.
std::function<ComPtr<IQVXDiagnosticLogItemEx>()> enumeratedItems(ComPtr<IEnumUnknown> items,
                                                                 std::shared_ptr<HRESULT> failure)
{
    // A null item tells the consumer to stop. `failure` is shared because the caller reads it
    // after the function object, and any copies of it, have done their work.
    return [items, failure]() {
        ComPtr<IUnknown> unknown;
        ComPtr<IQVXDiagnosticLogItemEx> item;
        ULONG fetched = 0;
        const HRESULT hr = items->Next(1, unknown.put(), &fetched);
        if (FAILED(hr))
            *failure = hr;
        else if (hr == S_OK && fetched == 1 && unknown)
            unknown.as(item);
        return item;
    };
}

// This computer's event log record by record, oldest first, until a call fails, gives
// no item, or marks the end (whose item still counts). A record that holds no item is
// skipped (the reader has moved past it), so one bad record does not cut the export.
std::function<ComPtr<IQVXDiagnosticLogItemEx>()> localItems()
{
    ComPtr<IQvxDiagnosticNativeLocalRead> reader;
    if (FAILED(CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_ALL, IQvxDiagnosticNativeLocalRead::kIid,
                                reader.putVoid())))
        return [] { return ComPtr<IQVXDiagnosticLogItemEx>(); };
    // Reading position kept between calls. It is held through a shared pointer so that copies of
    // the returned function go on from the same place instead of each starting again.
    struct Cursor {
        LONG bytesLeft = 0;
        LONG recordNumber = -1;
        bool ended = false;
    };
    return [reader, cursor = std::make_shared<Cursor>()]() {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        while (!cursor->ended) {
            ComPtr<IUnknown> unknown;
            // Tells a bad record from a stuck reader. If the number was 7 and a failing call moves
            // it to 8, the loop tries the next record; if it is still 7, reading ends, since
            // repeating the call could go on without end.
            const LONG before = cursor->recordNumber;
            const HRESULT hr = reader->ReadNextItem(&cursor->bytesLeft, unknown.put(), 1, 0, &cursor->recordNumber);
            if (FAILED(hr) && cursor->recordNumber != before)
                continue;
            cursor->ended = hr != S_OK;
            if (SUCCEEDED(hr) && unknown)
                unknown.as(item);
            // Without an item the source is finished, so later calls return null without asking
            // the reader again.
            if (!item)
                cursor->ended = true;
            break;
        }
        return item;
    };
}

}  // namespace

// Returns the result of asking the adaptor for its reading interface, so an adaptor that does not
// offer it fails here. The settings text is handed over before the multiplexor is asked and may be
// set even on failure.
HRESULT CQVXDiagnosticLogMgr::OpenAdaptorReader(BSTR bstrXMLSourceControl, ComPtr<IQVXDiagnosticAdaptorRead>& reader,
                                                std::u16string& adaptorSpecific)
{
    SourceControl source;
    HRESULT hr = parseSourceControl(view(bstrXMLSourceControl), CLSID_QvxNativeLog, source);
    if (FAILED(hr))
        return hr;
    adaptorSpecific = std::move(source.adaptorSpecific);
    AdaptorInfo info;
    ComPtr<IUnknown> adaptor;
    if (FAILED(hr = RequestAdaptorFromMux(source.adaptor, info, adaptor)))
        return hr;
    return adaptor.as(reader);
}

HRESULT CQVXDiagnosticLogMgr::ReadMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                           IEnumUnknown** ppUnkEnum)
{
    ComPtr<IQVXDiagnosticAdaptorRead> reader;
    std::u16string specific;
    if (HRESULT hr = OpenAdaptorReader(bstrXMLSourceControl, reader, specific); FAILED(hr))
        return hr;
    // The temporary Bstr lives until the end of this statement, which covers the whole call; the
    // adaptor gets a pointer valid for that long.
    return reader->ReadMessages(dwLCID, Bstr(specific).get(), bstrFilters, ppUnkEnum);
}

HRESULT CQVXDiagnosticLogMgr::ReadLocalMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                                IEnumUnknown** ppUnkEnum)
{
    ComPtr<IQVXDiagnosticAdaptorRead> reader;
    std::u16string specific;
    // The adaptor is opened before the local case is considered, so a malformed source control or
    // an unreachable multiplexor is reported as an error and not hidden behind S_FALSE.
    if (HRESULT hr = OpenAdaptorReader(bstrXMLSourceControl, reader, specific); FAILED(hr))
        return hr;
    // The caller reads this computer's log itself, record by record.
    if (SysStringLen(bstrFilters) == 0 && isLocalNativeSource(view(bstrXMLSourceControl), CLSID_QvxNativeLog))
        return S_FALSE;
    return reader->ReadMessages(dwLCID, Bstr(specific).get(), bstrFilters, ppUnkEnum);
}

HRESULT CQVXDiagnosticLogMgr::CreateMessageSubscription(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                                        LONG nBufferTime, LONG nMaxSize,
                                                        IConnectionPointContainer** pSubscription)
{
    ComPtr<IQVXDiagnosticAdaptorRead> reader;
    std::u16string specific;
    if (HRESULT hr = OpenAdaptorReader(bstrXMLSourceControl, reader, specific); FAILED(hr))
        return hr;
    return reader->CreateMessageSubscription(dwLCID, Bstr(specific).get(), bstrFilters, nBufferTime, nMaxSize,
                                             pSubscription);
}

// Exports in one of two ways: an unfiltered read of this computer's log goes through localItems,
// and everything else through the adaptor's enumerator. The adaptor is opened in both cases, so
// its errors stop the export before a file is written.
HRESULT CQVXDiagnosticLogMgr::PersistMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                                              QVXDiagnosticFileFormat FileFormat, BSTR bstrFile)
{
    if (FileFormat != QVXDiagnosticFileFormat_XML)
        return E_INVALIDARG;
    ComPtr<IQVXDiagnosticAdaptorRead> reader;
    std::u16string specific;
    HRESULT hr = OpenAdaptorReader(bstrXMLSourceControl, reader, specific);
    if (FAILED(hr))
        return hr;
    // Stays null for the local case, and that null is what selects localItems below. A filter
    // forces the adaptor, because localItems has no means of applying one. Settings "abc" reach
    // the adaptor as "Pabc".
    ComPtr<IEnumUnknown> items;
    if (SysStringLen(bstrFilters) != 0 || !isLocalNativeSource(view(bstrXMLSourceControl), CLSID_QvxNativeLog)) {
        // "P" tells the adaptor that the items are read for an export.
        if (FAILED(hr = reader->ReadMessages(dwLCID, Bstr(u"P" + specific).get(), bstrFilters, items.put())))
            return hr;
    }
    const std::string file = kv::text::utf16ToUtf8(view(bstrFile));
    auto failure = std::make_shared<HRESULT>(S_OK);
    // An empty file name is refused before any item is read. A file that cannot be written gives
    // E_FAIL, ahead of any error kept from the enumerator.
    if (file.empty() || !writeExportFile(file, items ? enumeratedItems(items, failure) : localItems()))
        return E_FAIL;
    // The file may have been written and still be incomplete: a failing Next ended the items
    // early, and its code is returned in place of the earlier success.
    return FAILED(*failure) ? *failure : hr;
}

}  // namespace kv::diagnostics

namespace kv::diagnostics {

// Both outputs are checked before the schemas are consulted, so a null pointer does not cause a
// lookup.
HRESULT CQVXDiagnosticLogMgr::GetReaderFieldGroupNames(ULONG dwLCID, VARIANT* varGroupNames, VARIANT* varGroupTypes)
{
    if (!varGroupNames || !varGroupTypes)
        return E_POINTER;
    const auto list = schemas_->groupNames(dwLCID);
    return list ? toVariantArrays(*list, varGroupNames, varGroupTypes) : S_OK;
}

HRESULT CQVXDiagnosticLogMgr::GetGroupDefinition(ULONG dwLCID, BSTR bstrGroupName, BSTR bstrGroupType,
                                                 BSTR* bstrGroupSchema)
{
    if (!bstrGroupSchema)
        return E_POINTER;
    const auto view = [](BSTR b) { return std::u16string_view(b ? b : u"", SysStringLen(b)); };
    // The text is copied into a new BSTR that the caller must free. The method returns S_OK
    // whatever the lookup gives, so an empty definition is not reported as an error.
    const std::u16string text = schemas_->groupDefinition(dwLCID, view(bstrGroupName), view(bstrGroupType));
    *bstrGroupSchema = kv::com::Bstr(text).detach();
    return S_OK;
}

}  // namespace kv::diagnostics
