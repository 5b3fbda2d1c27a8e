// The report list on paper: page headers, rows in the screen's column layout scaled to the
// page, the preview lines, and further passes for the columns that did not fit.
#include "ReportCtrl.h"

#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace report {

// Prints the rows of a report list through a QPainter, measuring in the device's own units. Print
// stores the font and the selection choice in members, sets the row font and hands a PrintPage to
// PrintRows, which fixes the scale, collects the rows and walks them once per group of columns.
// PrintRow and PrintPageHeader step through the header's column order with the same edge tests, so
// captions stand above their cells, and both draw through PrintCell. The row font must be the
// painter's current font between these calls, because line heights are measured from it.
int mulDiv(int a, int b, int c)
{
    if (c == 0) return 0;
    long long n = static_cast<long long>(a) * b;
    long long q = (std::llabs(n) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((n < 0) != (c < 0) ? -q : q);
}

// A negative height is a character height and a positive one a cell height; zero leaves the size
// QFont starts with. Weight 0 counts as 400, and other weights are clamped to 1 to 1000.
QFont PrintFont::toQFont(const QPaintDevice& device) const
{
    QFont f(QString::fromStdU16String(faceName));
    switch (pitchAndFamily & 0xF0) {
    case 0x10: f.setStyleHint(QFont::Serif); break;
    case 0x20: f.setStyleHint(QFont::SansSerif); break;
    case 0x30: f.setStyleHint(QFont::Monospace); break;
    case 0x40: f.setStyleHint(QFont::Cursive); break;
    case 0x50: f.setStyleHint(QFont::Decorative); break;
    default: break;
    }
    f.setWeight(QFont::Weight(std::clamp(weight == 0 ? 400 : weight, 1, 1000)));
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    if (height < 0) {
        f.setPixelSize(-height);
    } else if (height > 0) {
        // A cell height: the character height that gives it in this face.
        f.setPixelSize(height);
        // The first pixel size is a trial: if asking for 40 gives a cell of 48, the second size is
        // 40 * 40 / 48, rounded to 33.
        int cell = QFontMetrics(f, &device).height();
        if (cell > 0) f.setPixelSize(std::max(1, mulDiv(height, height, cell)));
    }
    return f;
}

// State shared by the print methods during one Print call. It holds references, so the painter,
// device and sources must outlive it.
struct CReportCtrl::PrintPage {
    PrintPage(QPainter& painter, QPagedPaintDevice& paged, const PrintSources& from)
        : p(painter), device(paged), sources(from) {}
    QPainter& p;
    QPagedPaintDevice& device;
    const PrintSources& sources;
    // Used for comparisons; it is not set as the painter's clip region.
    QRect clip;        // the page's printable area, its right edge 10 units in
    int horzRes = 0;   // the page's width
    int scale = 1;     // S: screen widths to paper widths
    int lineHeight = 0;  // H
    int x0 = 0, y0 = 0;
    int pageNumber = 0;
};

bool CReportCtrl::Print(QPainter& painter, QPagedPaintDevice& device, const PrintFont& font, int pointSize10,
                        bool selectionOnly, const PrintSources& sources)
{
    // The scale is the page's width over the list's: a list without width has none.
    if (model_.rowsArea().width() <= 0) return false;
    // PrintPageHeader derives its bold fonts from printFont_, and PrintRows reads printSelection_,
    // so both are set before PrintRows runs.
    printFont_ = font;
    printSelection_ = selectionOnly;
    PrintFont rowFont = font;
    // Points to device units, negative for a character height: pointSize10 of 90 at 600 dpi gives
    // 600 * 9 / 72 = 75, stored as -75.
    rowFont.height = -mulDiv(device.logicalDpiY(), pointSize10 / 10, 72);
    painter.save();
    painter.setFont(rowFont.toQFont(device));
    PrintPage page(painter, device, sources);
    PrintRows(page);
    painter.restore();
    return true;
}

void CReportCtrl::PrintRows(PrintPage& page)
{
    QPainter& p = page.p;
    page.horzRes = page.device.width();
    page.lineHeight = QFontMetrics(p.font(), &page.device).height();
    // The division rounds down and 1 is added, so the scale is at least 1 and the scaled list area
    // is wider than the page: 4800 units over a 1000 pixel list give 5. Columns that fill the list
    // on screen can therefore need a second pass. Print has already ruled out a zero width.
    page.scale = page.horzRes / model_.rowsArea().width() + 1;
    const QRect box(0, 0, page.device.width(), page.device.height());
    if (box.isEmpty()) return;
    p.fillRect(box, palette().color(QPalette::Base));
    page.clip = box.adjusted(0, 0, -10, 0);
    page.x0 = model_.rowsArea().left - model_.hScroll();
    page.y0 = model_.rowsArea().top;

    const int count = model_.itemCount();
    // An empty list ends here with the background filled and no page header.
    if (count <= 0) return;
    std::vector<int> rows;
    if (printSelection_) {
        // The selection holds items, while printing goes by rows. Items without a valid row are
        // dropped, and sorting restores list order whatever the order of selecting.
        for (int item : model_.selection()) {
            int row = model_.itemToRow(item);
            if (row >= 0 && row < count) rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    } else {
        // Without the selection option the rows printed are those in view from the top row down,
        // not the whole list.
        const int top = model_.topRow();
        const int shown = model_.getVisibleRows(true, top, 0, false, nullptr, nullptr);
        for (int row = top; row < std::min(top + shown, count); ++row) rows.push_back(row);
    }

    const int H = page.lineHeight;
    PrintPageHeader(page, 0);
    // The page header takes four line heights: page text, title, and captions in the fourth.
    int y = page.y0 + 4 * H;
    int firstColumn = 0;
    for (;;) {
        int leftOver = 0;
        int previousPreview = 0;
        for (int row : rows) {
            // bottom() is the last line inside a QRect, so the + 1 makes the exclusive edge: on a
            // page 6600 high, a row ending exactly at 6600 still fits.
            if (y + previousPreview + H > page.clip.bottom() + 1) {
                PrintPageHeader(page, firstColumn);
                y = page.y0 + 4 * H;
            }
            const int item = model_.rowToItem(row);
            const int preview = std::max(model_.getCell(item, -1, 0).previewHeight, 0);
            const int bandBottom = y + preview + H;
            // The result depends on the columns and not on the row, so it does not matter which
            // row of the pass sets it last.
            if (bandBottom >= page.clip.top()) leftOver = PrintRow(page, y, item, firstColumn);
            y = bandBottom;
            if (preview > 0) {
                // Preview text belongs to the first pass. Later passes still advance y by the same
                // amounts, so the pages of each pass break at the same rows.
                if (firstColumn == 0 && page.sources.previewText) {
                    if (auto text = page.sources.previewText(item)) {
                        // The text is drawn as one line, so line breaks become spaces.
                        std::replace(text->begin(), text->end(), u'\n', u' ');
                        std::replace(text->begin(), text->end(), u'\r', u' ');
                        p.setPen(Qt::black);
                        // drawText with a point takes the baseline, hence the added ascent.
                        p.drawText(QPoint(page.horzRes / 6, y + p.fontMetrics().ascent()),
                                   QString::fromStdU16String(*text));
                    }
                }
                y += H;
            }
            previousPreview = preview;
        }
        // Columns left over start a further pass over the same rows; a pass that made no
        // progress (a page narrower than its first column's start) ends the print.
        if (leftOver <= firstColumn) break;
        firstColumn = leftOver;
        PrintPageHeader(page, firstColumn);
        y = page.y0 + 4 * H;
    }
}

void CReportCtrl::PrintPageHeader(PrintPage& page, int firstColumn)
{
    QPainter& p = page.p;
    // The painter already stands on the first page; calling newPage there would leave a blank
    // sheet in front.
    if (page.pageNumber > 0) page.device.newPage();
    ++page.pageNumber;
    const int top = page.y0;
    const int th = QFontMetrics(p.font(), &page.device).height();
    p.setPen(Qt::black);
    if (page.sources.pageText) {
        QString text = QString::fromStdU16String(page.sources.pageText(page.pageNumber));
        p.drawText(QRect(0, top, page.horzRes, th), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    const QFont rowFont = p.font();
    PrintFont bold = printFont_;
    bold.weight = 700;
    // A positive height asks for a cell height: a line of 40 gives a title of about 60, which
    // starts one line down and ends before the captions at three lines.
    bold.height = th * 3 / 2;
    p.setFont(bold.toQFont(page.device));
    int titleHeight = QFontMetrics(p.font(), &page.device).height();
    p.drawText(QRect(0, top + th, page.horzRes, titleHeight), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               QString::fromStdU16String(page.sources.title));

    bold.height = th;
    p.setFont(bold.toQFont(page.device));
    const int m = ReportModel::CellMargin * page.scale;
    const HeaderModel& header = model_.header();
    int x = page.x0;
    for (int pos = firstColumn; pos < header.count() && x < page.clip.right() + 1; ++pos) {
        const HeaderItem& item = header.item(header.orderArray()[pos]);
        const int width = item.width * page.scale;
        if (x + width > page.clip.left()) {
            QRect cell(x, top + 3 * th, width, th);
            ReportCell caption;
            caption.text = item.text;
            PrintCell(page, cell.adjusted(m, 0, -m, 0), caption, HdfLeft);
            p.setPen(QPen(Qt::black, 0, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(cell.adjusted(0, 0, -1, -1));
        }
        x += width;
    }
    // PrintRows draws the rows with the painter's font, and the next header measures it, so the
    // bold font must not remain.
    p.setFont(rowFont);
}

// Returns the position of the first column that starts beyond the right edge, or 0 when none is
// left. A column that starts on the page counts as printed even if it runs past the edge.
int CReportCtrl::PrintRow(PrintPage& page, int top, int item, int firstColumn)
{
    const int m = ReportModel::CellMargin * page.scale;
    const HeaderModel& header = model_.header();
    int x = page.x0;
    for (int pos = firstColumn; pos < header.count(); ++pos) {
        if (x >= page.clip.right() + 1) return pos;
        const HeaderItem& column = header.item(header.orderArray()[pos]);
        const int width = column.width * page.scale;
        // Columns wholly left of the page are skipped but still advance x. The subitem check also
        // protects subItem() below, which throws on a bad index.
        if (x + width > page.clip.left() && column.subitem >= 0 && column.subitem < model_.subItemCount()) {
            // Asked as the screen asks: the parent's answer alone sets the mask bits.
            ReportCell cell = model_.getCell(item, column.subitem, 0).cell(column.subitem);
            PrintCell(page, QRect(x, top, width, page.lineHeight).adjusted(m, 0, -m, 0), cell,
                      model_.subItem(column.subitem).format);
        }
        x += width;
    }
    return 0;
}

// Draws image, check box and text from left to right; each part that takes room moves the left
// edge by its width plus a margin. An image or check that was given but took no room ends the cell
// there.
void CReportCtrl::PrintCell(PrintPage& page, const QRect& cell, const ReportCell& record, uint32_t format)
{
    QPainter& p = page.p;
    const int m = ReportModel::CellMargin * page.scale;
    QRect r = cell;
    int used = PrintImage(page, r, record, format);
    if (record.image >= 0 && used == 0) return;
    if (used > 0) r.setLeft(r.left() + used + m);
    used = drawCheck(p, r, record, format);
    if (record.check >= 0 && used == 0) return;
    if (used > 0) r.setLeft(r.left() + used + m);
    const QColor text = record.textColor >= 0 ? QColor::fromRgb(model_.colorAt(record.textColor, 0)) : QColor(Qt::black);
    drawCellText(p, r, record, format, text);
}

// Returns the width taken, not necessarily the width drawn. A cell without an image still takes
// the full width if its format has ReserveImage, which keeps the texts of a column aligned.
int CReportCtrl::PrintImage(PrintPage& page, const QRect& cell, const ReportCell& record, uint32_t format)
{
    // Images keep the screen's size scaled like the columns, but never reach beyond their
    // cell: not into the next column, not into the rows above and below.
    const int full = std::min(model_.imageWidth * page.scale, std::max(cell.height(), 1));
    if (record.image < 0) return (format & ReserveImage) ? full : 0;
    const int room = cell.right() + 1 - cell.left();
    if (room <= 0 || !page.sources.stretchImages || full <= 0) return 0;
    // The square is centred vertically; in a narrow cell the target's width is cut to the room
    // left while its height stays.
    QRect target(cell.left(), (cell.top() + cell.bottom() + 1) / 2 - full / 2, std::min(room, full), full);
    if (page.sources.images) page.sources.images->drawScaled(page.p, record.image, target, full);
    if (record.overlay >= 0 && images_) images_->drawScaled(page.p, record.overlay, target, full);
    return full;
}

}  // namespace report
