// CViewerFrame: the viewer control's client, the report view over the detail pane in a
// splitter (CViewerSplitterWnd) whose share for the detail pane is a percentage kept in
// the document. Hiding the detail pane takes the report view out of the splitter and lets
// it fill the frame. Pane identifiers are the widgets' objectNames.
#pragma once

#include "Diagnostics/viewer/document/ViewerDocument.h"

#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <cstdint>

namespace kv::diagnostics::viewer {

// The frame's client pane, also the splitter's pane (0, 0); pane (1, 0) is 16 further.
inline constexpr int kFirstPaneId = 0xE900;
inline constexpr int kSecondRowPaneId = kFirstPaneId + 16;

// The report view's height when the frame builds it in a client `height` high.
constexpr int initialReportHeight(int height, int percent)
{
    return height - percent * height / 100;
}

// The ideal height of the splitter's upper row.
inline int reportRowHeight(int height, int percent)
{
    return static_cast<int>((100 - percent) * 0.01 * height);
}

// The detail pane's percentage after the bar was dragged to `y` in a splitter `height`
// high; a position outside the splitter counts as its nearer edge.
std::uint8_t detailPercentAfterDrag(int height, int y);

class CViewerSplitterWnd final : public QSplitter {
public:
    CViewerSplitterWnd(CViewerDocument& document, QWidget* parent);

    // Gives the upper row the document's share (only while the splitter is enabled).
    void RecalcLayout();
    // Stores the percentage that the bar's new position `y` leaves the detail pane.
    void TrackRowSize(int y);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The bar between the panes, which the mouse moves only while the layout is not locked.
    QSplitterHandle* createHandle() override;

private:
    CViewerDocument& document_;
};

class CViewerFrame final : public QWidget {
public:
    // Takes both views as its children; the document's flag says whether the detail pane shows.
    CViewerFrame(CViewerDocument& document, QWidget* reportView, QWidget* detailView, QWidget* parent);

    void ShowDetailPane(bool show);
    bool detailPaneShown() const { return shown_; }
    QWidget* GetReportView() const { return reportView_; }
    CViewerSplitterWnd* splitter() const { return splitter_; }
    void RecalcLayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CViewerDocument& document_;
    CViewerSplitterWnd* splitter_;
    QPointer<QWidget> reportView_;
    bool shown_ = true;
};

}  // namespace kv::diagnostics::viewer
