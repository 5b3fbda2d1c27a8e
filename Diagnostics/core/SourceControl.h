// The source control of a read (the XML text that names the adaptor and its reader
// settings), the reader interface of adaptors' enumerators, and the XML export of items.
#pragma once

#include "Diagnostics/core/QVXDiagnostics.h"
#include "platform/com/Enumerators.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Implemented by the adaptors' enumerators of stored items; not dual.
struct IQVXDiagnosticReader : IEnumUnknown {
    KV_INTERFACE_IID("C4E81A3B-5D27-4F96-8B0C-2A6E9D13F745");
    virtual HRESULT SetPosition(QVXDiagnosticPosition eRelativePosition, LONG nOffset) = 0;
    virtual HRESULT SetDirection(QVXDiagnosticDirection eDirection) = 0;

protected:
    ~IQVXDiagnosticReader() = default;
};

namespace kv::diagnostics {

struct SourceControl {
    CLSID adaptor{};
    std::u16string adaptorSpecific;  // the whole AdaptorSpecific element, tags included
};

// The adaptor and its settings text. An empty text or one without AdaptorCLSID names the
// event-log adaptor `nativeAdaptor`; a text that is no XML gives E_FAIL (no adaptor), an
// unparsable class id CO_E_CLASSSTRING.
HRESULT parseSourceControl(std::u16string_view text, const CLSID& nativeAdaptor, SourceControl& out);

// Whether the text names the event-log adaptor on this computer only.
bool isLocalNativeSource(std::u16string_view text, const CLSID& nativeAdaptor);

// "&quot;", "&amp;", "&lt;", "&gt;" in place of those four characters.
std::u16string escapeXmlAttribute(std::u16string_view text);

// Writes the export file (UTF-16LE with BOM) of the items that `next` gives until it
// gives none. False when the file cannot be written.
bool writeExportFile(const std::filesystem::path& file,
                     const std::function<kv::com::ComPtr<IQVXDiagnosticLogItemEx>()>& next);

}  // namespace kv::diagnostics
