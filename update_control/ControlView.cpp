/*
 * Paints a progress control for a container and keeps its widget's size and the stored extent in
 * step. Extents are in hundredths of a millimetre and are converted with the widget's own dpi. A
 * paint event reaches OnDraw, which builds the picture off screen from the persisted properties,
 * the container's ambient values and the progress pair guarded by the mutex, then copies it to the
 * target. A resize event goes to syncExtent, which writes the new size to the properties.
 */
#include "update_control/ControlView.h"

#include "update_control/ControlMessages.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <qdrawutil.h>

#include <algorithm>

namespace kv::control {

namespace {

// The control's window: everything it shows is drawn by OnDraw over the whole widget, so
// the background is never erased first.
class ControlWindow : public QWidget {
public:
    ControlWindow(ControlView* view, QWidget* parent) : QWidget(parent), view_(view)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        view_->OnDraw(painter, rect());
    }
    void resizeEvent(QResizeEvent*) override { view_->syncExtent(); }

private:
    ControlView* view_;
};

// An OLE colour as RGB: 0x00BBGGRR, or with the top bit set a system colour by index.
QColor rgbOf(OLE_COLOR color)
{
    // 0x000000FF is pure red, as the low byte is red; 0x80000005 has the top bit set and takes the
    // palette's Base colour by its index 5.
    if ((color & 0x80000000u) == 0)
        return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    const QPalette palette = QGuiApplication::palette();
    switch (color & 0xFF) {
    case 5:  // window
        return palette.color(QPalette::Base);
    case 8:  // window text
        return palette.color(QPalette::Text);
    case 15:  // button face
        return palette.color(QPalette::Button);
    case 18:  // button text
        return palette.color(QPalette::ButtonText);
    default:
        return palette.color(QPalette::Window);
    }
}

QFont qtFont(const kv::com::FontValues& f)
{
    QFont font(QString::fromStdU16String(f.name));
    // The size is an integer scaled by 10000: 97500 gives 9.75 points.
    font.setPointSizeF(f.size / 10000.0);
    font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(f.weight, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikethrough);
    return font;
}

constexpr int kHimetricPerInch = 2540;
constexpr LONG kDesignTimePercent = 66;
constexpr std::uint32_t kDesignTimeName = 100;

int toPixels(std::uint32_t himetric, int dpi)
{
    // Adding half a divisor rounds to the nearest pixel: 1000 units at 96 dpi are (96000 + 1270) /
    // 2540 = 38. The product is made in 64 bits because a large extent would overflow 32.
    const std::uint64_t pixels = (std::uint64_t{himetric} * static_cast<std::uint64_t>(dpi) + kHimetricPerInch / 2) /
                                 kHimetricPerInch;
    return static_cast<int>(std::min<std::uint64_t>(pixels, QWIDGETSIZE_MAX));
}

std::uint32_t toHimetric(int pixels, int dpi)
{
    // Rounds to nearest as well, yet the round trip loses detail: the 38 pixels made from 1000
    // units come back as 1005, which is why widgetExtent prefers the stored value.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(std::max(pixels, 0)) * kHimetricPerInch +
                                       static_cast<std::uint64_t>(dpi) / 2) /
                                      static_cast<std::uint64_t>(std::max(dpi, 1)));
}

}  // namespace

ControlView::ControlView(PersistedProperties& properties, Ambient ambient)
    : properties_(properties), ambient_(std::move(ambient))
{
}

// The window holds a plain pointer to this view and must not outlive it. If a parent has already
// deleted the widget, the QPointer is null and the delete does nothing.
ControlView::~ControlView() { delete widget_.data(); }

QSize ControlView::extentInPixels() const
{
    const QWidget* w = widget_.data();
    const ControlExtent& extent = properties_.values().extent;
    return {toPixels(extent.cx, w->logicalDpiX()), toPixels(extent.cy, w->logicalDpiY())};
}

QWidget* ControlView::CreateWidget(QWidget* parent)
{
    if (widget_) {
        // Qt hides a widget when its parent changes, so the host has to show it again.
        widget_->setParent(parent);
    } else {
        widget_ = new ControlWindow(this, parent);
        widget_->resize(extentInPixels());
    }
    return widget_.data();
}

void ControlView::update() const
{
    if (QWidget* w = widget_.data())
        QMetaObject::invokeMethod(w, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void ControlView::applyExtent()
{
    if (widget_)
        widget_->resize(extentInPixels());
}

ControlExtent ControlView::widgetExtent() const
{
    const QWidget* w = widget_.data();
    if (w == nullptr || w->size() == extentInPixels())
        return properties_.values().extent;
    return {toHimetric(w->width(), w->logicalDpiX()), toHimetric(w->height(), w->logicalDpiY())};
}

void ControlView::syncExtent() { properties_.setExtent(widgetExtent()); }

// Both values change under one lock, so OnDraw copies a matching pair; percent() followed by
// progressText() takes two locks and may straddle an update.
void ControlView::setProgress(LONG percent, std::u16string text)
{
    std::lock_guard lock(mutex_);
    percent_ = percent;
    progressText_ = std::move(text);
}

LONG ControlView::percent() const
{
    std::lock_guard lock(mutex_);
    return percent_;
}

std::u16string ControlView::progressText() const
{
    std::lock_guard lock(mutex_);
    return progressText_;
}

void ControlView::OnDraw(QPainter& target, const QRect& bounds)
{
    kv::com::Variant userMode;
    // A user mode that is absent, not convertible to a boolean, or false counts as design time.
    // The display then overwrites the held progress, and does so before the mutex is taken below,
    // because setProgress locks it too.
    if (!ambient_(DISPID_AMBIENT_USERMODE, userMode) || FAILED(VariantChangeType(&userMode, &userMode, 0, VT_BOOL)) ||
        userMode.boolVal == 0) {
        kv::com::Variant name;
        const bool named =
            ambient_(DISPID_AMBIENT_DISPLAYNAME, name) && SUCCEEDED(VariantChangeType(&name, &name, 0, VT_BSTR));
        setProgress(kDesignTimePercent,
                    named ? std::u16string(name.bstrVal ? name.bstrVal : u"") : loadControlMessage(kDesignTimeName));
    }
    const int w = bounds.width(), h = bounds.height();
    if (w <= 0 || h <= 0)
        return;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    const PersistedProperties::Values& props = properties_.values();
    QColor background = rgbOf(props.backColor);
    kv::com::Variant ambientBack;
    // Back style 0 takes the container's colour; backColor stays in use when the container gives
    // none.
    if (props.backStyle == 0 && ambient_(DISPID_AMBIENT_BACKCOLOR, ambientBack) &&
        SUCCEEDED(VariantChangeType(&ambientBack, &ambientBack, 0, VT_UI4)))
        background = rgbOf(ambientBack.ulVal);
    const QPen pen = props.borderStyle == 0 ? QPen(Qt::NoPen) : QPen(Qt::black, 0);

    if (props.appearance == 1) {
        QPalette edge;
        edge.setColor(QPalette::Light, Qt::white);
        edge.setColor(QPalette::Midlight, QColor(227, 227, 227));
        edge.setColor(QPalette::Mid, QColor(160, 160, 160));
        edge.setColor(QPalette::Dark, QColor(160, 160, 160));
        edge.setColor(QPalette::Shadow, QColor(105, 105, 105));
        qDrawWinPanel(&p, 0, 0, w, h, edge, true);
        p.fillRect(QRect(2, 2, w - 4, h - 4), background);
    } else if (pen.style() == Qt::NoPen) {
        p.fillRect(QRect(0, 0, w, h), background);
    } else {
        p.setPen(pen);
        p.setBrush(background);
        // A one-pixel outline reaches x + width, so w - 1 and h - 1 put the far edges on the last
        // column and row.
        p.drawRect(0, 0, w - 1, h - 1);
    }

    LONG percent = 0;
    std::u16string text;
    {
        std::lock_guard lock(mutex_);
        percent = percent_;
        text = progressText_;
    }
    // Columns 2 up to the bar's right edge (exclusive), rows 2 to h - 1 (exclusive).
    const int right = 2 + (w - 3) * percent / 100;
    // With w = 103 and 50 percent, right is 2 + 100 * 50 / 100 = 52 and columns 2 to 51 are
    // filled; at 0 percent right is 2 and nothing is drawn.
    if (right > 2 && h > 3)
        p.fillRect(QRect(2, 2, right - 2, h - 3), rgbOf(props.fillColor));

    if (props.showText != 0) {
        if (props.font)
            p.setFont(qtFont(properties_.font()));
        p.setPen(rgbOf(props.foreColor));
        // drawText takes a baseline: h = 20 with a font height of 14 and a descent of 3 gives
        // bottom 17 and baseline 14.
        const QFontMetrics metrics(p.font());
        const int bottom = h / 2 + metrics.height() / 2;
        p.drawText(5, bottom - metrics.descent(), QString::fromStdU16String(text));
    }
    p.end();
    target.drawImage(bounds.topLeft(), image);
}

}  // namespace kv::control
