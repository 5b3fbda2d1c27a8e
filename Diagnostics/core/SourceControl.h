// The source control of a read (the XML text that names the adaptor and its reader
// settings) and the XML export of items.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "platform/com/Enumerators.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv::diagnostics {

struct SourceControl {
    CLSID adaptor{};
    std::u16string adaptorSpecific;  // the whole AdaptorSpecific element, tags included
};

// The adaptor and its settings text. An empty text or one without AdaptorCLSID names the
// event-log adaptor `nativeAdaptor`; a text that is no XML names the null class id, an
// unparsable class id gives CO_E_CLASSSTRING.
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
