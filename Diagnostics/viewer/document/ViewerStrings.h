// The viewer's texts by number: the built-in English table, and the language library of
// the user's language once the control library has found it.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>
#include <string>

namespace kv::diagnostics::viewer {

inline constexpr std::uint32_t kIdsLoading = 109;
inline constexpr std::uint32_t kIdsReaderFailed = 135;
inline constexpr std::uint32_t kIdsNoSource = 140;
inline constexpr std::uint32_t kIdsComputersUnreadable = 147;
inline constexpr std::uint32_t kIdsNoSuchFieldGroup = 139;
inline constexpr std::uint32_t kIdsNotAFieldName = 141;
inline constexpr std::uint32_t kIdsIndexOutOfRange = 150;

// The viewer's English texts: its built-in table and the English language library.
inline constexpr kv::text::StringEntry kViewerTexts[] = {
    {kIdsLoading, kv::text::kLcidEnglishUs, "Loading..."},
    {kIdsReaderFailed, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the 'Orbisyn Diagnostics Local Reader' service is not running "
     "or because a remote computer is offline."},
    {kIdsNoSource, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the data source is not running or because a remote computer is "
     "offline."},
    {kIdsComputersUnreadable, kv::text::kLcidEnglishUs, "Unable to read messages from the following computers:"},
    {kIdsNoSuchFieldGroup, kv::text::kLcidEnglishUs, "A field group named %s was not found in the collection"},
    {kIdsNotAFieldName, kv::text::kLcidEnglishUs, "%s is not a valid field name"},
    {kIdsIndexOutOfRange, kv::text::kLcidEnglishUs, "Index must be greater than zero and less than or equal to Count"},
};

kv::language::ResourceModule& viewerStrings();

inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
