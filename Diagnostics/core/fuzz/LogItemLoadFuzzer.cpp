// libFuzzer target: loads arbitrary bytes as a log item stream through IPersistStream,
// then walks what loaded the way a receiver would (description, children, save).
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/com/Stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kv::diagnostics::CQVXDiagnosticLogItem;
    auto item = kv::com::make<CQVXDiagnosticLogItem>();
    kv::com::ComPtr<IStream> stream;
    if (FAILED(kv::com::createMemoryStream(std::vector<std::uint8_t>(data, data + size), stream.put())))
        return 0;
    if (FAILED(item->Load(stream.get())))
        return 0;
    kv::com::Bstr description;
    item->GetDescription(description.out());
    item->FormatMessageText();
    kv::com::ComPtr<IUnknown> child;
    item->GetChild(child.put());
    std::vector<std::uint8_t> saved;
    item->SaveBytes(saved);
    return 0;
}
