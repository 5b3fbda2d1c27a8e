/*
 * Lets a tool read one adaptor's capabilities and change which severities it receives for each
 * audience. The descriptor answers reads from its own copy of the adaptor info under a mutex. A
 * change is checked against that copy, sent to the multiplexor and then logged as an audit item
 * with its outcome. The enumerator hands out such descriptors from its current position and takes
 * no lock, so one thread at a time may use it.
 */
#include "Diagnostics/core/QVXDiagnosticAdaptor.h"

#include "Diagnostics/core/CoreStrings.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "platform/com/Guid.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics {

using kv::com::ComPtr;

namespace {

// 0..3 for audiences 1, 2, 4, 8; -1 for any other value.
int audienceIndex(LONG audience)
{
    switch (audience) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
    }
}

// Failures end silently, so a lost audit item does not alter what SetMsgCategoryEnableFlags
// returns.
void logAuditText(const std::u16string& text)
{
    ComPtr<CQVXDiagnosticLogMgr> manager = kv::com::make<CQVXDiagnosticLogMgr>();
    ComPtr<IQVXDiagnosticLog> log;
    kv::com::Bstr provider(u"Orbisyn Diagnostics");
    if (FAILED(manager->CreateQVXDiagnosticLog(nullptr, provider.get(), log.put())))
        return;
    ComPtr<IQVXDiagnosticLogEx> logEx;
    if (FAILED(log.as(logEx)))
        return;
    ComPtr<IQVXDiagnosticLogItemEx> item;
    kv::com::Variant message{std::u16string_view(text)};
    // Audience 9 is 1 | 8, so the item is meant for two audiences. It is logged one-way, and
    // nothing here waits for an answer.
    if (SUCCEEDED(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Audit, static_cast<QVXDiagAudience>(9), 0,
                                     message, nullptr, nullptr, nullptr, item.put())))
        logEx->LogThisItemEx(item.get(), VARIANT_FALSE, 0);
}

}  // namespace

// Builds a heading from string 110 and one line from string 111 for each of the bits 1, 2, 4 and 8
// that differs. With old 1 and new 3, bit 1 is equal and skipped, and bit 2 is reported as
// Disabled, then Enabled. Audience 8 has index 3 and so takes name 120.
std::u16string RoutingChangeAuditText(std::uint32_t audience, std::u16string_view adaptorName,
                                      std::uint32_t oldSeverities, std::uint32_t newSeverities)
{
    const auto& strings = coreStrings();
    static constexpr std::uint32_t kAudienceName[] = {123, 122, 121, 120};
    static constexpr std::pair<std::uint32_t, std::uint32_t> kSeverityName[] = {{1, 124}, {2, 125}, {4, 127}, {8, 126}};
    const int index = audienceIndex(static_cast<LONG>(audience));
    if (index < 0 || oldSeverities == newSeverities)
        return {};
    std::u16string text = kv::text::formatMessage(strings.loadUtf16(110),
                                                  {strings.loadUtf16(kAudienceName[index]), adaptorName});
    for (const auto& [bit, name] : kSeverityName) {
        if ((oldSeverities & bit) == (newSeverities & bit))
            continue;
        text += kv::text::formatMessage(strings.loadUtf16(111),
                                        {strings.loadUtf16(name), (oldSeverities & bit) ? u"Enabled" : u"Disabled",
                                         (newSeverities & bit) ? u"Enabled" : u"Disabled"});
    }
    return text;
}

CQVXDiagnosticAdaptor::CQVXDiagnosticAdaptor(std::shared_ptr<kv::transport::Channel> channel, const CLSID& clsid,
                                             const AdaptorInfo& info, ComPtr<IUnknown> adaptor)
    : channel_(std::move(channel)), clsid_(clsid), info_(info), adaptor_(std::move(adaptor))
{
}

const kv::com::DispatchTable& CQVXDiagnosticAdaptor::dispatchTable()
{
    static const kv::com::DispatchTable table{
        method<&CQVXDiagnosticAdaptor::GetAdaptorInterface>(1, u"GetAdaptorInterface"),
        method<&CQVXDiagnosticAdaptor::GetMsgCategoryEnableFlags>(3, u"GetMsgCategoryEnableFlags"),
        method<&CQVXDiagnosticAdaptor::SetMsgCategoryEnableFlags>(4, u"SetMsgCategoryEnableFlags"),
    };
    return table;
}

HRESULT CQVXDiagnosticAdaptor::GetAdaptorInterface(IUnknown** ppUnk)
{
    if (!ppUnk)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *ppUnk = adaptor_.get();
    if (*ppUnk)
        (*ppUnk)->AddRef();
    return S_OK;
}

// Both strings are new BSTRs that the caller frees. Reading counts as supported when the adaptor
// object answers for IQVXDiagnosticAdaptorRead; without an object it is VARIANT_FALSE.
HRESULT CQVXDiagnosticAdaptor::GetAdaptorSpecifics(QVXDiagAudience* peAudience, QVXDiagSeverity* peSeverity,
                                                   BSTR* pclsid, BSTR* pbstrName, VARIANT_BOOL* bSupportReading)
{
    if (!peAudience || !peSeverity || !pclsid || !pbstrName || !bSupportReading)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *peAudience = static_cast<QVXDiagAudience>(info_.supportedAudiences);
    *peSeverity = static_cast<QVXDiagSeverity>(info_.supportedSeverities);
    *pclsid = SysAllocString(kv::text::utf8ToUtf16(kv::com::toRegistryForm(clsid_)).c_str());
    *pbstrName = SysAllocString(info_.name.c_str());
    ComPtr<IQVXDiagnosticAdaptorRead> read;
    *bSupportReading = adaptor_ && SUCCEEDED(adaptor_.as(read)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Takes exactly one audience: a combination such as 3 has no index and is refused.
HRESULT CQVXDiagnosticAdaptor::GetMsgCategoryEnableFlags(QVXDiagAudience eAudience, QVXDiagSeverity* peSeverity)
{
    const int index = audienceIndex(eAudience);
    if (index < 0 || !peSeverity)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *peSeverity = static_cast<QVXDiagSeverity>(info_.routed[index]);
    return S_OK;
}

HRESULT CQVXDiagnosticAdaptor::SetMsgCategoryEnableFlags(QVXDiagAudience eAudience, QVXDiagSeverity eSeverity)
{
    const int index = audienceIndex(eAudience);
    const auto severity = static_cast<std::uint32_t>(eSeverity);
    std::unique_lock lock(mutex_);
    // Severity 0 is accepted even for an audience the adaptor does not support, as it only
    // switches routing off. Each bit set must be a supported one: with supported 7, severity 8
    // leaves 8 & ~7 = 8 and is refused. The masks are bytes, hence the 0xFF limit.
    if (index < 0 || (severity != 0 && !(info_.supportedAudiences & static_cast<std::uint32_t>(eAudience))) ||
        (severity & ~info_.supportedSeverities) != 0 || severity > 0xFF)
        return E_INVALIDARG;
    const std::uint32_t old = info_.routed[index];
    if (severity == old)
        return S_OK;
    if (!channel_)
        return E_FAIL;
    // The change starts from all the current masks, so the other audiences keep their values and
    // only the entry at index is replaced.
    RoutingChange change{clsid_, info_.routed};
    change.masks[index] = static_cast<std::uint8_t>(severity);
    kv::transport::Message message;
    setIntProperty(message, kMsgTypeProperty, static_cast<std::int32_t>(MsgType::RoutingChange));
    message.body() = change.encode();
    info_.routed[index] = static_cast<std::uint8_t>(severity);
    // Built while the lock is held, since it reads info_.name. The request then runs without the
    // lock, so a slow multiplexor does not block other calls on this descriptor.
    const std::u16string text = RoutingChangeAuditText(static_cast<std::uint32_t>(eAudience), info_.name, old, severity);
    auto channel = channel_;
    lock.unlock();

    // Sent as a request, so that the audit item says whether the multiplexor made the change.
    kv::transport::Message reply;
    HRESULT hr = channel->request(message, reply, kMuxTimeout);
    // The request can succeed while the change is refused, so the reply's own result decides; a
    // reply without one counts as E_FAIL.
    if (SUCCEEDED(hr))
        hr = intProperty(reply, kHResultProperty).value_or(E_FAIL);
    logAuditText(SUCCEEDED(hr) ? text : text + kv::text::formatMessage(coreStrings().loadUtf16(112), {static_cast<std::uint32_t>(hr)}));
    return hr;
}

// With three adaptors, position 2 and celt 2, one is returned with S_FALSE. Each VARIANT filled
// carries a reference that the caller must clear, and the slots are overwritten without being
// cleared first.
HRESULT CQVXDiagnosticAdaptors::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched)
{
    if (!rgVar || !pCeltFetched)
        return E_INVALIDARG;
    *pCeltFetched = 0;
    if (celt == 0)
        return S_OK;
    while (*pCeltFetched < celt && position_ < adaptors_.size()) {
        VARIANT& v = rgVar[*pCeltFetched];
        v.vt = VT_UNKNOWN;
        v.punkVal = static_cast<IQVXDiagnosticAdaptor*>(adaptors_[position_].get());
        v.punkVal->AddRef();
        ++position_, ++*pCeltFetched;
    }
    return *pCeltFetched == celt ? S_OK : S_FALSE;
}

HRESULT CQVXDiagnosticAdaptors::Skip(ULONG celt)
{
    // Widened to 64 bits so that a large celt cannot wrap round. Landing exactly on the size is
    // allowed; with three adaptors, position 2 and celt 2 give 4, so the enumerator rewinds to the
    // start and returns S_FALSE.
    const std::uint64_t next = static_cast<std::uint64_t>(position_) + celt;
    if (next > adaptors_.size()) {
        position_ = 0;
        return S_FALSE;
    }
    position_ = static_cast<std::uint32_t>(next);
    return S_OK;
}

HRESULT CQVXDiagnosticAdaptors::Reset()
{
    position_ = 0;
    return S_OK;
}

HRESULT CQVXDiagnosticAdaptors::Clone(IEnumVARIANT**)
{
    return E_NOTIMPL;
}

}  // namespace kv::diagnostics
