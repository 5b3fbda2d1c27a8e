/*
 * Keeps the log core's one text module, built on first use.
 */
#include "Diagnostics/core/CoreStrings.h"

namespace kv::diagnostics {

kv::language::ResourceModule& coreStrings()
{
    static kv::language::ResourceModule module(kCoreTexts);
    return module;
}

}  // namespace kv::diagnostics
