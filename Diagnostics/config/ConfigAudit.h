// Audit items of the configuration: severity Audit, audiences Zentrac and Op, through a
// log of the log manager with the provider "Orbisyn Diagnostics", logged without waiting.
#pragma once

#include <string>

namespace kv::diagnostics::config {

void auditConfigChange(const std::u16string& text);

}  // namespace kv::diagnostics::config
