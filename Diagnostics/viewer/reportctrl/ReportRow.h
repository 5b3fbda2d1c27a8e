// One stored row: its cells as separator-ended segments "(image,overlay,check,colour,length)text|"
// in subitem order, and the row's own fields.
#pragma once

#include <cstdint>
#include <string>

namespace report {

struct ReportCell {
    int image = -1, overlay = -1, check = -1, textColor = -1, textLength = -1;
    std::u16string text;  // as stored, with the separator placeholder
    bool isSet() const
    {
        return image != -1 || overlay != -1 || check != -1 || textColor != -1 || textLength != -1;
    }
};

class ReportRow {
public:
    static constexpr char16_t Separator = u'|';
    static const std::u16string& placeholder();  // "g_separator"

    void reset(int subitems);
    ReportCell cell(int subitem) const;
    bool isCellSet(int subitem) const { return cell(subitem).isSet(); }
    void setCell(int subitem, const ReportCell& cell);
    void insertSegment(int position);
    void removeSegment(int position);
    const std::u16string& cells() const { return cells_; }

    // Text as stored (every separator replaced) and as drawn (placeholder shown as a bar,
    // line breaks as blanks).
    static std::u16string storedText(std::u16string_view text);
    static std::u16string shownText(std::u16string_view stored);

    int backColor = -1;
    int previewHeight = 0;
    int treeLevel = -1;
    uint32_t state = 0;
    uint32_t data = 0;

private:
    size_t segmentStart(int subitem) const;  // npos when there are fewer segments
    std::u16string cells_;
};

}  // namespace report
