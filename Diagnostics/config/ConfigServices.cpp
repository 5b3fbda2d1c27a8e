/*
 * Provides the process-wide ChangeLog of the pages: audits go to a hook if one is set, else to the
 * log manager, and reports go to the prompt service.
 */
#include "Diagnostics/config/ConfigServices.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/AuditLog.h"
#include "Diagnostics/config/ConfigStrings.h"
#include "platform/ui/ProcessPrompts.h"

#include <mutex>

namespace kv::diagnostics::config {

namespace {

// MB_OK | MB_ICONEXCLAMATION
constexpr UINT kReportStyle = 0x30;

std::mutex hooksMutex;
std::function<void(const std::u16string&)> auditHook;

class PageChangeLog : public ChangeLog {
public:
    void audit(const std::u16string& text) override
    {
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // setConfigAudit() without a deadlock.
        std::function<void(const std::u16string&)> hook;
        {
            std::lock_guard lock(hooksMutex);
            hook = auditHook;
        }
        if (hook)
            hook(text);
        else
            kv::diagnostics::logConfigurationAudit(text);
    }

    void report(const std::u16string& text) override
    {
        // Without a prompt service the report is dropped.
        if (const auto prompts = kv::ui::processPromptService())
            prompts->show({text, configStrings().loadUtf16(kIdsCaption), kReportStyle, 0, 0, {}});
    }
};

}  // namespace

void setConfigAudit(std::function<void(const std::u16string&)> audit)
{
    std::lock_guard lock(hooksMutex);
    auditHook = std::move(audit);
}

ChangeLog& pageChangeLog()
{
    static PageChangeLog log;
    return log;
}

}  // namespace kv::diagnostics::config
