// What the report list needs to print its rows: the printing font as the user chose it, and
// what the list's owner supplies (texts of the page header, the preview texts of the rows,
// the pictures that stand for the cell images on paper).
#pragma once

#include "Diagnostics/viewer/reportctrl/ReportImageList.h"

#include <QFont>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPaintDevice;

namespace report {

// A font as a printer is asked for it. height < 0: the character height; > 0: the cell height
// (character height and internal leading); 0: the face's default.
struct PrintFont {
    std::u16string faceName;
    int height = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    uint8_t charSet = 0;
    uint8_t pitchAndFamily = 0;  // the family in the high nibble (0x20 Swiss, 0x10 Roman, ...)
    bool operator==(const PrintFont&) const = default;

    // The font for `device` (its sizes in the device's pixels).
    QFont toQFont(const QPaintDevice& device) const;
};

// Rounds a * b / c to the nearest integer; 0 when c is 0.
int mulDiv(int a, int b, int c);

struct PrintSources {
    std::u16string title;
    std::function<std::u16string(int page)> pageText;
    // The full message text of an item for its preview line; none for a row not loaded.
    std::function<std::optional<std::u16string>(int item)> previewText;
    // The pictures of the cell images on paper, by image index; an index without one prints
    // only the cell's overlay.
    std::shared_ptr<const ReportImageList> images;
    // Whether the printer can stretch pictures; without it no image is printed.
    bool stretchImages = true;
};

}  // namespace report
