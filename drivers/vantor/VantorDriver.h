// What the test programs (which compile the entry points in) and the library share: the
// prompt service for the driver's own boxes.
#pragma once

#include "platform/ui/PromptService.h"

#include <memory>

namespace kv::vantor {

// The service that shows the driver's own boxes; null goes back to the GUI program's.
void setPromptService(std::shared_ptr<ui::PromptService> service);

}  // namespace kv::vantor
