// Help: a help file shown at a context. The process has one help service, the desktop's
// viewer unless another is set (tests set one that records what would be shown).
#pragma once

#include "platform/com/ComTypes.h"

#include <memory>
#include <string>

namespace kv::ui {

class HelpService {
public:
    virtual ~HelpService() = default;
    // `context`: the help context in the file (0: its contents).
    virtual void showHelp(const std::u16string& file, DWORD context) = 0;
};

// Opens the file with the desktop's viewer (xdg-open) where both exist; the viewer has no
// notion of a context, so the file opens at its start.
class DesktopHelpService final : public HelpService {
public:
    void showHelp(const std::u16string& file, DWORD context) override;
};

// The process's help service; a null service restores the desktop's.
std::shared_ptr<HelpService> helpService();
void setHelpService(std::shared_ptr<HelpService> service);

}  // namespace kv::ui
