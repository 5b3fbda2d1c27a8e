// The prompt service of GUI processes: a QMessageBox on the calling thread, which must be
// the GUI thread. Help shows the box's help and keeps the box open.
#pragma once

#include "platform/ui/PromptService.h"

namespace kv::ui {

class QtPromptService : public PromptService {
public:
    int show(const MessageBoxRequest& request) override;
};

}  // namespace kv::ui
