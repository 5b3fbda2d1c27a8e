/*
 * Builds the viewer's one text module from kViewerTexts at first use.
 */
#include "Diagnostics/viewer/document/ViewerStrings.h"

namespace kv::diagnostics::viewer {

kv::language::ResourceModule& viewerStrings()
{
    static kv::language::ResourceModule module(kViewerTexts);
    return module;
}

}  // namespace kv::diagnostics::viewer
