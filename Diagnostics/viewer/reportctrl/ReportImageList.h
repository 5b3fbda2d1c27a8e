// The images of the report list's cells and header items (and of its check boxes when a
// check-box list is given): pixmaps by index, all drawn at the size of image 0.
#pragma once

#include <QColor>
#include <QPixmap>
#include <vector>

class QPainter;

namespace report {

class ReportImageList {
public:
    int add(const QPixmap& image);
    int count() const { return static_cast<int>(images_.size()); }
    // The size of image 0; empty without images.
    QSize imageSize() const { return images_.empty() ? QSize() : images_.front().size(); }

    // Draws image `index` with its top left at `at`, cut to `maxWidth` pixels, blended with
    // `blend` by `blendPercent` (0, 25 or 50). Returns false for an index without image.
    bool draw(QPainter& p, int index, QPoint at, int maxWidth, int blendPercent = 0,
              QColor blend = Qt::white) const;
    // Draws image `index` scaled to `fullWidth` pixels wide and cut to `target` (its width
    // at most fullWidth), blended as by draw.
    bool drawScaled(QPainter& p, int index, const QRect& target, int fullWidth, int blendPercent = 0,
                    QColor blend = Qt::white) const;

private:
    QPixmap blended(int index, int width, int blendPercent, QColor blend) const;
    std::vector<QPixmap> images_;
};

}  // namespace report
