/*
 * Supplies the list widget shared by the dialogs, with row insertion, selection lookup and hit
 * tests for double clicks. The functions keep no state of their own; the two event filters hold
 * what they need and belong to the list, so they go away with it. A double click reaches the
 * caller's handler through a filter on the viewport, and its point is then measured against the
 * first column by OnRowLabel or OnRowText, in the same coordinates.
 */
#include "Diagnostics/odbc/dialogs/ReportList.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QTreeWidget>

namespace kv::odbc::dialogs {

namespace {

constexpr int kMaxItemChars = 128;

// Takes top and height from the row and left and width from the header's first section, so the
// rectangle follows both scrolling and column resizing.
QRect labelRect(QTreeWidget* list, QTreeWidgetItem* item)
{
    const QRect row = list->visualItemRect(item);
    const QHeaderView* header = list->header();
    return QRect(header->sectionViewportPosition(0), row.top(), header->sectionSize(0), row.height());
}

class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QObject* parent, std::function<bool(const QPoint&)> handler)
        : QObject(parent), handler_(std::move(handler))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sits on the viewport, so the position is already in viewport coordinates.
        // Returning true stops the event before the list acts on it.
        if (event->type() == QEvent::MouseButtonDblClick)
            return handler_(static_cast<QMouseEvent*>(event)->position().toPoint());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(const QPoint&)> handler_;
};

// Works once: the widths are set at the first Show event, and later resizing by the user is left
// alone.
class ColumnSharer : public QObject {
public:
    ColumnSharer(QTreeWidget* list, int columns, int share) : QObject(list), list_(list), columns_(columns), share_(share)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // Whole-number division, so 301 pixels with a share of 3 gives 100 per column. `share`
            // must not be zero.
            const int width = list_->contentsRect().width() / share_;
            for (int column = 0; column < columns_; ++column)
                list_->header()->resizeSection(column, width);
            list_->removeEventFilter(this);
            // Deletion waits for the event loop, because this object is still running its own
            // eventFilter.
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTreeWidget* list_;
    int columns_;
    int share_;
};

}  // namespace

void ShareColumns(QTreeWidget* list, int columns, int share)
{
    list->installEventFilter(new ColumnSharer(list, columns, share));
}

void WatchDoubleClicks(QTreeWidget* list, std::function<bool(const QPoint&)> handler)
{
    list->viewport()->installEventFilter(new DoubleClickFilter(list, std::move(handler)));
}

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text)
{
    // Copies by length, so the result does not depend on the QString afterwards.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

QTreeWidget* MakeReportList(QWidget* parent, const char* id, bool selectable)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(id);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(selectable ? QAbstractItemView::SingleSelection : QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionsClickable(true);
    list->header()->setSectionsMovable(false);
    // Without this the last column would stretch and undo the widths set by ShareColumns.
    list->header()->setStretchLastSection(false);
    return list;
}

QTreeWidgetItem* InsertRow(QTreeWidget* list, const QString& text, bool sorted)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    int at = list->topLevelItemCount();
    if (sorted) {
        at = 0;
        // Passes over equal texts as well, so a new row lands after its equals: "b" put into a, B,
        // c goes to index 2.
        while (at < list->topLevelItemCount() &&
               QString::compare(list->topLevelItem(at)->text(0), text, Qt::CaseInsensitive) <= 0)
            ++at;
    }
    list->insertTopLevelItem(at, item);
    return item;
}

// `text` is written only when a row is found; on -1 the caller's string keeps its value. Callers
// rely on this to remember the last choice.
int FirstSelected(QTreeWidget* list, std::u16string* text)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->isSelected()) {
            if (text)
                *text = FromQString(item->text(0).left(kMaxItemChars));
            return i;
        }
    }
    return -1;
}

void SelectRow(QTreeWidget* list, QTreeWidgetItem* item)
{
    list->setCurrentItem(item);
    item->setSelected(true);
}

bool OnRowLabel(QTreeWidget* list, QTreeWidgetItem* item, const QPoint& point)
{
    return item && labelRect(list, item).contains(point);
}

bool OnRowText(QTreeWidget* list, QTreeWidgetItem* item, const QPoint& point)
{
    if (!item)
        return false;
    const QRect label = labelRect(list, item);
    // The view draws the text after a margin on either side.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // With the cell's left edge at 0, a margin of 3 and text 40 wide, the right limit is 46; in a
    // cell 30 wide it is 29, the cell's last pixel.
    const int textRight = std::min(label.left() + 2 * margin + list->fontMetrics().horizontalAdvance(item->text(0)),
                                   label.right());
    return point.x() >= label.left() && point.x() <= textRight && point.y() >= label.top() &&
           point.y() <= label.bottom();
}

}  // namespace kv::odbc::dialogs
