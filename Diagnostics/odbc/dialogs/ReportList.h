// The report-mode lists of the dialogs: one selectable row per entry with a header, and the
// hit tests of a double click on an entry.
#pragma once

#include <QString>

#include <functional>

#include <string>
#include <string_view>

class QPoint;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace kv::odbc::dialogs {

QString ToQString(std::u16string_view text);
std::u16string FromQString(const QString& text);

// A bordered list of rows with single selection; `id` is its objectName.
QTreeWidget* MakeReportList(QWidget* parent, const char* id, bool selectable = true);

// Appends a row, or with `sorted` inserts it where ascending order without case puts it.
QTreeWidgetItem* InsertRow(QTreeWidget* list, const QString& text, bool sorted);

// The first selected row's index and its text (at most 128 characters), or -1.
int FirstSelected(QTreeWidget* list, std::u16string* text = nullptr);

// Selects and focuses `item`.
void SelectRow(QTreeWidget* list, QTreeWidgetItem* item);

// Whether `point` (viewport coordinates) lies on `item`'s first cell, or on the text in
// it: from the cell's left edge across the text's width (at most to the cell's right edge).
bool OnRowLabel(QTreeWidget* list, QTreeWidgetItem* item, const QPoint& point);
bool OnRowText(QTreeWidget* list, QTreeWidgetItem* item, const QPoint& point);

// Gives each of the list's `columns` columns the width of 1/`share` of the list, once the
// list has its size (when it is first shown).
void ShareColumns(QTreeWidget* list, int columns, int share);

// Hands every double click on `list` (viewport coordinates) to `handler`, which returns
// whether it handled it (the list then does not see it).
void WatchDoubleClicks(QTreeWidget* list, std::function<bool(const QPoint&)> handler);

}  // namespace kv::odbc::dialogs
