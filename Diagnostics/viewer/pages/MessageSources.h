// The message sources that the General page offers: the readable adaptors the log manager
// knows, and the reader settings dialog and description of an adaptor class.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer {

struct SourceServices {
    std::function<HRESULT(IQVXDiagnosticLogMgrEx**)> createLogManager;
    // The adaptor class `clsid` (curly-brace text) asked for its reader settings interface.
    std::function<HRESULT(std::u16string_view clsid, IQVXDiagnosticsAdaptorReadConfig**)> createReadConfig;

    // The log manager and the adaptor classes as registered, in or out of process.
    static SourceServices registered();
};

struct SourceEntry {
    std::u16string name;
    std::u16string clsid;
};

// The readable adaptors in the log manager's order; none without a log manager. Items
// that are not adaptors are passed over.
std::vector<SourceEntry> readableSources(const SourceServices& services);

// The description of `specific` for the class `clsid`; nothing when the class has no
// reader settings or does not describe them.
std::optional<std::u16string> describeSource(const SourceServices& services, std::u16string_view clsid,
                                             std::u16string_view specific);

// Runs the class's reader settings dialog on `specific`: the new settings when the user
// confirmed, nothing otherwise.
std::optional<std::u16string> configureSource(const SourceServices& services, std::u16string_view clsid,
                                              std::u16string_view specific);

}  // namespace kv::diagnostics::viewer
