/*
 * Measures texts with the metrics of two fonts and, when there is a painter, also paints them.
 * drawWrapped works out its height before it looks at the painter, so a measuring run and a
 * painting run over the same texts and widths arrive at the same positions. The painter is
 * borrowed and must outlive the canvas.
 */
#include "Diagnostics/viewer/frame/DetailCanvas.h"

#include <QPainter>

#include <algorithm>

namespace kv::diagnostics::viewer {

namespace {

QString qstr(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

constexpr int kWrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs;

}  // namespace

PainterCanvas::PainterCanvas(const QFont& normal, const QFont& bold, QPainter* painter)
    : normal_(normal), bold_(bold), normalMetrics_(normal_), boldMetrics_(bold_), painter_(painter)
{
}

int PainterCanvas::textWidth(std::u16string_view text, DetailFont which) const
{
    return metrics(which).horizontalAdvance(qstr(text));
}

int PainterCanvas::lineHeight(DetailFont which) const
{
    return metrics(which).height();
}

void PainterCanvas::drawLine(const QRect& rect, std::u16string_view text, DetailFont which)
{
    // Without a painter there is nothing to do: the method returns no size for a caller to
    // measure.
    if (!painter_)
        return;
    painter_->setFont(font(which));
    const QString shown = metrics(which).elidedText(qstr(text), Qt::ElideRight, rect.width());
    painter_->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
}

int PainterCanvas::drawWrapped(const QRect& rect, std::u16string_view text, DetailFont which)
{
    const QString shown = qstr(text);
    // A text no wider than the rectangle stays whole: the layout's fractional widths would
    // otherwise break off its last word.
    if (!shown.contains(u'\n') && !shown.contains(u'\t') && metrics(which).horizontalAdvance(shown) <= rect.width()) {
        if (painter_) {
            painter_->setFont(font(which));
            // The extra character of width keeps the last glyph from being clipped when its drawn
            // width is a fraction over the measured whole pixels.
            painter_->drawText(QRect(rect.left(), rect.top(), rect.width() + metrics(which).averageCharWidth(),
                                     lineHeight(which)),
                               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
        }
        return lineHeight(which);
    }
    // Measured in a rectangle open downwards: the text is not clipped at the bottom.
    const QRect open(rect.left(), rect.top(), std::max(rect.width(), 1), 1 << 24);
    // The width is at least 1 for a column squeezed to nothing, and the height at least one line,
    // so callers that stack texts move down each time.
    const int height = std::max(metrics(which).boundingRect(open, kWrapFlags, shown).height(), lineHeight(which));
    if (painter_) {
        painter_->setFont(font(which));
        painter_->drawText(QRect(open.left(), open.top(), open.width(), height), kWrapFlags, shown);
    }
    return height;
}

}  // namespace kv::diagnostics::viewer
