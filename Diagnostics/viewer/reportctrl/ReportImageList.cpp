/*
 * Stores pixmaps by index and paints one of them cut, tinted or stretched; both draw methods check
 * the index and the widths first, because blended reads the image without a check.
 */
#include "ReportImageList.h"

#include <QPainter>

namespace report {

int ReportImageList::add(const QPixmap& image)
{
    images_.push_back(image);
    return count() - 1;
}

QPixmap ReportImageList::blended(int index, int width, int blendPercent, QColor blend) const
{
    QPixmap image = images_[index].copy(0, 0, std::min(width, imageSize().width()), imageSize().height());
    if (blendPercent > 0) {
        // Only the image's own pixels take the blend colour.
        QPainter b(&image);
        b.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        // The percentage becomes an alpha by integer division: 25 gives 255 * 25 / 100 = 63, and
        // 50 gives 127.
        blend.setAlpha(255 * blendPercent / 100);
        b.fillRect(image.rect(), blend);
    }
    return image;
}

bool ReportImageList::draw(QPainter& p, int index, QPoint at, int maxWidth, int blendPercent, QColor blend) const
{
    if (index < 0 || index >= count() || maxWidth <= 0) return false;
    p.drawPixmap(at, blended(index, maxWidth, blendPercent, blend));
    return true;
}

bool ReportImageList::drawScaled(QPainter& p, int index, const QRect& target, int fullWidth, int blendPercent,
                                 QColor blend) const
{
    if (index < 0 || index >= count() || target.isEmpty() || fullWidth <= 0) return false;
    // The part of the image that the target's width leaves of the full scaled width.
    int width = std::max(1, imageSize().width() * std::min(target.width(), fullWidth) / fullWidth);
    // With images 32 wide, fullWidth 20 and a target 10 wide, 32 * 10 / 20 = 16 source pixels fill
    // the target.
    p.drawPixmap(target, blended(index, width, blendPercent, blend));
    return true;
}

}  // namespace report
