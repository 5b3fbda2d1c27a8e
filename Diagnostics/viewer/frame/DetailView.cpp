/*
 * Shows the selected event, or a one-line status when there is no single event to show, in a
 * scrolling area. An accepted document hint or a resize leads to OnUpdate, which has layOut choose
 * and measure the content and then sets the scroll ranges from the result. layOut leaves the
 * record, columns or status text in members, and paintEvent draws from these without asking the
 * document or the sources again. The view is registered with the document from construction to
 * destruction.
 */
#include "Diagnostics/viewer/frame/DetailView.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QScrollBar>

namespace kv::diagnostics::viewer {

namespace {

// The pane's fonts: the widget font at 12 pixels, normal and bold.
QFont paneFont(const QWidget& widget, QFont::Weight weight)
{
    QFont font = widget.font();
    font.setPixelSize(12);
    font.setWeight(weight);
    return font;
}

}  // namespace

CDetailView::CDetailView(CViewerDocument& document, kv::viewer::FieldTable& fields, DetailSources sources,
                         QWidget* parent)
    : QAbstractScrollArea(parent),
      document_(document),
      fields_(fields),
      sources_(std::move(sources)),
      normal_(paneFont(*this, QFont::Normal)),
      bold_(paneFont(*this, QFont::Bold))
{
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Button);
    viewport()->setAutoFillBackground(true);
    document_.addView(this);
    // Nothing has been laid out yet, so the first content is fetched here rather than on a later
    // hint.
    OnUpdate(kHintReset, nullptr);
}

CDetailView::~CDetailView()
{
    document_.removeView(this);
}

void CDetailView::OnUpdate(LONG hint, const RowShift*)
{
    // Setting the scroll ranges can resize the viewport, which comes back here through
    // viewportEvent. The flag drops that nested call, and the loop below handles the new width
    // instead.
    if ((hint != kHintReset && hint != kHintSelection && hint != kHintRows) || updating_)
        return;
    const QScopedValueRollback guard(updating_, true);
    // A scroll bar that the new size shows or hides narrows or widens the pane: once more then.
    for (int pass = 0; pass < 2; ++pass) {
        const int width = viewport()->width();
        setScrollSizes(layOut(width));
        if (viewport()->width() == width)
            break;
    }
    viewport()->update();
}

// Clears the old content first, so that either shown_ or status_ is set afterwards, and paintEvent
// can choose by shown_ alone. A load error goes before any selection.
QSize CDetailView::layOut(int width)
{
    shown_.reset();
    status_.clear();
    PainterCanvas canvas(normal_, bold_);
    if (document_.loadError()) {
        status_ = document_.errorText();
    } else {
        const std::vector<LONG> rows = sources_.selectedRows ? sources_.selectedRows() : std::vector<LONG>{};
        if (rows.empty()) {
            status_ = viewerString(kIdsNoSelection);
        } else if (rows.size() > 1) {
            status_ = viewerString(kIdsManySelected);
        } else if (EventRecordPtr record = document_.GetEvent(rows.front())) {
            shown_ = std::move(record);
            columns_ = sources_.columns ? sources_.columns() : std::vector<DetailColumn>{};
            return LayoutDetails(canvas, width, *shown_, columns_, fields_);
        } else {
            // A null record means the row has no event to show yet; a later rows hint runs the
            // layout again.
            status_ = viewerString(kIdsItemLoading);
        }
    }
    return QSize(canvas.textWidth(status_, DetailFont::Normal), canvas.lineHeight(DetailFont::Normal));
}

void CDetailView::setScrollSizes(QSize size)
{
    content_ = size;
    const QSize page = viewport()->size();
    // The range is what does not fit: content 500 wide in a page of 300 scrolls from 0 to 200, and
    // smaller content gives 0 to 0. The steps are a tenth of the page, but at least 1 so that a
    // tiny pane still scrolls.
    horizontalScrollBar()->setRange(0, std::max(0, size.width() - page.width()));
    horizontalScrollBar()->setPageStep(page.width());
    horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 10));
    verticalScrollBar()->setRange(0, std::max(0, size.height() - page.height()));
    verticalScrollBar()->setPageStep(page.height());
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / 10));
}

void CDetailView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::ButtonText));
    // Moving the origin by the scroll values lets the layout draw in content coordinates from 0,
    // 0.
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    PainterCanvas canvas(normal_, bold_, &painter);
    // Uses the viewport width, as OnUpdate did when measuring, so lines break at the same places
    // and the scroll range matches what is painted.
    if (shown_)
        LayoutDetails(canvas, viewport()->width(), *shown_, columns_, fields_);
    else
        canvas.drawLine(viewport()->rect(), status_, DetailFont::Normal);
}

bool CDetailView::viewportEvent(QEvent* event)
{
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    // The column edges and line breaks depend on the width, so a new size needs a full layout and
    // not just a repaint. The base class handles the event first.
    if (event->type() == QEvent::Resize)
        OnUpdate(kHintSelection, nullptr);
    return handled;
}

void CDetailView::scrollContentsBy(int, int)
{
    // Repaints everything instead of shifting pixels; paintEvent reads the new scroll values
    // itself.
    viewport()->update();
}

}  // namespace kv::diagnostics::viewer
