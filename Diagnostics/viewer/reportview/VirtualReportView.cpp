/*
 * Puts the report view model on screen with Qt: a report list fills this widget, and the model
 * drives it and calls back here to pause painting, repaint or disable the header. Document hints
 * arrive in OnUpdate and go straight to the model, for as long as the view is registered with the
 * document, from constructor to destructor. For a drawn row, onItemDrawn asks the model for the
 * preview line and paints it with the list's own painter. The images are drawn in code and
 * addressed by their index, so they must be added in the order of ReportImage.
 */
#include "Diagnostics/viewer/reportview/VirtualReportView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace kv::diagnostics::viewer {

namespace {

constexpr int kImageSize = 16;
constexpr int kPreviewIndent = 100;

QPixmap blankImage()
{
    QPixmap image(kImageSize, kImageSize);
    // A new QPixmap has undefined contents, so it has to be cleared before anything is drawn on
    // it.
    image.fill(Qt::transparent);
    return image;
}

// A filled round badge with a letter or sign, the look of the severity and audience images.
QPixmap badge(QColor fill, const QString& sign, QColor ink = Qt::white)
{
    QPixmap image = blankImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(fill.darker(140));
    p.setBrush(fill);
    // The circle runs from 1.5 to 14.5, which leaves room for its outline within the 16 pixels.
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(0, 0, kImageSize, kImageSize), Qt::AlignCenter, sign);
    return image;
}

QPixmap warningImage()
{
    QPixmap image = blankImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(8, 1.5);
    triangle.lineTo(14.5, 14.5);
    triangle.lineTo(1.5, 14.5);
    triangle.closeSubpath();
    p.setPen(QColor(150, 110, 0));
    p.setBrush(QColor(250, 200, 20));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, 1.6));
    // The stroke and the point below it form the exclamation mark.
    p.drawLine(QPointF(8, 6), QPointF(8, 10.5));
    p.drawPoint(QPointF(8, 12.8));
    return image;
}

// The chain images: a box with + or -, and the tree lines of the child rows.
QPixmap chainImage(int kind)
{
    // The tree lines run at x = 7 in the expanded, child and last-child images, so they meet from
    // row to row. Only the header image turns antialiasing on; the straight one-pixel lines stay
    // sharp without it.
    QPixmap image = blankImage();
    QPainter p(&image);
    const QPen line(QColor(96, 96, 96), 1);
    p.setPen(line);
    switch (kind) {
    case kImageChainHeader:
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(70, 70, 70), 1.5));
        p.drawEllipse(QRectF(1.5, 5, 8, 6));
        p.drawEllipse(QRectF(6.5, 5, 8, 6));
        break;
    case kImageChainCollapsed:
    case kImageChainExpanded:
        p.setBrush(Qt::white);
        p.drawRect(3, 3, 9, 9);
        p.setPen(Qt::black);
        p.drawLine(5, 7, 10, 7);
        if (kind == kImageChainCollapsed)
            p.drawLine(7, 5, 7, 10);
        else {
            p.setPen(line);
            // Runs from the lower edge of the box to the bottom of the image, where the line of
            // the first child takes over.
            p.drawLine(7, 12, 7, 15);
        }
        break;
    case kImageChild:
        p.drawLine(7, 0, 7, 15);
        p.drawLine(7, 8, 14, 8);
        break;
    case kImageLastChild:
        // Stops at the branch, at y = 8, while the line of a Child runs through to the bottom at
        // 15.
        p.drawLine(7, 0, 7, 8);
        p.drawLine(7, 8, 14, 8);
        break;
    default:
        break;
    }
    return image;
}

}  // namespace

std::shared_ptr<const report::ReportImageList> reportImages()
{
    auto images = std::make_shared<report::ReportImageList>();
    const QColor grey(128, 128, 128);
    images->add(badge(grey, "!"));                                    // severity header
    images->add(badge(QColor(200, 30, 30), QString(QChar(0x2715))));  // error
    images->add(warningImage());                                      // warning
    images->add(badge(QColor(90, 60, 150), "A"));                     // audit
    images->add(badge(QColor(30, 100, 200), "i"));                    // information
    images->add(badge(grey, "P"));                                    // audience header
    images->add(badge(QColor(120, 40, 120), "Z"));                    // Zentrac
    images->add(badge(QColor(30, 130, 60), "D"));                     // developer
    images->add(badge(QColor(210, 110, 20), "E"));                    // engineer
    images->add(badge(QColor(40, 90, 170), "O"));                     // operator
    // Adds images 10 to 14; the blank one after the loop is then 15, which makes kImageCount (16)
    // in all. A new image in between would shift the numbers of those after it.
    for (int kind = kImageChainHeader; kind <= kImageLastChild; ++kind)
        images->add(chainImage(kind));
    images->add(blankImage());
    return images;
}

// Measures the text that localDateText gives the cells, so the width suits the user's locale and
// the given font. The cell margin on both sides and 4 pixels are added.
LONG timeColumnWidth(const QFont& font)
{
    // A late date at two o'clock before and after noon (UTC): one of them has a two-digit
    // hour in the local zone.
    constexpr DATE kLateDecember = 46384;  // 2026-12-28
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const DATE time : {kLateDecember + (10 * 3600 + 58 * 60 + 58) / 86400.0,
                            kLateDecember + (22 * 3600 + 58 * 60 + 58) / 86400.0})
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdU16String(localDateText(time))));
    return widest + 2 * report::ReportModel::CellMargin + 4;
}

// The model takes a reference to the list's ReportModel, so list_ has to exist before model_.
// Registration with the document comes last, when the list has its images and its size.
CVirtualReportView::CVirtualReportView(ReportViewHost& host, QWidget* parent)
    : QWidget(parent), host_(host), list_(new report::CReportCtrl(kReportStyles, this, this)),
      model_(host, list_->model(), *this)
{
    list_->setObjectName(QString::number(kListId));
    list_->setImageList(reportImages());
    list_->setGeometry(rect());
    host_.document().addView(this);
}

CVirtualReportView::~CVirtualReportView()
{
    // The document must not send hints to a view that is gone.
    host_.document().removeView(this);
}

void CVirtualReportView::OnInitialUpdate()
{
    // The columns are built before the reset, so the one row it leaves already has them.
    OnUpdate(kHintLayout, nullptr);
    OnUpdate(kHintReset, nullptr);
}

void CVirtualReportView::OnUpdate(LONG hint, const RowShift* shift)
{
    model_.update(hint, shift);
}

void CVirtualReportView::resizeEvent(QResizeEvent* event)
{
    list_->setGeometry(0, 0, event->size().width(), event->size().height());
}

void CVirtualReportView::setRedraw(bool on)
{
    // The model switches updates off around a row or column change and on again at its end; each
    // path that turns them off has to turn them on, or the list stays frozen.
    list_->setUpdatesEnabled(on);
}

void CVirtualReportView::repaint()
{
    // The list paints on its viewport, so that is what needs the update. The call only schedules
    // the painting, and Qt merges several of them into one.
    list_->viewport()->update();
}

void CVirtualReportView::enableHeader(bool on)
{
    list_->header()->setEnabled(on);
}

// Paints nothing without a painter or while the model's rows are changing. The painter belongs to
// the list, so its state is saved and restored around the changes made here.
long CVirtualReportView::onItemDrawn(report::ReportItemDrawn& drawn)
{
    PreviewLine line;
    auto* painter = static_cast<QPainter*>(drawn.painter);
    if (!painter || !model_.previewLine(drawn.item, drawn.state, line))
        return 0;
    const report::Rect& area = drawn.preview;
    painter->save();
    // The list paints the selection over the cells only: the preview line of a selected row
    // gets the same ground for its highlighted text.
    if (line.selected)
        painter->fillRect(QRect(area.left, area.top, area.width(), area.height()),
                          palette().color(QPalette::Highlight));
    if (line.chainContinues) {
        report::Rect cell;
        // Carries the tree line through the preview area, two pixels wide at the middle of the
        // chain column: a cell from 40 to 60 gets lines at x = 50 and 49. The extra 2 at the
        // bottom take it past the edge of the area towards the next row.
        if (list_->model().getItemRectEx(drawn.item, kChainColumn, cell, 0)) {
            const int x = (cell.left + cell.right) / 2;
            painter->setPen(Qt::black);
            painter->drawLine(x, area.top, x, area.bottom + 2);
            painter->drawLine(x - 1, area.top, x - 1, area.bottom + 2);
        }
    }
    // The text starts 100 pixels in. In an area only 80 wide the width becomes -20, which is why
    // the elision below takes at least 0.
    const QRect text(area.left + kPreviewIndent, area.top + 2, area.width() - kPreviewIndent, area.height() - 4);
    painter->setPen(palette().color(line.selected ? QPalette::HighlightedText : QPalette::Highlight));
    const QString shown = painter->fontMetrics().elidedText(QString::fromStdU16String(line.text), Qt::ElideRight,
                                                            std::max(text.width(), 0));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
    return 0;
}

}  // namespace kv::diagnostics::viewer
