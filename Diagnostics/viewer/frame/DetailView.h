// CDetailView: the lower pane of the viewer's frame. It shows the one selected event in
// full (DetailLayout) or a one-line status: the load error, no selection, the selected
// event still loading, or several events selected. It follows the document's hints 1 to 3.
#pragma once

#include "Diagnostics/viewer/document/ViewerDocument.h"
#include "Diagnostics/viewer/frame/DetailLayout.h"

#include <QAbstractScrollArea>

#include <functional>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer {

// Where the pane learns what to show: the report's selected rows (in selection order) and
// the control's columns.
struct DetailSources {
    std::function<std::vector<LONG>()> selectedRows;
    std::function<std::vector<DetailColumn>()> columns;
};

class CDetailView final : public QAbstractScrollArea, public DocumentView {
public:
    CDetailView(CViewerDocument& document, kv::viewer::FieldTable& fields, DetailSources sources,
                QWidget* parent = nullptr);
    ~CDetailView() override;

    void OnUpdate(LONG hint, const RowShift* shift) override;

    // What the last update laid out: the event shown (null with a status line) and the
    // status line (empty with an event).
    const EventRecordPtr& shownEvent() const { return shown_; }
    const std::u16string& statusText() const { return status_; }
    // The size the content takes.
    QSize contentSize() const { return content_; }
    // The splitter may give the pane any height down to nothing.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Lays the pane out for `width` and returns the size of its content.
    QSize layOut(int width);
    void setScrollSizes(QSize size);

    CViewerDocument& document_;
    DetailFields fields_;
    DetailSources sources_;
    QFont normal_;
    QFont bold_;
    // Held while shown: the loader may trim the cache meanwhile, the record stays valid.
    EventRecordPtr shown_;
    std::u16string status_;
    std::vector<DetailColumn> columns_;
    QSize content_;
    bool updating_ = false;  // a scroll bar shown by an update resizes the viewport
};

}  // namespace kv::diagnostics::viewer
