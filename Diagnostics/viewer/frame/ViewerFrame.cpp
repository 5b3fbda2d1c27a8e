/*
 * Divides the frame between a report widget and a detail widget and keeps the split as a
 * percentage in the document, not as pixels. A drag passes from the handle through splitterMoved
 * to TrackRowSize, which stores the percentage; a resize reaches RecalcLayout, which turns it back
 * into row heights. Hiding the detail widget moves the report widget into the frame and disables
 * the splitter, which stops the splitter's own RecalcLayout.
 */
#include "Diagnostics/viewer/frame/ViewerFrame.h"

#include <QResizeEvent>

#include <algorithm>

namespace kv::diagnostics::viewer {

namespace {

const QString kFirstPane = QString::number(kFirstPaneId);

}  // namespace

std::uint8_t detailPercentAfterDrag(int height, int y)
{
    if (height <= 0)
        return 0;
    y = std::clamp(y, 0, height);
    // The cast drops the fraction: y 240 of 300 gives 60 / 300 * 100 = 20. The clamp keeps the
    // result within 0 to 100, so it fits the byte.
    return static_cast<std::uint8_t>(static_cast<double>(height - y) / height * 100);
}

namespace {

// Reads the lock flag at each event, so a change of the lock works on the existing handle. While
// locked, the mouse events end here and the base class never starts a drag.
class LockableHandle final : public QSplitterHandle {
public:
    LockableHandle(Qt::Orientation orientation, QSplitter* parent, const CViewerDocument& document)
        : QSplitterHandle(orientation, parent), document_(document)
    {
    }

protected:
    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
            setCursor(document_.layoutLocked ? Qt::ArrowCursor : Qt::SplitVCursor);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (document_.layoutLocked) {
                e->accept();
                return true;
            }
            break;
        default:
            break;
        }
        return QSplitterHandle::event(e);
    }

private:
    const CViewerDocument& document_;
};

}  // namespace

QSplitterHandle* CViewerSplitterWnd::createHandle()
{
    return new LockableHandle(orientation(), this, document_);
}

CViewerSplitterWnd::CViewerSplitterWnd(CViewerDocument& document, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), document_(document)
{
    setChildrenCollapsible(true);
    // QSplitter emits this for moves of the handle, not for setSizes, so RecalcLayout does not
    // overwrite the stored share with a rounded one.
    connect(this, &QSplitter::splitterMoved, this, [this](int pos, int) { TrackRowSize(pos); });
}

void CViewerSplitterWnd::RecalcLayout()
{
    if (!isEnabled() || count() < 2)
        return;
    const int height = this->height();
    const int upper = reportRowHeight(height, document_.detailHeight);
    // The handle's height comes off the lower row; max keeps that row from going negative when the
    // upper one takes everything.
    setSizes({upper, std::max(0, height - handleWidth() - upper)});
}

void CViewerSplitterWnd::TrackRowSize(int y)
{
    document_.detailHeight = detailPercentAfterDrag(height(), y);
}

void CViewerSplitterWnd::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    const bool minimised = window()->isMinimized();
    if (!minimised && event->size().width() > 0 && event->size().height() > 0)
        RecalcLayout();
}

CViewerFrame::CViewerFrame(CViewerDocument& document, QWidget* reportView, QWidget* detailView, QWidget* parent)
    : QWidget(parent), document_(document), splitter_(new CViewerSplitterWnd(document, this)), reportView_(reportView)
{
    const int percent = document_.detailHeight;
    splitter_->setObjectName(kFirstPane);
    reportView->setObjectName(kFirstPane);
    detailView->setObjectName(QString::number(kSecondRowPaneId));
    splitter_->addWidget(reportView);
    splitter_->addWidget(detailView);
    splitter_->setGeometry(rect());
    splitter_->setSizes({initialReportHeight(height(), percent), 0});
    ShowDetailPane(document_.detailVisible);
}

void CViewerFrame::ShowDetailPane(bool show)
{
    // shown_ starts as true, so the constructor's call with true skips the move and only lays out
    // the rows.
    if (show != shown_ && reportView_) {
        if (show) {
            splitter_->insertWidget(0, reportView_);
            splitter_->setObjectName(kFirstPane);
            splitter_->show();
        } else {
            splitter_->setObjectName(QString());
            reportView_->setParent(this);
            // setParent hides a widget, so it has to be shown again.
            reportView_->show();
            splitter_->hide();
        }
        reportView_->setObjectName(kFirstPane);
        // Must come before the splitter's RecalcLayout below, which does nothing while the
        // splitter is disabled.
        splitter_->setEnabled(show);
        shown_ = show;
        RecalcLayout();
    }
    splitter_->RecalcLayout();
}

void CViewerFrame::RecalcLayout()
{
    if (shown_)
        splitter_->setGeometry(rect());
    else if (reportView_)
        reportView_->setGeometry(rect());
}

void CViewerFrame::resizeEvent(QResizeEvent*)
{
    RecalcLayout();
}

}  // namespace kv::diagnostics::viewer
