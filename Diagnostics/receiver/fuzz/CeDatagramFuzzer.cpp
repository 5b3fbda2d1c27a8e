// libFuzzer target: arbitrary bytes as a received CE datagram, handled as the receive
// thread does (every record loaded into one item with the CE mark), each loaded item then
// walked as the log walks it before sending.
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "Diagnostics/receiver/CEReceiver.h"
#include "Diagnostics/receiver/CeDatagram.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kv::diagnostics::CQVXDiagnosticLogItem;
    if (size > kv::diagnostics::kCeDatagramMaxSize)
        return 0;  // never handed on: longer datagrams are skipped
    auto item = kv::com::make<CQVXDiagnosticLogItem>();
    item->PutParam(kv::com::Bstr(u"ce_based_message").get(), kv::com::Variant(true));
    kv::diagnostics::LogCeRecords({data, size}, item.get(), [&] {
        kv::com::Bstr description;
        item->GetDescription(description.out());
        std::vector<std::uint8_t> saved;
        item->SaveBytes(saved);
    });
    return 0;
}
