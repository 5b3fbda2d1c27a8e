// ControlView: the update control's picture. It holds what the control shows (the percent
// and the progress text), owns the control's widget, keeps the widget's size and the saved
// extent in step, and draws the bar, the edge and the text (at design time 66 percent and
// the container's display name).
#pragma once

#include "update_control/PersistedProperties.h"

#include "platform/com/Variant.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <mutex>
#include <string>

namespace kv::control {

class ControlView {
public:
    // An ambient property of the container: true with its value when the container has it.
    using Ambient = std::function<bool(DISPID id, kv::com::Variant& value)>;

    // `properties` outlives the view.
    ControlView(PersistedProperties& properties, Ambient ambient);
    // Deletes a widget that is still alive.
    ~ControlView();
    ControlView(const ControlView&) = delete;
    ControlView& operator=(const ControlView&) = delete;

    // The widget takes the extent as its size, and its later sizes become the extent.
    QWidget* CreateWidget(QWidget* parent);
    // Repaints the widget later, on its own thread; callable from any thread.
    void update() const;
    // The widget takes the extent's size again (after the properties were loaded).
    void applyExtent();
    // Takes the widget's size as the extent. Saving and IsDirty take it as well: a hidden
    // widget hears of a resize only when shown.
    void syncExtent();
    // Draws the control into `bounds` of `target`.
    void OnDraw(QPainter& target, const QRect& bounds);

    // The progress display; written by the host's thread, read while painting.
    void setProgress(LONG percent, std::u16string text);
    LONG percent() const;
    std::u16string progressText() const;

private:
    QSize extentInPixels() const;
    // The widget's size as an extent; the stored one while the widget has that size, so
    // that a loaded extent stays exact.
    ControlExtent widgetExtent() const;

    PersistedProperties& properties_;
    const Ambient ambient_;
    QPointer<QWidget> widget_;

    mutable std::mutex mutex_;  // the progress display, read by the host while a run writes it
    LONG percent_ = 0;
    std::u16string progressText_;
};

}  // namespace kv::control
