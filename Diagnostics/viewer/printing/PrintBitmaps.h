// The pictures that stand for the report's cell images on paper: 16 x 16 bitmaps of the
// control library, one per image index up to 14.
#pragma once

#include "Diagnostics/viewer/reportctrl/ReportImageList.h"

#include <QImage>

#include <memory>

namespace kv::diagnostics::viewer {

// The bitmap resource of an image index; 0 for an index without one (15 and above).
int printBitmapId(int imageIndex);
// Bitmap resource `id` (250 to 265, 227); a null image for any other id.
QImage printBitmap(int id);
// The bitmaps by image index, for the report list's printing.
std::shared_ptr<const report::ReportImageList> printImages();

}  // namespace kv::diagnostics::viewer
