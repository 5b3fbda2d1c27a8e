// What the control's pages reach outside themselves: failures are shown through the prompt
// service, changes audited through the log manager. Tests set both.
#pragma once

#include "Diagnostics/config/ChangeLog.h"
#include "platform/ui/PromptService.h"

#include <functional>
#include <memory>
#include <string>

namespace kv::diagnostics::config {

// Null restores the GUI process's prompt service.
void setConfigPrompts(std::shared_ptr<kv::ui::PromptService> prompts);
// Null restores the audit through the log manager.
void setConfigAudit(std::function<void(const std::u16string&)> audit);

// Audits through the log manager (or the hook) and reports through the prompt service.
ChangeLog& pageChangeLog();

}  // namespace kv::diagnostics::config
