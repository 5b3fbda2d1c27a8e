// The detail pane and the frame with their widgets (offscreen): what the pane shows for
// each selection, and the splitter's share of the detail pane as the frame lays it out.
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/fields/FieldTable.h"
#include "Diagnostics/viewer/frame/DetailCanvas.h"
#include "Diagnostics/viewer/frame/DetailView.h"
#include "Diagnostics/viewer/frame/ViewerFrame.h"
#include "platform/testing/TestApplication.h"
#include "platform/text/Utf.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSplitterHandle>
#include <QTest>

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer::testing {
namespace {

// Fills a COM out parameter from a held object. The AddRef gives the receiver a reference of its
// own, so its Release does not take away the one the fixture holds.
template <class I, class T>
HRESULT hand(const ComPtr<T>& object, I** out)
{
    *out = static_cast<I*>(object.get());
    (*out)->AddRef();
    return S_OK;
}

// A document over ten events, oldest first, with the first batch loaded; event 3 has a
// chain of two.
class PaneTest : public ::testing::Test {
protected:
    // The application object has to exist before a test creates its first widget, so it comes
    // first.
    PaneTest()
    {
        kv::testing::testApplication();
        reader_->cursor.chains = {{3, 2}};
        manager_->local = {S_OK, ComPtr<IEnumUnknown>(static_cast<IQVXDiagnosticReader*>(reader_.get())), {}};
        DocumentServices s;
        // The lambda holds its own reference to the manager, so the manager lives as long as the
        // services do.
        s.createLogManager = [m = manager_](IQVXDiagnosticLogMgrEx** out) { return hand(m, out); };
        // The native event log is made to fail, so the ten events come from the fake reader alone.
        s.createEventLogAdaptor = [](IQvxDiagnosticNativeLocalRead**) { return E_FAIL; };
        s.startLoadStep = std::chrono::milliseconds(0);
        document_ = std::make_unique<CViewerDocument>(std::move(s));
        // Attached before any load starts, so that no message of the loader is missed.
        receiver_->attach(*document_);
        document_->setInitialOldest(true);
    }

    // StartLoad alone brings no rows: the request for row 0 finds nothing yet and wakes the
    // loader, whose first message then reports progress. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    void load()
    {
        ASSERT_EQ(document_->StartLoad(), S_OK);
        ASSERT_EQ(document_->GetEvent(0), nullptr);
        ASSERT_EQ(receiver_->waitFor(1).message, kLoadProgress);
        ASSERT_EQ(document_->GetItemCount(), 10);
    }

    // The pane reads selected_ through the lambda when it updates. A test therefore sets selected_
    // first and then calls UpdateAllViews; changing selected_ alone changes nothing on the pane.
    // The view must go before the fixture, whose members it refers to.
    std::unique_ptr<CDetailView> pane()
    {
        DetailSources sources;
        sources.selectedRows = [this] { return selected_; };
        sources.columns = [] {
            return std::vector<DetailColumn>{{u"severity", u"Severity", true, 0}, {u"verbosity", u"Verbosity", true, 1}};
        };
        auto view = std::make_unique<CDetailView>(*document_, table_, std::move(sources));
        view->resize(500, 200);
        return view;
    }

    ComPtr<FakeLogManager> manager_ = kv::com::make<FakeLogManager>();
    ComPtr<FakeReader> reader_ = kv::com::make<FakeReader>(10);
    std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
    std::unique_ptr<CViewerDocument> document_;
    kv::viewer::FieldTable table_;
    std::vector<LONG> selected_;
};

// The events are oldest first, so row 2 is event 3. With its chain expanded, the two children take
// rows 3 and 4, which is why row 4 is event 5 in one case and child 2 in another.
TEST_F(PaneTest, ShowsTheOneSelectedEventOrAStatusLine)
{
    load();
    auto view = pane();
    const struct {
        const char* name;
        std::vector<LONG> rows;
        bool expand;                 // the chain of event 3 (row 2) shown first
        std::u16string message;      // of the event shown, or
        std::u16string status;       // the status line
    } cases[] = {
        {"nothing selected", {}, false, {}, viewerString(kIdsNoSelection)},
        {"one event", {4}, false, u"event 5", {}},
        {"several events", {4, 1}, false, {}, viewerString(kIdsManySelected)},
        {"a chain's head", {2}, true, u"event 3", {}},
        {"a chain member", {3}, true, u"child 1", {}},
        {"the last chain member", {4}, true, u"child 2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every case, so that no case depends on the chain state left by the one before.
        document_->ToggleChildren(2, c.expand, false);
        selected_ = c.rows;
        document_->UpdateAllViews(kHintSelection);
        if (c.message.empty()) {
            EXPECT_EQ(view->shownEvent(), nullptr);
            EXPECT_EQ(view->statusText(), c.status);
        } else {
            ASSERT_NE(view->shownEvent(), nullptr);
            EXPECT_EQ(view->shownEvent()->message, c.message);
            EXPECT_TRUE(view->statusText().empty());
            // A lower bound and not an exact height, since the widget measures with a real font
            // whose line height depends on the platform.
            EXPECT_GT(view->contentSize().height(), 3 * 13);
        }
    }
}

// The pane has to exist before StartLoad, because its own request for the selected row, made while
// it handles the update, is what starts the loading here. Nothing in the test calls GetEvent.
TEST_F(PaneTest, ALoadingEventIsShownWhenItsBatchArrives)
{
    auto view = pane();
    selected_ = {0};
    ASSERT_EQ(document_->StartLoad(), S_OK);  // hint 1: the pane asks for row 0
    EXPECT_EQ(view->shownEvent(), nullptr);
    EXPECT_EQ(view->statusText(), viewerString(kIdsItemLoading));
    ASSERT_EQ(receiver_->waitFor(1).message, kLoadProgress) << "the pane's request woke the loader";
    // The batch is in the cache by now; this update makes the pane ask for row 0 again, and this
    // time it gets the record.
    document_->UpdateAllViews(kHintRows);
    ASSERT_NE(view->shownEvent(), nullptr);
    EXPECT_EQ(view->shownEvent()->message, u"event 1");
}

// A row is selected and yet the pane shows the error, so the load error takes precedence over the
// selection. The failure is set up before StartLoad, since the first read has to hit it.
TEST_F(PaneTest, ALoadFailureReplacesEverything)
{
    reader_->failingCall = 1;
    reader_->failure = u"broken record";
    ASSERT_EQ(document_->StartLoad(), S_OK);
    ASSERT_EQ(document_->GetEvent(0), nullptr);
    ASSERT_EQ(receiver_->waitFor(1).message, kLoadFailed);
    // Created after the failure: the pane takes the error from the document's state at its next
    // update and need not have seen the failure happen.
    auto view = pane();
    selected_ = {0};
    document_->UpdateAllViews(kHintReset);
    EXPECT_EQ(view->shownEvent(), nullptr);
    EXPECT_EQ(view->statusText(), viewerString(kIdsReaderFailed));
}

// No hint is sent after the first update, so the new layout comes from the resize alone.
TEST_F(PaneTest, AResizeLaysThePaneOutForItsNewWidth)
{
    load();
    auto view = pane();
    selected_ = {4};
    document_->UpdateAllViews(kHintSelection);
    for (const int width : {500, 180, 640}) {
        SCOPED_TRACE(width);
        view->resize(width, 120);
        ASSERT_NE(view->shownEvent(), nullptr);
        // Compared with the viewport and not with the width set above, because a vertical scroll
        // bar may take part of that width.
        EXPECT_EQ(view->contentSize().width(), view->viewport()->width());
    }
}

// The pane shares ownership of the record, so clearing the document's cache does not free it. Row
// 1 is event 2.
TEST_F(PaneTest, TheShownEventOutlivesTheCache)
{
    load();
    auto view = pane();
    selected_ = {1};
    document_->UpdateAllViews(kHintSelection);
    ASSERT_NE(view->shownEvent(), nullptr);
    document_->ClearCache();
    EXPECT_EQ(view->shownEvent()->message, u"event 2");
    view->grab();  // paints from the record it holds
}

// A text drawn in a rectangle of its own width stays on one line (headings and labels are
// measured so), in either font and with the blanks and dashes that might break it.
TEST(PainterCanvasLines, ATextAsWideAsItsRectangleStaysOnOneLine)
{
    kv::testing::testApplication();
    QFont normal = QApplication::font(), bold = normal;
    bold.setBold(true);
    QImage image(800, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    PainterCanvas canvas(normal, bold, &painter);
    for (const DetailFont font : {DetailFont::Normal, DetailFont::Bold})
        for (const std::u16string text : {u"- Additional Fields -", u"User Description:", u"Message:",
                                          u"ZMT-1 Update Control", u"12/28/2026 10:58:58 PM"}) {
            // The rectangle is exactly as wide as the measured text. drawWrapped returns the
            // height it used, so more than one line height would mean that the text was broken.
            const QRect rect(0, 0, canvas.textWidth(text, font), canvas.lineHeight(font));
            EXPECT_EQ(canvas.drawWrapped(rect, text, font), canvas.lineHeight(font))
                << kv::text::utf16ToUtf8(text) << (font == DetailFont::Bold ? " bold" : "");
        }
}

// Both layout formulas drop fractions, but at different places, so they can differ by a pixel. For
// 301 pixels and 33 percent the first takes 9933 / 100 = 99 off and gives 202; the second cuts
// 201.67 down to 201.
TEST(SplitterFormulas, Table)
{
    const struct {
        int height;
        int percent;
        int created;  // the report view's height when the frame builds it
        int ideal;    // row 0's height at every later layout
    } layouts[] = {
        {300, 33, 201, 201}, {300, 0, 300, 300}, {300, 100, 0, 0}, {301, 33, 202, 201}, {0, 33, 0, 0},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(::testing::Message() << l.height << " pixels, " << l.percent << "%");
        EXPECT_EQ(initialReportHeight(l.height, l.percent), l.created);
        EXPECT_EQ(reportRowHeight(l.height, l.percent), l.ideal);
    }
    const struct {
        int height;
        int y;
        int percent;
    } drags[] = {
        {300, 240, 20}, {300, 0, 100}, {300, 300, 0}, {300, 201, 33}, {299, 100, 66},
        {300, -40, 100}, {300, 900, 0}, {0, 10, 0},  // outside the splitter: its nearer edge
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(::testing::Message() << "bar at " << d.y << " of " << d.height);
        EXPECT_EQ(detailPercentAfterDrag(d.height, d.y), d.percent);
    }
}

// Adds a top-level window with a frame in it. The frame, the report widget and the detail view are
// owned through their Qt parents, so the raw pointers are not deleted here. top_ is destroyed
// before the base fixture's members, so the detail view goes while the document and the field
// table still exist.
class FrameTest : public PaneTest {
protected:
    // The flag and the percentage are set before the frame is created, because its constructor
    // reads both. No row is selected, so the detail view needs no columns.
    void build(bool detailVisible, int percent)
    {
        document_->detailVisible = detailVisible;
        document_->detailHeight = std::uint8_t(percent);
        top_.resize(400, 300);
        report_ = new QWidget;
        DetailSources sources;
        sources.selectedRows = [] { return std::vector<LONG>{}; };
        detail_ = new CDetailView(*document_, table_, std::move(sources));
        frame_ = new CViewerFrame(*document_, report_, detail_, &top_);
        frame_->setGeometry(top_.rect());
        frame_->show();
        top_.show();
        // The geometry is final only once the window is up, so the tests measure after this wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top_));
    }

    int reportHeight() const { return frame_->splitter()->sizes().at(0); }
    // top_ has no layout object, so the frame does not follow its size and has to be set by hand.
    void resize(int height)
    {
        top_.resize(400, height);
        frame_->setGeometry(top_.rect());
    }

    QWidget top_;
    QWidget* report_ = nullptr;
    CDetailView* detail_ = nullptr;
    CViewerFrame* frame_ = nullptr;
};

// The rows follow from the share: 67 percent of 300 is 201 and of 500 is 335. Going back to 300
// gives 201 again, since each layout starts from the stored percentage and not from the previous
// pixels.
TEST_F(FrameTest, TheSplitterKeepsTheDetailPanesShare)
{
    build(true, 33);
    EXPECT_EQ(reportHeight(), 201);
    EXPECT_EQ(report_->parentWidget(), frame_->splitter());
    // The names are the pane identifiers in decimal: 0xE900 is 59648, and the second row is 16
    // further.
    EXPECT_EQ(frame_->splitter()->objectName(), "59648");
    EXPECT_EQ(detail_->objectName(), "59664");
    resize(500);
    EXPECT_EQ(reportHeight(), 335);
    EXPECT_EQ(document_->detailHeight, 33) << "a resize keeps the share";
    resize(300);
    EXPECT_EQ(reportHeight(), 201);
}

// Dragged to 240 of 300, the bar leaves the detail pane 60 pixels, or 20 percent, so at 600 the
// report gets 480. While locked the share stays 33, and the report gets 201 and then 402.
TEST_F(FrameTest, DraggingTheBarStoresTheShareUnlessTheLayoutIsLocked)
{
    const struct {
        bool locked;
        int reportHeight, detailHeight, afterResize;
    } cases[] = {{false, 240, 20, 480}, {true, 201, 33, 402}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked ? "locked" : "not locked");
        build(true, 33);
        document_->layoutLocked = c.locked;
        // Handle 1 lies between the two panes; QSplitter keeps handle 0 hidden.
        QSplitterHandle* handle = frame_->splitter()->handle(1);
        const QPoint grip(handle->width() / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Mouse positions are relative to the handle, so the distance to 240 is counted from where
        // the handle is now. It is read again for the release, because an unlocked handle has
        // moved by then.
        QTest::mouseMove(handle, grip + QPoint(0, 240 - handle->y()));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 240 - handle->y()));
        EXPECT_EQ(reportHeight(), c.reportHeight);
        EXPECT_EQ(document_->detailHeight, c.detailHeight);
        resize(600);
        EXPECT_EQ(reportHeight(), c.afterResize) << "the stored share is applied to the new height";
        // Removes this frame and its views from top_ before the next case builds new ones.
        delete frame_;
    }
}

// Goes through hidden, shown and hidden again, with shares that include both ends. The resize
// happens while the splitter is hidden, so showing it must lay it out for the new height of 200
// and not the old 300.
TEST_F(FrameTest, HidingAndShowingTheDetailPane)
{
    for (const int percent : {0, 33, 100}) {
        SCOPED_TRACE(percent);
        build(false, percent);
        EXPECT_FALSE(frame_->detailPaneShown());
        EXPECT_EQ(report_->parentWidget(), frame_);
        EXPECT_EQ(report_->geometry(), frame_->rect()) << "the report view fills the frame";
        EXPECT_EQ(report_->objectName(), "59648");
        EXPECT_FALSE(frame_->splitter()->isVisible());
        EXPECT_EQ(frame_->GetReportView(), report_);
        resize(200);
        EXPECT_EQ(report_->height(), 200);

        frame_->ShowDetailPane(true);
        EXPECT_TRUE(frame_->detailPaneShown());
        EXPECT_EQ(report_->parentWidget(), frame_->splitter());
        // The report widget has to return to index 0, or the detail pane would end up above it.
        EXPECT_EQ(frame_->splitter()->widget(0), report_);
        EXPECT_TRUE(frame_->splitter()->isVisible());
        // The bar keeps its height also when the report view takes all.
        EXPECT_EQ(reportHeight(), std::min(reportRowHeight(200, percent), 200 - frame_->splitter()->handleWidth()));
        EXPECT_EQ(frame_->GetReportView(), report_);

        frame_->ShowDetailPane(false);
        EXPECT_EQ(report_->parentWidget(), frame_);
        delete frame_;
    }
}

// While the window is minimised the splitter skips its layout, so the height of 10 leaves no
// trace. After restoring, 60 percent of 300 gives 180.
TEST_F(FrameTest, MinimisingKeepsTheShare)
{
    build(true, 40);
    top_.showMinimized();
    // Lets the change of window state be delivered before the resize that depends on it.
    QCoreApplication::processEvents();
    resize(10);
    top_.showNormal();
    resize(300);
    EXPECT_EQ(document_->detailHeight, 40);
    EXPECT_EQ(reportHeight(), 180);
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
