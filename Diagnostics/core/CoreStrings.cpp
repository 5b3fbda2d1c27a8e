#include "Diagnostics/core/CoreStrings.h"

namespace kv::diagnostics {

namespace {

constexpr kv::text::StringEntry kEntries[] = {
    {kIdsNoProviderResources, kv::text::kLcidEnglishUs,
     "Orbisyn Diagnostics failed to load the message for %1!s!.  The provider's resource file could not be "
     "found.  The resource id was %2!d!."},
    {110, kv::text::kLcidEnglishUs, "Routing of %1!s! messages to the adaptor %2!s! changed."},
    {111, kv::text::kLcidEnglishUs, " %1!s!: %2!s! -> %3!s!."},
    {112, kv::text::kLcidEnglishUs, " The change failed (error 0x%1!08X!) and is not in effect."},
    {120, kv::text::kLcidEnglishUs, "Operator"},
    {121, kv::text::kLcidEnglishUs, "Engineer"},
    {122, kv::text::kLcidEnglishUs, "Developer"},
    {123, kv::text::kLcidEnglishUs, "Zentrac"},
    {124, kv::text::kLcidEnglishUs, "Error"},
    {125, kv::text::kLcidEnglishUs, "Warning"},
    {126, kv::text::kLcidEnglishUs, "Audit"},
    {127, kv::text::kLcidEnglishUs, "Info"},
};

}  // namespace

const kv::text::StringTable& coreStrings()
{
    static const kv::text::StringTable table(kEntries);
    return table;
}

}  // namespace kv::diagnostics
