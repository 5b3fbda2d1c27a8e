/*
 * Opens help files in a separate viewer process and holds the one help service of the process. The
 * desktop service is created on the first request, and again on the next request after a null one
 * is set. A mutex guards the pointer, and callers share ownership, so a service replaced meanwhile
 * lives until they let go.
 */
#include "platform/ui/HelpService.h"

#include "platform/text/Utf.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace kv::ui {

namespace {

std::mutex serviceMutex;
std::shared_ptr<HelpService> installed;

}  // namespace

void DesktopHelpService::showHelp(const std::u16string& file, DWORD)
{
    const std::string path = kv::text::utf16ToUtf8(file);
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return;  // no viewer installed
    // The viewer may stay open for long; a waiting thread reaps it without holding anyone.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

std::shared_ptr<HelpService> helpService()
{
    std::lock_guard lock(serviceMutex);
    if (!installed)
        installed = std::make_shared<DesktopHelpService>();
    return installed;
}

void setHelpService(std::shared_ptr<HelpService> service)
{
    std::lock_guard lock(serviceMutex);
    installed = std::move(service);
}

}  // namespace kv::ui
