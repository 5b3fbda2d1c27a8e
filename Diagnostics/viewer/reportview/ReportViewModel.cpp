/*
 * Feeds a report list from the document's cached events and turns the list's notifications into
 * selection, chain and column changes. Document hints enter through update, which resets the list,
 * adapts it to a new row count or rebuilds its columns; the list then pulls each image and text
 * through onItemRequest. The view keeps its own selection vector beside the list's selection, so
 * code that changes one has to change the other. While updating_ is set, cells and preview lines
 * give no event data, and rebuilding_ keeps a column rebuild and a write-back from triggering each
 * other.
 */
#include "Diagnostics/viewer/reportview/ReportViewModel.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/fields/BaseFields.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"
#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/OleDate.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace kv::diagnostics::viewer {

using kv::text::equalsNoCase;
using namespace report;

namespace {

constexpr std::size_t kCellTextLength = ReportModel::RequestTextLength;
constexpr std::size_t kEllipsisKeep = kCellTextLength - 3;
constexpr int kFixedColumnWidth = 20;
// The header flags are shifted up by 16 bits, so one format word carries both the cell's and the
// header's settings.
constexpr uint32_t kImageColumnFormat =
    HdfImage | (uint32_t(HeaderFitWidth | HeaderFixedWidth | HeaderHasTip) << 16) | ReserveImage | NoCellFocus;
constexpr uint32_t kTextColumnFormat = HdfString | (uint32_t(HeaderHasTip) << 16);
// Indexed by column number. Its length also decides which columns count as image columns:
// RebuildColumns gives them a fixed width and writeColumnsBack leaves their stored width alone.
constexpr int kHeaderImages[] = {kImageSeverityHeader, kImageAudienceHeader, kImageChainHeader};

// A null BSTR counts as an empty string, for which SysStringLen gives 0. Taking the length from
// there also keeps characters after an embedded null.
std::u16string bstrText(BSTR text)
{
    return std::u16string(text ? text : u"", SysStringLen(text));
}

std::u16string number(long long value)
{
    return kv::text::utf8ToUtf16(std::to_string(value));
}

// Converts into a second variant, so the record's value keeps its type. A value that has no string
// form gives an empty text.
std::u16string textOf(const VARIANT& value)
{
    kv::com::Variant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.vt != VT_BSTR)
        return {};
    return bstrText(text.bstrVal);
}

}  // namespace

// The cell text of the date and time: local time in the user's default locale.
std::u16string localDateText(DATE utc)
{
    DATE local = 0;
    if (!kv::com::utcDateToLocal(utc, &local))
        return {};
    kv::com::Variant date(local, VT_DATE), text;
    if (FAILED(VariantChangeTypeEx(&text, &date, LOCALE_USER_DEFAULT, 0, VT_BSTR)) || text.vt != VT_BSTR)
        return {};
    return bstrText(text.bstrVal);
}

namespace {

// The field text of the date and time: local time as the C library's "%c" gives it.
std::u16string localDateTextC(DATE utc)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(kv::com::timePointFromDate(utc));
    std::tm tm{};
    char buffer[128] = {};
    // strftime returns 0 when the result does not fit the buffer, whose contents are then
    // undefined, so the text stays empty.
    if (!localtime_r(&t, &tm) || std::strftime(buffer, sizeof buffer, "%c", &tm) == 0)
        return {};
    return kv::text::utf8ToUtf16(buffer);
}

// The lookup holds a reference to the record and must not be used after the record is gone. Names
// match without case and the first match wins. A missing field gives nullopt, while a field whose
// value cannot be converted gives an empty text.
kv::viewer::ParameterLookup parametersOf(const CEventRecord& record)
{
    return [&record](std::u16string_view name) -> std::optional<std::u16string> {
        for (const auto& [field, value] : record.extendedFields)
            if (equalsNoCase(field, name))
                return textOf(value);
        return std::nullopt;
    };
}

}  // namespace

// The lowest set bit wins, so the gravest severity is shown: 6 (2 + 4) gives the warning image. A
// value with none of the four bits gets the blank image, not -1.
int severityImage(LONG severity)
{
    if (severity & 1)
        return kImageError;
    if (severity & 2)
        return kImageWarning;
    if (severity & 4)
        return kImageInformation;
    if (severity & 8)
        return kImageAudit;
    return kImageBlank;
}

// The highest set bit wins, the reverse of severityImage: 5 (4 + 1) gives the engineer image.
// Without any of the bits the result is -1, and onItemRequest then reports no image.
int audienceImage(LONG audience)
{
    if (audience & 8)
        return kImageOperator;
    if (audience & 4)
        return kImageEngineer;
    if (audience & 2)
        return kImageDeveloper;
    if (audience & 1)
        return kImageAudienceZentrac;
    return -1;
}

int chainImage(ChainState state)
{
    switch (state) {
    case ChainState::None:
        return kImageBlank;
    case ChainState::HideChildren:
        return kImageChainCollapsed;
    case ChainState::ShowChildren:
        return kImageChainExpanded;
    case ChainState::Child:
        return kImageChild;
    case ChainState::LastChild:
        return kImageLastChild;
    }
    return -1;
}

// A text of exactly 256 characters passes whole. One of 257 with ellipsis keeps 253 and gains
// three dots; without ellipsis it only loses its last character.
std::u16string fitCellText(std::u16string_view text, bool ellipsis)
{
    if (text.size() <= kCellTextLength)
        return std::u16string(text);
    if (ellipsis)
        return std::u16string(text.substr(0, kEllipsisKeep)) + u"...";
    return std::u16string(text.substr(0, kCellTextLength));
}

ReportViewModel::ReportViewModel(ReportViewHost& host, ReportModel& list, ReportListWindow& window)
    : host_(host), list_(list), window_(window)
{
}

// Other hints are ignored, among them the selection hint that this class itself sends to all
// views.
void ReportViewModel::update(LONG hint, const RowShift* shift)
{
    switch (hint) {
    case kHintReset:
        reset();
        break;
    case kHintRows:
        rowsChanged(shift);
        break;
    case kHintLayout:
        RebuildColumns();
        break;
    default:
        break;
    }
}

void ReportViewModel::reset()
{
    // One row stays so that previewLine has a place for the loading or error text while the
    // document has no event for it.
    list_.setItemCount(1);
    list_.invalidateCachedItem(NoRow);
    selected_.clear();
    list_.clearSelection();
    window_.repaint();
}

// Rows added or removed at the head renumber the rows after them, so the scroll position and the
// selection move by the same amount. With a headShift of 50, top row 10 becomes 60 and selected
// row 3 becomes 53; with -50, selected row 20 would become -30 and is dropped. Without a shift
// both stay as they are.
void ReportViewModel::rowsChanged(const RowShift* shift)
{
    window_.setRedraw(false);
    updating_ = true;
    const int count = int(host_.document().GetItemCount());
    list_.setItemCount(count);
    if (shift && shift->headShift != 0) {
        const int head = shift->headShift;
        // The inner max keeps the upper bound at 0 for an empty list, because std::clamp needs a
        // lower bound that is not above the upper one.
        const int top = std::clamp(list_.topRow() + head, 0, std::max(count - 1, 0));
        list_.ensureVisible(top, true);
        std::vector<int> moved;
        for (int row : selected_)
            if (row + head >= 0 && row + head < count)
                moved.push_back(row + head);
        selected_ = std::move(moved);
        list_.clearSelection();
        for (int row : selected_)
            list_.selectRow(row, true);
    }
    updating_ = false;
    list_.invalidateCachedItem(NoRow);
    window_.setRedraw(true);
    window_.repaint();
}

void ReportViewModel::RebuildColumns()
{
    if (rebuilding_)
        return;
    // Taking columns out and putting them in can come back as ColumnChanged; the flag keeps
    // writeColumnsBack from storing a half-built layout.
    rebuilding_ = true;
    window_.setRedraw(false);
    const kv::viewer::FieldTable& table = host_.fieldGroups();
    SAFEARRAY* columns = host_.columns();
    list_.hideAllColumns();
    list_.deleteAllSubItems();
    // Shown columns by position; a column keeps its subitem whether it is shown or not, so
    // subitem n stays column n.
    std::multimap<LONG, int> shown;
    const LONG count = columnCount(columns);
    for (LONG n = 0; n < count; ++n) {
        ColumnEntry entry;
        readColumn(columns, n, entry);
        ReportSubItem def;
        def.caption = columnHeaderText(columns, n, table);
        // The image columns ignore the width in the array: equal minimum and maximum widths pin
        // them at 20.
        if (n < LONG(std::size(kHeaderImages))) {
            def.format = kImageColumnFormat;
            def.width = -1;
            def.minWidth = def.maxWidth = kFixedColumnWidth;
            def.image = kHeaderImages[n];
        } else {
            def.format = kTextColumnFormat;
            def.width = entry.width;
        }
        list_.defineSubItem(int(n), def);
        // A column without a header text stays out of the report.
        if (entry.visible && !def.caption.empty())
            shown.emplace(entry.position, int(n));
    }
    // Stored positions only give the order. Positions 0, 2, 2 and 7 become 0, 1, 2 and 3, and
    // columns with equal positions keep their column order, since a multimap holds equal keys in
    // insertion order.
    int position = 0;
    for (const auto& [at, subitem] : shown)
        list_.insertColumn(subitem, position++);
    // A locked layout disables the header, where the user would otherwise change the columns.
    window_.enableHeader(!host_.document().layoutLocked);
    if (!host_.connectionString().empty())
        host_.loadMessages();
    list_.invalidateCachedItem(NoRow);
    window_.setRedraw(true);
    window_.repaint();
    rebuilding_ = false;
}

// Reads the layout the user made in the list and stores it as visibility, width and position of
// each column. The flag also covers the notice to the host at the end: if that comes back here as
// a layout hint, RebuildColumns returns at once.
void ReportViewModel::writeColumnsBack()
{
    if (rebuilding_)
        return;
    rebuilding_ = true;
    SAFEARRAY* columns = host_.columns();
    const LONG count = columnCount(columns);
    std::vector<ColumnEntry> entries(std::size_t(std::max<LONG>(count, 0)));
    // Shown columns take their display positions; hidden ones follow in their old order, so
    // the positions stay the numbers 0 to n - 1.
    std::vector<std::pair<std::pair<int, LONG>, LONG>> order;
    // The sort key is shown before hidden, then place. With columns 2, 0, 4 on display and 1 and 3
    // hidden at old positions 1 and 3, the new positions are 2 at 0, 0 at 1, 4 at 2, 1 at 3 and 3
    // at 4.
    for (LONG n = 0; n < count; ++n) {
        ColumnEntry& entry = entries[std::size_t(n)];
        readColumn(columns, n, entry);
        // The array may hold more columns than the list has subitems; such a column counts as
        // hidden.
        const int at = n < list_.subItemCount() ? list_.findColumn(int(n)) : -1;
        entry.visible = at >= 0;
        // A hidden column keeps its stored width, so it comes back at that width when it is shown
        // again.
        if (entry.visible && n >= LONG(std::size(kHeaderImages)))
            entry.width = list_.getColumnWidth(int(n));
        order.push_back({{entry.visible ? 0 : 1, entry.visible ? LONG(at) : entry.position}, n});
    }
    std::sort(order.begin(), order.end());
    for (std::size_t p = 0; p < order.size(); ++p)
        entries[std::size_t(order[p].second)].position = LONG(p);
    for (LONG n = 0; n < count; ++n)
        writeColumn(columns, n, entries[std::size_t(n)]);
    // The host is told only after the whole array is written, so whoever reads it then finds the
    // complete layout.
    host_.columnLayoutChanged();
    rebuilding_ = false;
}

// Returns the number of rows copied, 0 for a null buffer or a count of 0 or less. With rows 7, 2
// and 5 selected, a count of 2 gives 7 and 2.
int ReportViewModel::GetSelectedRows(int* rows, int count) const
{
    if (!rows || count <= 0)
        return 0;
    const int n = std::min(count, int(selected_.size()));
    std::copy_n(selected_.begin(), n, rows);
    return n;
}

// A linear search, since selected_ is in selection order and not sorted. It runs for every item
// request, so its cost grows with the size of the selection.
bool ReportViewModel::isSelected(int row) const
{
    return std::find(selected_.begin(), selected_.end(), row) != selected_.end();
}

// Sends no selection hint itself; doubleClick sends one after calling it.
void ReportViewModel::dropSelection()
{
    selected_.clear();
    list_.clearSelection();
    window_.repaint();
}

std::u16string ReportViewModel::cellText(const CEventRecord& record, int subitem, bool& ellipsis)
{
    ellipsis = false;
    switch (subitem) {
    case 3:
        return localDateText(record.dateTime);
    case 4:
        return record.location;
    case 5:
        return record.provider;
    case 6:
        return record.userName;
    case 7:
        // The cast to ULONG shows a negative verbosity as a large positive number, -1 as
        // 4294967295 with a 32-bit LONG. FormatFieldText writes the same field signed.
        return number(static_cast<unsigned long>(static_cast<ULONG>(record.verbosity)));
    case kMessageColumn:
        ellipsis = true;
        return record.message;
    case kUserDescriptionColumn:
        ellipsis = true;
        return record.userDescription;
    default:
        break;
    }
    // Other subitems go through the column's field index: header 12 means k = 2, which the table
    // knows as kBaseFieldCount + 2. A column without an extended field, or a field that formats to
    // nothing, gives a single space.
    ellipsis = true;
    std::u16string text;
    if (const auto k = extendedFieldOfColumn(host_.columns(), subitem))
        host_.fieldGroups().FormatFieldValue(parametersOf(record), int(kv::viewer::kBaseFieldCount + *k), text);
    return text.empty() ? u" " : text;
}

long ReportViewModel::onItemRequest(ReportItem& item)
{
    // Answered before the updating_ test, so row heights stay right while the rows are changing.
    if (host_.document().previewVisible) {
        item.mask |= ItemPreviewHeight;
        item.previewHeight = kPreviewHeight;
    }
    if (updating_)
        return 0;
    if (const EventRecordPtr record = host_.document().GetEvent(item.item)) {
        int image = -1;
        switch (item.subitem) {
        // Subitem -1 asks about the row as a whole, which has neither image nor text.
        case -1:
            break;
        case kSeverityColumn:
            image = severityImage(record->severity);
            break;
        case kAudienceColumn:
            image = audienceImage(record->audience);
            break;
        case kChainColumn:
            image = chainImage(record->chainState);
            break;
        default:
            // Without a buffer no text was asked for, and the formatting is saved.
            if (item.text && item.textLength > 0) {
                bool ellipsis = false;
                const std::u16string full = cellText(*record, item.subitem, ellipsis);
                const std::u16string text = fitCellText(full, ellipsis);
                const std::size_t n = std::min(text.size(), std::size_t(item.textLength));
                std::copy_n(text.begin(), n, item.text);
                item.text[n] = u'\0';
            }
            break;
        }
        if (image >= 0) {
            item.mask |= ItemImage;
            item.image = image;
        }
    }
    // Stands outside the record branch, so a selected row shows as selected even before its event
    // is loaded.
    if (isSelected(item.item)) {
        item.mask |= ItemState;
        item.state |= ItemStateSelected;
    }
    return 0;
}

bool ReportViewModel::previewLine(int item, uint32_t state, PreviewLine& line)
{
    if (updating_)
        return false;
    CViewerDocument& document = host_.document();
    const EventRecordPtr record = document.GetEvent(item);
    line.selected = (state & ItemStateSelected) != 0;
    // The line goes on below an expanded parent and each child but the last; LastChild ends it.
    line.chainContinues =
        record && (record->chainState == ChainState::ShowChildren || record->chainState == ChainState::Child);
    if (record) {
        line.text = record->message;
        // Each line break character becomes one space, so a CR LF pair leaves two.
        std::replace_if(
            line.text.begin(), line.text.end(), [](char16_t c) { return c == u'\n' || c == u'\r'; }, u' ');
    } else {
        line.text = document.loadError() ? document.errorText() : viewerString(kIdsLoading);
    }
    return true;
}

void ReportViewModel::onStateChanged(const ReportNotify& n)
{
    if (n.state & ItemStateSelected) {
        // A repeated notice must not add the row twice, or GetSelectedCount would be too high.
        // Erasing a row that is not there does nothing.
        if (!isSelected(n.item))
            selected_.push_back(n.item);
    } else {
        std::erase(selected_, n.item);
    }
    // The detail view shows the selected event; this view has nothing to do for the hint.
    host_.document().UpdateAllViews(kHintSelection);
}

long ReportViewModel::chainClick(int item, bool doubleClick)
{
    const EventRecordPtr record = host_.document().GetEvent(item);
    if (!record)
        return 1;
    if (record->chainState == ChainState::HideChildren) {
        host_.document().ToggleChildren(item, true, true);
    } else if (record->chainState == ChainState::ShowChildren) {
        // A selected child row goes with the collapse: the click looks at every child row,
        // the double click at the first only.
        const int last = doubleClick ? item + 1 : item + int(record->children.size());
        // Checked before the collapse, while the row numbers still mean the children. For item 4
        // with three children, a click looks at rows 5 to 7 and a double click at row 5. One hit
        // drops the whole selection, not just that child.
        for (int row = item + 1; row <= last; ++row) {
            if (isSelected(row)) {
                dropSelection();
                break;
            }
        }
        host_.document().ToggleChildren(item, false, true);
    }
    return 1;
}

long ReportViewModel::click(ReportNotify& n)
{
    const long answer = n.subitem == kChainColumn ? chainClick(n.item, false) : 0;
    host_.rowEvent(n.item, false);
    return answer;
}

// In the chain column it toggles the chain. Elsewhere, a selected row keeps the selection and
// answers 1, while an unselected row clears it and tells the other views. The row event follows in
// each case.
long ReportViewModel::doubleClick(ReportNotify& n)
{
    long answer = 0;
    if (n.subitem == kChainColumn) {
        answer = chainClick(n.item, true);
    } else if (isSelected(n.item)) {
        answer = 1;
    } else {
        dropSelection();
        host_.document().UpdateAllViews(kHintSelection);
    }
    host_.rowEvent(n.item, true);
    return answer;
}

long ReportViewModel::onNotify(ReportNotification code, ReportNotify& n)
{
    switch (code) {
    case ItemStateChanged:
        onStateChanged(n);
        return 0;
    case Click:
        return click(n);
    case DoubleClick:
        return doubleClick(n);
    case KeyDown:
        if (n.keyFlags != kEnterKey)
            return 0;
        // Enter acts as a click in the chain column of the row, so it toggles the chain and raises
        // the row event too.
        n.subitem = kChainColumn;
        return click(n);
    case ColumnChanged:
        writeColumnsBack();
        return 0;
    default:
        return 0;
    }
}

// Base field names are tried first, so an extended field of the same name is not reached. Any
// other name goes to the field table with index -1, and the table's answer becomes the result.
bool ReportViewModel::FormatFieldText(const CEventRecord* record, std::u16string_view name, std::u16string& text) const
{
    if (!record)
        return false;
    static constexpr const char16_t* kAudienceNames[] = {u"Zentrac", u"Developer", u"Engineer", u"Operator"};
    // Indexed by the numeric value of ChainState, so the order here has to follow the enum.
    static constexpr const char16_t* kChainNames[] = {u"None", u"HideChildren", u"ShowChildren", u"Child",
                                                      u"LastChild"};
    if (equalsNoCase(name, u"audience")) {
        // The lowest set bit gives the name, whereas audienceImage goes by the highest: 5 reads as
        // Zentrac here. With none of the four bits set, text keeps what the caller passed in.
        for (int bit = 0; bit < 4; ++bit) {
            if (record->audience & (1 << bit)) {
                text = kAudienceNames[bit];
                break;
            }
        }
    } else if (equalsNoCase(name, u"severity")) {
        const LONG s = record->severity;
        // Same precedence as severityImage; a value without any of the four bits is written as a
        // number, so 16 gives "16".
        text = (s & 1) ? u"Error" : (s & 2) ? u"Warning" : (s & 4) ? u"Info" : (s & 8) ? u"Audit" : number(s);
    } else if (equalsNoCase(name, u"arglist")) {
        const auto state = std::size_t(record->chainState);
        if (state < std::size(kChainNames))
            text = kChainNames[state];
    } else if (equalsNoCase(name, u"datetime")) {
        text = localDateTextC(record->dateTime);
    } else if (equalsNoCase(name, u"location")) {
        text = record->location;
    } else if (equalsNoCase(name, u"provider")) {
        text = record->provider;
    } else if (equalsNoCase(name, u"username")) {
        text = record->userName;
    } else if (equalsNoCase(name, u"verbosity")) {
        text = number(record->verbosity);
    } else if (equalsNoCase(name, u"msgtext")) {
        text = record->message;
    } else if (equalsNoCase(name, u"userdescription")) {
        text = record->userDescription;
    } else {
        text.clear();
        return host_.fieldGroups().FormatFieldValue(parametersOf(*record), -1, text, name);
    }
    return true;
}

}  // namespace kv::diagnostics::viewer
