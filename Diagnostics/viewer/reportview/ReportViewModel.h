// The report view without its window: answers the report list's cell requests from the
// document's cache, keeps the selected rows in the order they were selected, follows the
// document's hints (reset, rows loaded, columns), expands and collapses chains on clicks,
// writes the user's column changes back to the column array, and formats a named field of
// an event. It drives a ReportModel; the window paints (ReportListWindow).
#pragma once

#include "Diagnostics/viewer/reportctrl/ReportModel.h"
#include "Diagnostics/viewer/reportview/ReportViewHost.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::diagnostics::viewer {

// Subitems with an image of their own, and their images.
inline constexpr int kSeverityColumn = 0;
inline constexpr int kAudienceColumn = 1;
inline constexpr int kChainColumn = 2;
inline constexpr int kMessageColumn = 8;
inline constexpr int kUserDescriptionColumn = 9;

enum ReportImage : int {
    kImageSeverityHeader = 0,
    kImageError = 1,
    kImageWarning = 2,
    kImageAudit = 3,
    kImageInformation = 4,
    kImageAudienceHeader = 5,
    kImageAudienceZentrac = 6,
    kImageDeveloper = 7,
    kImageEngineer = 8,
    kImageOperator = 9,
    kImageChainHeader = 10,
    kImageChainCollapsed = 11,
    kImageChainExpanded = 12,
    kImageChild = 13,
    kImageLastChild = 14,
    kImageBlank = 15,
    kImageCount = 16,
};

inline constexpr int kPreviewHeight = 20;
inline constexpr uint32_t kReportStyles = 0x2802;  // virtual, cell tips, show selection always
inline constexpr uint32_t kEnterKey = 13;

// What the window does for the view besides what the model tells it.
class ReportListWindow {
public:
    virtual ~ReportListWindow() = default;
    virtual void setRedraw(bool) {}
    virtual void repaint() {}
    virtual void enableHeader(bool) {}
};

// The image of severity and audience bits and of a chain state; -1 for no image.
int severityImage(LONG severity);
int audienceImage(LONG audience);
int chainImage(ChainState state);

// A cell text as the request's 256-character buffer takes it: long message texts, user
// descriptions and extended-field texts end in "..." after 253 characters, others are cut.
std::u16string fitCellText(std::u16string_view text, bool ellipsis);

// The cell text of a UTC date and time: local time in the user's default locale.
std::u16string localDateText(DATE utc);

// The preview line of a row: the message text on one line, or what stands for it while the
// row is not loaded.
struct PreviewLine {
    std::u16string text;
    bool selected = false;
    bool chainContinues = false;  // an expanded chain goes on below the row
};

class ReportViewModel : public report::ReportParent {
public:
    ReportViewModel(ReportViewHost& host, report::ReportModel& list, ReportListWindow& window);

    // The document's hints: 1 reset, 3 rows loaded or changed (with the shift), 4 columns.
    void update(LONG hint, const RowShift* shift);
    void RebuildColumns();

    int GetSelectedCount() const { return int(selected_.size()); }
    // Copies up to `count` selected rows, in the order they were selected.
    int GetSelectedRows(int* rows, int count) const;
    const std::vector<int>& selectedRows() const { return selected_; }

    // The display text of field `name` of an event (without case); false without a record
    // or for a name no field has.
    bool FormatFieldText(const CEventRecord* record, std::u16string_view name, std::u16string& text) const;

    // The preview line of `item`; false while the rows are changing.
    bool previewLine(int item, uint32_t state, PreviewLine& line);

    // report::ReportParent
    long onNotify(report::ReportNotification code, report::ReportNotify& n) override;
    long onItemRequest(report::ReportItem& item) override;

private:
    void reset();
    void rowsChanged(const RowShift* shift);
    void writeColumnsBack();
    long chainClick(int item, bool doubleClick);
    long click(report::ReportNotify& n);
    long doubleClick(report::ReportNotify& n);
    void onStateChanged(const report::ReportNotify& n);
    void dropSelection();
    bool isSelected(int row) const;
    std::u16string cellText(const CEventRecord& record, int subitem, bool& ellipsis);

    ReportViewHost& host_;
    report::ReportModel& list_;
    ReportListWindow& window_;
    std::vector<int> selected_;
    bool updating_ = false;
    bool rebuilding_ = false;
};

}  // namespace kv::diagnostics::viewer
