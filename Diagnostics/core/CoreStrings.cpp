#include "Diagnostics/core/CoreStrings.h"

namespace kv::diagnostics {

namespace {

constexpr kv::text::StringEntry kEntries[] = {
    {kIdsNoProviderResources, kv::text::kLcidEnglishUs,
     "Orbisyn Diagnostics failed to load the message for %1!s!.  The provider's resource file could not be "
     "found.  The resource id was %2!d!."},
};

}  // namespace

const kv::text::StringTable& coreStrings()
{
    static const kv::text::StringTable table(kEntries);
    return table;
}

}  // namespace kv::diagnostics
