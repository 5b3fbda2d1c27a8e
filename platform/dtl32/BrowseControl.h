/* The communication server's network browse control, as its hosts bind it at run time
 * from DTL32Browse.so (the control belongs to the server, not to its hosts): a widget
 * that lists the library's drivers and the devices answering on them, an event sink
 * called with event 1 when a device is selected, and the selected device's path text. */
#ifndef KV_PLATFORM_DTL32_BROWSECONTROL_H
#define KV_PLATFORM_DTL32_BROWSECONTROL_H

#include <stdint.h>

#ifdef __cplusplus
class QWidget;
extern "C" {
#else
typedef struct QWidget QWidget;
#endif

enum { DTL_BROWSE_EVENT_SELECTED = 1 };

typedef void (*DTL_BROWSE_SINK)(uintptr_t context, int32_t event);

/* A new control, owned by `parent`. */
typedef QWidget* DTL_CreateBrowseControl_fn(QWidget* parent, DTL_BROWSE_SINK sink, uintptr_t context);
/* The selected device's path text, cut to `size` - 1 bytes; empty (result 0) without a
 * selected device, else the full length of the text. */
typedef uint32_t DTL_BrowseSelectedPath_fn(QWidget* control, char* text, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
