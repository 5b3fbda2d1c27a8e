// CQVXDiagnosticLogMgr: the log manager (coclass QVXDiagnosticLogMgr), every client's
// entry point. Each instance owns one connection to the multiplexor, opened on first
// use; when nothing answers, it starts the service host that runs the multiplexor.
// Stored messages are read and exported through the adaptor that a source control names.
// MsgListener forwards the connection's callbacks to it for as long as it lives.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/core/DiagnosticMessage.h"
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/transport/Channel.h"

#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace kv::diagnostics {

class CQVXDiagnosticLogMgr;
class DisplaySchemas;

inline constexpr std::string_view kServiceHostName = "Wardhost";
inline constexpr std::string_view kConnectLockName = "CQVXDiagnosticLogMgr::GetConnectionToMux";
inline constexpr std::chrono::milliseconds kMuxTimeout{10000};

class MsgListener : public kv::transport::ChannelListener {
public:
    explicit MsgListener(CQVXDiagnosticLogMgr* manager) : manager_(manager) {}
    // Waits for a callback in progress; later callbacks find no manager.
    void detach();

    void onMessage(const std::shared_ptr<kv::transport::Channel>& channel,
                   const kv::transport::Message& message) override;
    void onChannelClosed(const std::shared_ptr<kv::transport::Channel>& channel) override;

private:
    std::mutex mutex_;
    CQVXDiagnosticLogMgr* manager_;
};

class CQVXDiagnosticLogMgr
    : public kv::com::ComObject<CQVXDiagnosticLogMgr, kv::com::Entry<IQVXDiagnosticLogMgrEx>,
                                kv::com::Entry<IQVXDiagnosticLogMgr, IQVXDiagnosticLogMgrEx>,
                                kv::com::Entry<IQVXDiagnosticLogDisplay>>,
      public kv::com::DispatchImpl<CQVXDiagnosticLogMgr, IQVXDiagnosticLogMgrEx>,
      public IQVXDiagnosticLogDisplay {
public:
    CQVXDiagnosticLogMgr();
    ~CQVXDiagnosticLogMgr();

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT CreateQVXDiagnosticLog(BSTR bstrContext, BSTR szProvider, IQVXDiagnosticLog** ppLog) override;
    HRESULT ReleaseLogs() override;
    HRESULT ReadMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                         IEnumUnknown** ppUnkEnum) override;
    HRESULT PersistMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                            QVXDiagnosticFileFormat FileFormat, BSTR bstrFile) override;
    HRESULT CreateMessageSubscription(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters, LONG nBufferTime,
                                      LONG nMaxSize, IConnectionPointContainer** pSubscription) override;
    // S_FALSE without an enumerator: the caller reads this computer's event log itself.
    HRESULT ReadLocalMessages(ULONG dwLCID, BSTR bstrXMLSourceControl, BSTR bstrFilters,
                              IEnumUnknown** ppUnkEnum) override;
    HRESULT GetAdaptorInfo(BSTR bstrMachine, IEnumVARIANT** ppUnkEnum) override;

    // IQVXDiagnosticLogDisplay: the schema files are read once, on first use. Without any
    // schema text the group names leave both VARIANTs as they are.
    HRESULT GetReaderFieldGroupNames(ULONG dwLCID, VARIANT* varGroupNames, VARIANT* varGroupTypes) override;
    HRESULT GetGroupDefinition(ULONG dwLCID, BSTR bstrGroupName, BSTR bstrGroupType, BSTR* bstrGroupSchema) override;

    HRESULT GetConnectionToMux(std::shared_ptr<kv::transport::Channel>& channel);
    // Sends a copy made by a log; a synchronous send gives the key of its pending entry.
    HRESULT SendItemToMux(CQVXDiagnosticLogItem* item, bool synchronous, std::int32_t* transid);
    // Sends a one-way item as its stream.
    HRESULT SendBytesToMux(std::vector<std::uint8_t>&& bytes, bool ceMark);
    // Removes a pending synchronous send (when its wait ends).
    void RemovePending(std::int32_t transid);
    HRESULT RequestAdaptorFromMux(const CLSID& clsid, AdaptorInfo& info, kv::com::ComPtr<IUnknown>& adaptor);
    std::int32_t NextTransactionId(kv::transport::Message& message);
    // The reading interface of the adaptor that a source control names, through the
    // multiplexor, and the settings text to hand it.
    HRESULT OpenAdaptorReader(BSTR bstrXMLSourceControl, kv::com::ComPtr<IQVXDiagnosticAdaptorRead>& reader,
                              std::u16string& adaptorSpecific);

    HRESULT OnMessage(const std::shared_ptr<kv::transport::Channel>& channel, const kv::transport::Message& message);
    HRESULT OnChannelClosed(const std::shared_ptr<kv::transport::Channel>& channel);

private:
    HRESULT connectLocked(std::shared_ptr<kv::transport::Channel>& channel);

    std::mutex mutex_;
    std::shared_ptr<MsgListener> listener_;
    std::shared_ptr<kv::transport::Channel> channel_;
    std::int32_t transactionCounter_ = 0;
    std::map<std::int32_t, kv::com::ComPtr<CQVXDiagnosticLogItem>> pending_;
    std::unique_ptr<DisplaySchemas> schemas_;
};

// Whether this process is the service host, which must never try to start itself.
bool IsServiceHostProcess();

// Takes the multiplexor's answer to a synchronous send (`transid`) into its item and wakes
// the item's waiter, whatever happens. An answer that cannot be taken fails the send and
// leaves a trace line on the standard error.
void TakeSyncAnswer(CQVXDiagnosticLogItem& item, std::int32_t transid, HRESULT result,
                    std::span<const std::uint8_t> body);

}  // namespace kv::diagnostics
