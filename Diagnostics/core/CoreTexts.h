// The log core's English texts: its built-in table and the English language library
// QVXDiagnosticsEn.DLL (which the multiplexor also reads for 102 and 103).
#pragma once

#include "platform/text/StringTable.h"

namespace kv::diagnostics {

// %1 the provider, %2 the resource id.
inline constexpr std::uint32_t kIdsNoProviderResources = 101;

inline constexpr kv::text::StringEntry kCoreTexts[] = {
    {kIdsNoProviderResources, kv::text::kLcidEnglishUs,
     "Orbisyn Diagnostics failed to load the message for %1!s!.  The provider's resource file could not be "
     "found.  The resource id was %2!d!."},
    {102, kv::text::kLcidEnglishUs,
     "The diagnostics multiplexer's queue overflowed; the newest messages were discarded."},
    {103, kv::text::kLcidEnglishUs,
     "The diagnostics adaptor %s could not be created or started; it receives no messages."},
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

}  // namespace kv::diagnostics
