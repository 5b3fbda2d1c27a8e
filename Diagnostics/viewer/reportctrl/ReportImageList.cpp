#include "ReportImageList.h"

#include <QPainter>

namespace report {

int ReportImageList::add(const QPixmap& image)
{
    images_.push_back(image);
    return count() - 1;
}

bool ReportImageList::draw(QPainter& p, int index, QPoint at, int maxWidth, int blendPercent, QColor blend) const
{
    if (index < 0 || index >= count() || maxWidth <= 0) return false;
    QSize size = imageSize();
    QPixmap image = images_[index].copy(0, 0, std::min(maxWidth, size.width()), size.height());
    if (blendPercent > 0) {
        // Only the image's own pixels take the blend colour.
        QPainter b(&image);
        b.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        blend.setAlpha(255 * blendPercent / 100);
        b.fillRect(image.rect(), blend);
    }
    p.drawPixmap(at, image);
    return true;
}

}  // namespace report
