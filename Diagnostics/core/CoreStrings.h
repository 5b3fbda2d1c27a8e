// The log core's texts by number: from its language library once the component library
// has loaded one (QVXDiagnosticsModule.cpp), else its built-in English texts.
#pragma once

#include "Diagnostics/core/CoreTexts.h"
#include "common/language/LanguageResource.h"

namespace kv::diagnostics {

kv::language::ResourceModule& coreStrings();

}  // namespace kv::diagnostics
