/*
 * Turns a base field's index into its header text, empty from index 10 on.
 */
#include "Diagnostics/viewer/fields/BaseFields.h"

namespace kv::viewer {

std::u16string baseFieldHeader(std::size_t index)
{
    return index < kBaseFieldCount ? kv::diagnostics::viewer::viewerString(kBaseFields[index].headerTextId)
                                   : std::u16string();
}

}  // namespace kv::viewer
