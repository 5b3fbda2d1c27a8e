/*
 * Draws the small pictures used in place of the report's cell images when it is printed. One table
 * gives the bitmap id for each image index, and printBitmap() paints an id from scratch with
 * QPainter. printImages() walks the table and collects the results, so position in the list equals
 * image index. Drawing text and making pixmaps need a running Qt GUI application.
 */
#include "Diagnostics/viewer/printing/PrintBitmaps.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace kv::diagnostics::viewer {
namespace {

// The position is the image index, so the order is the contract: index 8 gives 259, index 9 gives
// 227, index 10 gives 260. The ids are neither sorted nor without gaps, so they cannot be computed
// from the index.
constexpr std::array<int, 15> kBitmapIds{250, 251, 252, 254, 255, 256, 257, 258, 259, 227, 260, 261, 262, 264, 265};

// Paints a figure, head over body, with the letter in white on the body. An empty letter leaves
// the plain figure.
void letterBadge(QPainter& p, QColor colour, const char* letter)
{
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(4, 0, 7, 7));                  // head
    p.drawRoundedRect(QRect(2, 7, 11, 8), 3, 3);       // body
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(2, 7, 11, 8), Qt::AlignCenter, letter);
}

// The horizontal stroke is drawn in both cases; the vertical one turns the minus into a plus.
void treeBox(QPainter& p, bool plus)
{
    p.setPen(Qt::darkGray);
    p.setBrush(Qt::white);
    p.drawRect(QRect(3, 3, 9, 9));
    p.setPen(Qt::black);
    p.drawLine(5, 7, 10, 7);
    if (plus)
        p.drawLine(7, 5, 7, 10);
}

}  // namespace

int printBitmapId(int imageIndex)
{
    // The lower bound matters too: index -1 answers 0 instead of reading before the table.
    return imageIndex >= 0 && imageIndex < int(kBitmapIds.size()) ? kBitmapIds[imageIndex] : 0;
}

// Each call paints a new image on a transparent ground, so what no shape covers lets the paper
// show through.
QImage printBitmap(int id)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont bold;
    bold.setPixelSize(11);
    bold.setBold(true);
    switch (id) {
    case 250:  // severity column header: a page with a mark
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(QRect(2, 1, 11, 14));
        p.setFont(bold);
        p.drawText(QRect(2, 1, 11, 14), Qt::AlignCenter, "!");
        break;
    case 251:  // error
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(QRect(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(5, 5, 11, 11);
        p.drawLine(11, 5, 5, 11);
        break;
    case 252: {  // warning
        QPainterPath triangle;
        triangle.moveTo(8, 1);
        triangle.lineTo(15, 14);
        triangle.lineTo(1, 14);
        triangle.closeSubpath();
        p.setPen(Qt::black);
        p.setBrush(QColor(250, 200, 0));
        p.drawPath(triangle);
        p.setFont(bold);
        // The text box starts at 4, not at the tip, to set the mark in the wider lower part of the
        // triangle.
        p.drawText(QRect(1, 4, 14, 11), Qt::AlignCenter, "!");
        break;
    }
    case 254:  // audit: a tick
        p.setPen(QPen(QColor(0, 130, 0), 3));
        p.drawLine(2, 8, 6, 12);
        p.drawLine(6, 12, 14, 3);
        break;
    case 255:  // information
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 70, 200));
        p.drawEllipse(QRect(1, 1, 14, 14));
        p.setPen(Qt::white);
        p.setFont(bold);
        p.drawText(QRect(1, 1, 14, 14), Qt::AlignCenter, "i");
        break;
    case 256: letterBadge(p, Qt::darkGray, ""); break;          // audience column header
    case 257: letterBadge(p, QColor(120, 0, 160), "Z"); break;  // Zentrac
    case 258: letterBadge(p, QColor(0, 110, 110), "D"); break;  // developer
    case 259: letterBadge(p, QColor(160, 90, 0), "E"); break;   // engineer
    case 227: letterBadge(p, QColor(0, 90, 170), "O"); break;   // operator
    case 260:  // chain column header: two links
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRect(1, 5, 8, 6), 3, 3);
        p.drawRoundedRect(QRect(7, 5, 8, 6), 3, 3);
        break;
    case 261: treeBox(p, true); break;   // chain collapsed
    case 262: treeBox(p, false); break;  // chain expanded
    case 264:                            // child row
    case 265:                            // last child row
        p.setPen(Qt::black);
        // The line of 264 runs the full height and meets the one in the row below. That of 265
        // stops at the middle, 7, where the branch to the right leaves, and so closes the chain.
        p.drawLine(7, 0, 7, id == 264 ? 15 : 7);
        p.drawLine(7, 7, 15, 7);
        break;
    // An id without a picture gives a null image, not an empty 16 x 16 one, so callers can tell
    // them apart with isNull().
    default: return {};
    }
    return image;
}

// Every table entry has its case in printBitmap(), so no null pixmap gets into the list. A new id
// needs both.
std::shared_ptr<const report::ReportImageList> printImages()
{
    auto images = std::make_shared<report::ReportImageList>();
    for (int id : kBitmapIds)
        images->add(QPixmap::fromImage(printBitmap(id)));
    return images;
}

}  // namespace kv::diagnostics::viewer
