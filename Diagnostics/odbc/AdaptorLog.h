// The adaptor's own messages to the diagnostics log (provider "Orbisyn Diagnostics ODBC",
// information, operator): through the log manager of the log core, or through a sink that
// a test installs. Never given a text that holds a password.
#pragma once

#include <functional>
#include <string_view>

namespace kv::odbc {

// The provider of the adaptor's own messages.
inline constexpr std::u16string_view kAdaptorProvider = u"Orbisyn Diagnostics ODBC";

using DiagnosticsSink = std::function<void(std::u16string_view)>;

// Replaces the log manager with `sink` for the process; an empty sink restores it.
void SetDiagnosticsSink(DiagnosticsSink sink);
// Results are ignored: without a log manager nothing is logged and the caller goes on.
void LogToDiagnostics(std::u16string_view text);

}  // namespace kv::odbc
