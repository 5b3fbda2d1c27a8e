// What the control's pages reach outside themselves: failures are shown through the
// process's prompt service, changes audited through the log manager (tests record them).
#pragma once

#include "Diagnostics/config/ChangeLog.h"

#include <functional>
#include <string>

namespace kv::diagnostics::config {

// Null restores the audit through the log manager.
void setConfigAudit(std::function<void(const std::u16string&)> audit);

// Audits through the log manager (or the hook) and reports through the prompt service.
ChangeLog& pageChangeLog();

}  // namespace kv::diagnostics::config
