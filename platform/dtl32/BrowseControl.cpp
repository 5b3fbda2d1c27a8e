/*
 * C entry points around BrowseWidget: one creates the widget and forwards its selection signal to
 * a plain callback, the other copies out the selected path.
 */
#include "platform/dtl32/BrowseControl.h"

#include "platform/dtl32/BrowseWidget.h"

#include <algorithm>
#include <cstring>

#define DTL_BROWSE_EXPORT extern "C" __attribute__((visibility("default")))

DTL_BROWSE_EXPORT QWidget* DTL_CreateBrowseControl(QWidget* parent, DTL_BROWSE_SINK sink, uintptr_t context)
{
    auto* control = new kv::dtl32::BrowseWidget(parent);
    if (sink)
        QObject::connect(control, &kv::dtl32::BrowseWidget::deviceSelected, control,
                         [sink, context] { sink(context, DTL_BROWSE_EVENT_SELECTED); });
    return control;
}

DTL_BROWSE_EXPORT uint32_t DTL_BrowseSelectedPath(QWidget* control, char* text, uint32_t size)
{
    auto* browse = qobject_cast<kv::dtl32::BrowseWidget*>(control);
    const std::string path = browse ? browse->selectedPath().toStdString() : std::string();
    if (text && size > 0) {
        // One byte is kept for the terminator: a 10-byte path with size 4 copies 3 bytes and still
        // returns 10, which tells the caller it was cut.
        const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
        std::memcpy(text, path.data(), n);
        text[n] = '\0';
    }
    return static_cast<uint32_t>(path.size());
}
