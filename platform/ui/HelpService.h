// The help service: shows a help file at a context. The desktop's service opens the file
// with the desktop's viewer where one is installed (the context has no meaning there).
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/text/Utf.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

extern char** environ;

namespace kv::ui {

class HelpService {
public:
    virtual ~HelpService() = default;
    virtual void showHelp(const std::u16string& file, DWORD context) = 0;
};

class DesktopHelpService : public HelpService {
public:
    void showHelp(const std::u16string& file, DWORD) override
    {
        const std::string path = kv::text::utf16ToUtf8(file);
        char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
            return;  // no viewer installed
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    }
};

}  // namespace kv::ui
