/*
 * Creates the control's one text table on first use, from the built-in kConfigTexts.
 */
#include "Diagnostics/config/ConfigStrings.h"

namespace kv::diagnostics::config {

kv::language::ResourceModule& configStrings()
{
    static kv::language::ResourceModule module(kConfigTexts);
    return module;
}

}  // namespace kv::diagnostics::config
