#include "Diagnostics/viewer/document/ViewerStrings.h"

namespace kv::diagnostics::viewer {

namespace {

using kv::text::kLcidEnglishUs;

constexpr kv::text::StringEntry kEntries[] = {
    {kIdsReaderFailed, kLcidEnglishUs,
     "Unable to read from one or more logs because the 'Orbisyn Diagnostics Local Reader' service is not running "
     "or because a remote computer is offline."},
    {kIdsNoSource, kLcidEnglishUs,
     "Unable to read from one or more logs because the data source is not running or because a remote computer is "
     "offline."},
    {kIdsComputersUnreadable, kLcidEnglishUs, "Unable to read messages from the following computers:"},
};

}  // namespace

const kv::text::StringTable& viewerStrings()
{
    static const kv::text::StringTable table(kEntries);
    return table;
}

}  // namespace kv::diagnostics::viewer
