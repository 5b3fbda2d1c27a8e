/*
 * Drives the list, its header, tooltip and cell editor as real widgets on Qt's offscreen platform,
 * with synthetic mouse and key events, and checks the model, the parent's records and grabbed
 * pixels. One list fixture has its cells supplied by a recording parent, another holds its rows
 * itself, and a third shows the header alone on its own model. The fixtures fix row heights and
 * column widths, and the coordinates in the tests follow from them. Where the widgets post their
 * work, a test must run processEvents before it looks at the result.
 */
#include "Diagnostics/viewer/reportctrl/ReportCtrl.h"
#include "Diagnostics/viewer/reportctrl/ReportEditCtrl.h"
#include "Diagnostics/viewer/reportctrl/ReportTipCtrl.h"
#include "ReportFixture.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace report::testing {
namespace {

// The platform variable has to be set before the application is constructed, which reads it. The
// arguments are static because QApplication keeps referring to them as long as it lives. Later
// calls find the application already there, so every fixture and test may call this first.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "report_ctrl_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's input devices must not outlive their application at exit.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Delivers the event synchronously and straight to `w`, without asking which widget lies under the
// point. Positions outside the widget therefore work too, as they do for a real drag that has
// grabbed the mouse. `button` is the one that changed, `buttons` those held afterwards: a press
// names the left button in both, a release only in the first.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

// A list of rows 20 pixels high under a rows area 100 pixels high, three columns of 50.
class ReportCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        list = std::make_unique<CReportCtrl>(ReportStyleVirtual | ReportStyleShowSelAlways | ReportStyleCellTips, &parent);
        for (int i = 0; i < 3; ++i) {
            ReportSubItem def;
            def.width = 50;
            def.caption = u"C" + RecordingParent::num(i);
            list->model().defineSubItem(i, def);
            list->model().insertColumn(i, i);
        }
        list->model().rowHeight = 20;
        // Header height and frame depend on the style and font in use, so they are measured and
        // added to the 100 pixels wanted for the rows.
        int header = list->header()->sizeHint().height();
        int frame = 2 * list->frameWidth();
        // A horizontal scroll bar would take its height from the rows area.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->resize(300 + frame, 100 + header + frame);
        list->show();
        list->layoutList();
        // The row numbers expected in the tests hold only for exactly 100 pixels, that is five
        // rows of 20.
        ASSERT_EQ(list->viewport()->height(), 100);
    }
    QWidget* vp() { return list->viewport(); }
    // The middle of a row, by default in column 1, which spans 50 to 100: row 3 gives (70, 70).
    QPoint rowPoint(int row, int x = 70) { return {x, row * 20 + 10}; }

    // Declared before the list so that it is destroyed after it; the list keeps a pointer to its
    // parent.
    RecordingParent parent;
    std::unique_ptr<CReportCtrl> list;
};

TEST_F(ReportCtrlTest, PaintAsksOnlyForVisibleRowsAndPartRowsCount)
{
    list->setItemCount(1000);
    list->model().setTopRow(500);
    // Forgets what was asked while the list was set up and scrolled, so that only the requests of
    // the paint below are judged.
    parent.requests.clear();
    (void)vp()->grab();
    int maxRow = 0, minRow = 1 << 30;
    for (auto [row, sub] : parent.requests) {
        maxRow = std::max(maxRow, row);
        minRow = std::min(minRow, row);
    }
    // From top row 500, a height of 100 holds five rows of 20: 500 to 504.
    EXPECT_EQ(minRow, 500);
    EXPECT_EQ(maxRow, 504);  // the fifth row ends at the bottom edge and is painted
    EXPECT_EQ(list->verticalScrollBar()->pageStep(), 4);  // only four are fully visible
}

TEST_F(ReportCtrlTest, WheelScrollsByRegistryLinesOrAPage)
{
    struct Case { const char* value; int expectedTop; };
    // One wheel notch scrolls 3 lines when the value is missing or no number, 5 when it says so,
    // and with -1 a page, which is the four fully visible rows.
    for (Case c : {Case{nullptr, 3}, Case{"5", 5}, Case{"-1", 4}, Case{"junk", 3}}) {
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::CurrentUser, "Control Panel\\Desktop", key), 0);
        if (c.value) key.setString("WheelScrollLines", std::string(c.value));
        else key.deleteValue("WheelScrollLines");
        // Lets the list take over the value just written before the wheel is turned.
        list->settingsChanged();
        list->setItemCount(100);
        list->model().setTopRow(0);
        // An angle of -120 is one notch towards the user.
        QWheelEvent wheel(QPointF(50, 50), vp()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp(), &wheel);
        EXPECT_EQ(list->model().topRow(), 0);  // the requests are posted
        QApplication::processEvents();
        EXPECT_EQ(list->model().topRow(), c.expectedTop) << (c.value ? c.value : "(none)");
    }
}

TEST_F(ReportCtrlTest, PageDownKeepsLastPageFull)
{
    list->setItemCount(10);
    QTest::keyClick(list.get(), Qt::Key_Down);
    // Three pages are more than ten rows need, so the last key press has to stop at the end
    // instead of scrolling beyond it.
    for (int i = 0; i < 3; ++i) QTest::keyClick(list.get(), Qt::Key_PageDown);
    // Ten rows less a page of four: rows 6 to 9 fill the last page, and the focus stands on row 9.
    EXPECT_EQ(list->model().topRow(), 6);
    EXPECT_EQ(list->model().focusRow(), 9);
    EXPECT_EQ(list->verticalScrollBar()->value(), 6);
}

TEST_F(ReportCtrlTest, CtrlClickAddsAndAVetoedClickChangesNothing)
{
    list->setItemCount(10);
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, rowPoint(1));
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(list->model().selection(), (std::vector<int>{1, 3}));
    parent.vetoClick = true;
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, rowPoint(2));
    EXPECT_EQ(list->model().selection(), (std::vector<int>{1, 3}));
    // The vetoed click is counted as well: the parent is asked first, and its answer then keeps
    // the selection as it was.
    EXPECT_EQ(parent.count(Click), 3);
}

TEST_F(ReportCtrlTest, EmptyListDrawsItsTextTwoPixelsBelowTheHeader)
{
    QImage empty = vp()->grab().toImage();
    QColor base = list->palette().color(QPalette::Base);
    // Counts the pixels in the lines from top up to, but not including, bottom that differ from
    // the background; this finds text without depending on the font's exact shapes.
    auto inked = [&](const QImage& img, int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) != base;
        return n;
    };
    EXPECT_GT(inked(empty, 2, 22), 0);
    EXPECT_EQ(inked(empty, 0, 2), 0);
    EXPECT_EQ(inked(empty, 24, 100), 0);
    list->setItemCount(3);
    parent.silent = true;  // rows without text: nothing drawn
    // With rows present the text for the empty list has to be gone, even though the rows
    // themselves draw nothing.
    EXPECT_EQ(inked(vp()->grab().toImage(), 0, 100), 0);
}

// Stands in for the real timer so that time passes only when a test calls fire. stop merely clears
// the flag and keeps the callback, because the fade stops its timer from inside that very
// callback.
class ManualTimer : public TipTimer {
public:
    void start(int ms, std::function<void()> f) override { interval = ms; tick = std::move(f); running = true; }
    void stop() override { running = false; }
    bool active() const override { return running; }
    // A stopped timer ignores the call, so firing too often does no harm.
    void fire() { if (running) tick(); }
    int interval = 0;
    bool running = false;
    std::function<void()> tick;
};

TEST_F(ReportCtrlTest, TooltipShowsOnlyForCutOffTextAndFadesIn)
{
    // The tip owns both timers after setTimers; the raw pointers stay valid as long as the tip
    // keeps these two.
    auto* fade = new ManualTimer;
    auto* reset = new ManualTimer;
    list->tip()->setTimers(std::unique_ptr<TipTimer>(fade), std::unique_ptr<TipTimer>(reset));
    parent.texts[{0, 1}] = u"a text far too wide for a column of fifty pixels";
    parent.texts[{1, 1}] = u"ok";
    list->setItemCount(5);
    list->activateWindow();
    // Without a focus widget in the application showTip hides the tip instead of showing it.
    list->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(list->hasFocus());

    // Row 1 holds "ok", which fits into its column, so no tip may appear.
    sendMouse(vp(), QEvent::MouseMove, rowPoint(1), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(list->tip()->isVisible());
    // A hide leaves the opacity at 255 even when nothing was visible; the reset brings it to 0,
    // where the next fade has to begin.
    reset->fire();  // long after the last hide
    sendMouse(vp(), QEvent::MouseMove, rowPoint(0), Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(list->tip()->isVisible());
    EXPECT_EQ(list->tip()->text().toStdU16String(), (parent.texts[{0, 1}]));
    EXPECT_EQ(list->tip()->alpha(), 0);
    EXPECT_EQ(fade->interval, 20);
    // From 0 in steps of 10 the fade needs 26 ticks; the other four find the timer stopped.
    for (int i = 0; i < 30; ++i) fade->fire();
    EXPECT_EQ(list->tip()->alpha(), 255);
    EXPECT_FALSE(fade->running);

    list->tip()->hideTip();
    EXPECT_EQ(reset->interval, 100);
    sendMouse(vp(), QEvent::MouseMove, rowPoint(0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(list->tip()->alpha(), 255);  // again within 100 ms: at once
    // This time the reset fires between hiding and showing, the opposite of the case above.
    list->tip()->hideTip();
    reset->fire();
    sendMouse(vp(), QEvent::MouseMove, rowPoint(0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(list->tip()->alpha(), 0);  // later: fades in again
    fade->fire();
    EXPECT_EQ(list->tip()->alpha(), 10);
}

// The header alone: four items of 100 pixels.
class FlatHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        for (int i = 0; i < 4; ++i) model.insertItem({100, HdfString, i, 0, u"H"}, i);
        header = std::make_unique<CFlatHeaderCtrl>(model, nullptr);
        // Wider than the items, which end at 400.
        header->resize(500, 24);
        header->show();
    }
    // A whole drag in one move: press at `from`, move to `to` with the left button held, release
    // there. The steps are sent one after another, so the result can be checked as soon as this
    // returns.
    void drag(QPoint from, QPoint to)
    {
        sendMouse(header.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        sendMouse(header.get(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        sendMouse(header.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // The header works on this model, so the model is declared first and destroyed last.
    HeaderModel model;
    std::unique_ptr<CFlatHeaderCtrl> header;
};

TEST_F(FlatHeaderTest, DropReordersUnlessVetoed)
{
    // Counts the order changes reported: the first drag makes one, the second ends in the item's
    // own gap and must add none.
    int changes = 0;
    header->orderChanged = [&](int) { ++changes; };
    // Takes item 0 at its middle and drops it right of item 2's centre at 250, so it lands in
    // front of item 3.
    drag({50, 10}, {260, 10});
    EXPECT_EQ(model.orderArray(), (std::vector<int>{1, 2, 0, 3}));
    drag({50, 10}, {120, 10});  // item 1 (now first) onto the gap right after it
    EXPECT_EQ(changes, 1);
    // A non-zero answer forbids the drag from the start. Item 0, now at 200 to 300, would
    // otherwise move to the front.
    header->beginDrag = [](int) { return 1L; };
    drag({250, 10}, {20, 10});
    EXPECT_EQ(model.orderArray(), (std::vector<int>{1, 2, 0, 3}));
    header->beginDrag = nullptr;
    // The same drag is now allowed to begin and is refused only at the drop; the order must come
    // out unchanged here too.
    header->endDrag = [](int) { return 1L; };
    drag({250, 10}, {20, 10});
    EXPECT_EQ(model.orderArray(), (std::vector<int>{1, 2, 0, 3}));
}

TEST_F(FlatHeaderTest, DropOffTheItemsReportsItsState)
{
    // Makes item 2 the one that cannot be dragged away, so the same drop must report a different
    // state for it than for item 0.
    model.setItemEx(2, {HeaderNotRemovable, 0, 0, u""});
    struct Case { QPoint from; int state; };
    for (Case c : {Case{{50, 10}, CFlatHeaderCtrl::DropOff}, Case{{250, 10}, CFlatHeaderCtrl::DropOffKept}}) {
        // A value that matches neither state, so the check also fails if endDrag is not called at
        // all.
        int seen = 99;
        // The state is read while endDrag runs, which is when an owner decides what to do with the
        // item. The answer 0 raises no objection.
        header->endDrag = [&](int) { seen = header->dropState(); return 0L; };
        // The header is 24 high, so y = 200 is well off it.
        drag(c.from, {c.from.x(), 200});
        EXPECT_EQ(seen, c.state);
    }
    // Dropping an item off the header reports it but moves nothing in the model.
    EXPECT_EQ(model.orderArray(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(FlatHeaderTest, DividerDragKeepsLimitsAndFixedWidths)
{
    // Item 0 gets a lower limit of 30 and no upper one, which leaves the general limit of 16384;
    // item 1 keeps its 100.
    model.setItemEx(0, {0, 30, 0, u""});
    model.setItemEx(1, {HeaderFixedWidth, 0, 0, u""});
    struct Case { int item; int toX; int width; };
    for (Case c : {Case{0, 10, 30}, Case{0, 20000, 16384}, Case{0, 160, 160}, Case{1, 400, 100}}) {
        // The divider is grabbed at the item's right edge: 100 for item 0, 200 for item 1.
        int divider = model.itemLeft(c.item) + model.item(c.item).width;
        int clicks = 0;
        header->dividerDoubleClicked = [&](int) { ++clicks; return 0L; };
        // Item 0 starts at 0, so for it toX is the new width itself; for item 1 its left edge is
        // added to get the position in the header.
        drag({divider, 10}, {c.toX + (c.item == 1 ? model.itemLeft(1) : 0), 10});
        EXPECT_EQ(model.item(c.item).width, c.width) << c.item << " to " << c.toX;
        // The divider has moved with the width, so its position is worked out again: 160 after the
        // third case.
        sendMouse(header.get(), QEvent::MouseButtonDblClick, {model.itemLeft(c.item) + model.item(c.item).width, 10},
                  Qt::LeftButton, Qt::LeftButton);
        // A divider of a fixed width does not answer a double click either.
        EXPECT_EQ(clicks, c.item == 1 ? 0 : 1);
        // Back to 100, so that the next case finds the dividers where it expects them.
        model.setItemWidth(0, 100);
    }
}

TEST_F(ReportCtrlTest, SecondClickOnFocusCellEditsAndEscapeReachesParent)
{
    // Records each edit notification with its key, asks for a button when editing begins, and
    // copies the final text, since the record carries only a pointer to it.
    struct EditParent : RecordingParent {
        long onEdit(ReportNotification code, ReportEdit& e) override
        {
            edits.emplace_back(code, e.key);
            if (code == EditBegin) e.button = true;
            if (code == EditEnd) text = e.text;
            return 0;
        }
        std::vector<std::pair<ReportNotification, int>> edits;
        std::u16string text;
    } editParent;
    list->model().setParent(&editParent);
    list->setReportStyles(list->model().styles() | ReportStyleCellFocus);
    list->setItemCount(5);
    list->activateWindow();
    list->setFocus();
    // The first click only moves the focus to the cell; the second one on the same cell opens the
    // editor.
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, rowPoint(2));
    EXPECT_EQ(list->editor(), nullptr);
    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, rowPoint(2));
    ASSERT_NE(list->editor(), nullptr);
    EXPECT_EQ(list->editor()->text(), "r2c1");
    // The width of 38 exceeds the height of 18 by more than 10, the condition for a button.
    EXPECT_TRUE(list->editor()->hasButton());  // 38 pixels wide, 18 high
    QTest::keyClicks(list->editor(), "x");
    QTest::keyClick(list->editor(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(list->editor(), nullptr);
    ASSERT_EQ(editParent.edits.size(), 2u);
    EXPECT_EQ(editParent.edits[0], std::make_pair(EditBegin, 1));
    // Escape is reported like any other end, with its key and the text as typed; what to do with
    // that text is left to the parent, which can tell by the key.
    EXPECT_EQ(editParent.edits[1], std::make_pair(EditEnd, int(Qt::Key_Escape)));
    EXPECT_EQ(editParent.text, u"r2c1x");
}

TEST_F(ReportCtrlTest, ColumnDraggedOffTheHeaderIsHiddenOnlyWithRemovalStyle)
{
    struct Case { uint32_t style; int columns; };
    // The order matters: the first case must leave all three columns for the second, which
    // `before` confirms.
    for (Case c : {Case{0, 3}, Case{ReportStyleColumnRemoval, 2}}) {
        list->setReportStyles(ReportStyleVirtual | c.style);
        int before = list->model().columnCount();
        sendMouse(list->header(), QEvent::MouseButtonPress, {25, 5}, Qt::LeftButton, Qt::LeftButton);
        // Straight down and off the header, so the item has no new place among the others.
        sendMouse(list->header(), QEvent::MouseMove, {25, 200}, Qt::NoButton, Qt::LeftButton);
        sendMouse(list->header(), QEvent::MouseButtonRelease, {25, 200}, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(list->model().columnCount(), c.columns) << c.style;
        EXPECT_EQ(before, 3);
    }
    // Two columns of 50 are left after the second case.
    EXPECT_EQ(list->model().totalColumnWidth(), 100);
}

TEST_F(ReportCtrlTest, PreviewAreaGoesToParentBelowItsRow)
{
    struct PreviewParent : RecordingParent {
        long onItemDrawn(ReportItemDrawn& d) override
        {
            drawn.emplace_back(d.item, d.preview);
            return 0;
        }
        std::vector<std::pair<int, Rect>> drawn;
    } previewParent;
    // Gives only row 1 a preview, 15 pixels high.
    previewParent.previews[1] = 15;
    list->model().setParent(&previewParent);
    list->setItemCount(3);
    (void)vp()->grab();
    ASSERT_EQ(previewParent.drawn.size(), 1u);
    const Rect& r = previewParent.drawn[0].second;
    EXPECT_EQ(previewParent.drawn[0].first, 1);
    // Row 1 covers 20 to 40, so its preview runs from 40 to 55, over the full width of the three
    // columns.
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 40, 150, 55}));
}

TEST_F(ReportCtrlTest, NoHeaderStyleHidesHeaderAndRowsStartAtTop)
{
    list->setReportStyles(ReportStyleVirtual | ReportStyleNoHeader);
    EXPECT_FALSE(list->header()->isVisible());
    // The geometry is relative to the list, so with no header only the frame lies above the rows.
    EXPECT_EQ(list->viewport()->geometry().top(), list->frameWidth());
}

TEST(ReportEditCtrlTest, ButtonOnlyWhenWiderThanHeightPlusTen)
{
    ensureApplication();
    QWidget list;
    struct Case { int width; bool button; int editWidth; };
    // At a height of 20 the limit is 30, which itself is still too narrow. At 31 the square button
    // takes 20 and leaves 11 for the text.
    for (Case c : {Case{25, false, 25}, Case{30, false, 30}, Case{31, true, 11}}) {
        CReportEditCtrl edit(&list, QRect(0, 0, c.width, 20), true, "text", list.font());
        EXPECT_EQ(edit.hasButton(), c.button) << c.width;
        EXPECT_EQ(edit.width(), c.editWidth) << c.width;
        if (edit.hasButton()) {
            EXPECT_EQ(edit.button()->size(), QSize(20, 20));
        }
        delete edit.button();
    }
}

TEST(ReportEditCtrlTest, StartingKeyDecidesTextAndCaret)
{
    ensureApplication();
    QWidget list;
    struct Case { int key; QString typed; QString text; bool allSelected; };
    // The mouse and Return keep the text with the caret at its end, Backspace also removes the
    // last character, Home selects everything, and a typed character replaces the text.
    for (Case c : {Case{CReportEditCtrl::MouseKey, "", "Cell", false}, Case{Qt::Key_Return, "", "Cell", false},
                   Case{Qt::Key_Backspace, "", "Cel", false}, Case{Qt::Key_Home, "", "Cell", true},
                   Case{Qt::Key_X, "x", "x", false}}) {
        CReportEditCtrl edit(&list, QRect(0, 0, 100, 20), false, "Cell", list.font());
        edit.applyStartKey(c.key, c.typed);
        EXPECT_EQ(edit.text(), c.text) << c.key;
        EXPECT_EQ(edit.hasSelectedText(), c.allSelected) << c.key;
        // The caret is checked only where nothing is selected.
        if (!c.allSelected) {
            EXPECT_EQ(edit.cursorPosition(), edit.text().size()) << c.key;
        }
    }
}

TEST(ReportEditCtrlTest, EndsOnceWithItsKey)
{
    ensureApplication();
    QWidget list;
    for (int key : {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Return}) {
        CReportEditCtrl edit(&list, QRect(0, 0, 100, 20), false, "Cell", list.font());
        std::vector<int> ends;
        edit.ended = [&](int k, const QString&) { ends.push_back(k); };
        QTest::keyClick(&edit, Qt::Key(key));
        // The editor loses the focus after its key has ended it; a second report from this would
        // show up as another entry in `ends`.
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(&edit, &out);
        EXPECT_EQ(ends, (std::vector<int>{key}));
    }
}

TEST_F(ReportCtrlTest, ClicksOnTheTooltipReachTheCellBelowAndTwoQuickOnesMakeADoubleClick)
{
    qint64 now = 1000;
    // The clock reads `now` by reference, so adding to the variable is how time passes between the
    // clicks.
    list->tip()->setClock([&] { return now; });
    parent.texts[{0, 1}] = u"a text far too wide for a column of fifty pixels";
    list->setItemCount(5);
    list->activateWindow();
    list->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(list->hasFocus());
    // Brings up the tip over row 0 and presses on it. The mouse has to move again each time,
    // because the press hides the tip.
    auto clickTip = [&] {
        sendMouse(vp(), QEvent::MouseMove, rowPoint(0), Qt::NoButton, Qt::NoButton);
        EXPECT_TRUE(list->tip()->isVisible());
        sendMouse(list->tip(), QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_FALSE(list->tip()->isVisible());
        QApplication::processEvents();  // the click is posted
    };
    clickTip();
    EXPECT_EQ(parent.count(Click), 1);
    EXPECT_EQ(list->model().selection(), (std::vector<int>{0}));
    // 100 ms after the first press: the second one arrives as a double click, and the count of
    // single clicks stays at 1.
    now += 100;
    clickTip();
    EXPECT_EQ(parent.count(DoubleClick), 1);
    EXPECT_EQ(parent.count(Click), 1);
    // One millisecond more than the interval allows, so this press starts anew as a single click.
    now += QApplication::doubleClickInterval() + 1;
    clickTip();
    EXPECT_EQ(parent.count(Click), 2);
    EXPECT_EQ(parent.count(DoubleClick), 1);
}

TEST_F(ReportCtrlTest, HeaderTooltipNamesTheSortColumnCutTo79Characters)
{
    for (std::u16string caption : {std::u16string(u"Time"), std::u16string(100, u'x')}) {
        ReportSubItem def;
        def.width = 50;
        // The tip flag belongs in the high word of the format, above the header format bits.
        def.format = HdfString | (HeaderHasTip << 16);
        def.caption = caption;
        int subitem = list->model().subItemCount();
        list->model().defineSubItem(subitem, def);
        // The two new columns follow the three of the fixture, at 150 to 200 and 200 to 250; the
        // points 175 and 225 are their centres.
        list->model().insertColumn(subitem, subitem);
    }
    CReportHeaderCtrl* h = list->header();
    EXPECT_EQ(h->tooltipText({175, 5}), "Sort by: Time");
    EXPECT_EQ(h->tooltipText({25, 5}), "");  // a column without a tooltip
    // "Sort by: " takes 9 of the 79 characters, which leaves 70 of the caption's 100.
    EXPECT_EQ(h->tooltipText({225, 5}), "Sort by: " + QString(70, 'x'));
    // Sends Qt's own tooltip request to check that the text also reaches the screen, not just the
    // function that builds it.
    QHelpEvent help(QEvent::ToolTip, {175, 5}, h->mapToGlobal(QPoint(175, 5)));
    QApplication::sendEvent(h, &help);
    EXPECT_EQ(QToolTip::text(), "Sort by: Time");
}

TEST_F(ReportCtrlTest, NewItemRowStandsInItsBandAboveTheRows)
{
    list->setReportStyles(list->model().styles() | ReportStyleNewItemRow);
    list->setItemCount(3);
    // One row of 20 with a frame above and below it; the ordinary rows begin under this band.
    const int band = 20 + 2 * ReportModel::DialogFrame;
    EXPECT_EQ(list->model().rowsArea().top, band);
    ReportHitTest hit;
    hit.x = 70;
    // Within the band this finds the new-item row, while 10 pixels below the band lies row 0.
    hit.y = 10;
    EXPECT_EQ(list->model().hitTest(hit), NewItemRow);
    EXPECT_EQ(hit.flags, uint32_t(HitNewItemRow | HitText));
    hit.y = band + 10;
    EXPECT_EQ(list->model().hitTest(hit), 0);

    // Makes the next paint ask for the row again, so the request can be seen in the record.
    list->model().invalidateCachedItem(NewItemRow);
    parent.requests.clear();
    QImage img = vp()->grab().toImage();
    EXPECT_NE(std::find(parent.requests.begin(), parent.requests.end(), std::make_pair(-1, 2)), parent.requests.end());
    // The band's frame around the row, the row's own background inside it.
    EXPECT_EQ(img.pixelColor(250, 1), list->palette().color(QPalette::Button));
    // x = 250 lies right of the columns, which end at 150, so no text can disturb the colours
    // compared.
    EXPECT_EQ(img.pixelColor(250, band / 2), list->palette().color(QPalette::Base));
    EXPECT_EQ(img.pixelColor(250, band - 2), list->palette().color(QPalette::Button));
    auto inked = [&](int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 2; x < 150; ++x) n += img.pixelColor(x, y) != list->palette().color(QPalette::Base);
        return n;
    };
    // Only the lines between the frames are counted, as the frame's own colour would pass for
    // text.
    EXPECT_GT(inked(ReportModel::DialogFrame, band - ReportModel::DialogFrame), 0);  // the new-item row's texts

    QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, {70, 10});
    EXPECT_EQ(list->model().focusRow(), NewItemRow);
}

TEST_F(ReportCtrlTest, CellAndHeaderImagesAreDrawnAndBlended)
{
    auto images = std::make_shared<ReportImageList>();
    // Image 0 becomes red and image 1 blue, each 16 wide and 24 high.
    for (QColor c : {QColor(Qt::red), QColor(Qt::blue)}) {
        QPixmap pixmap(16, 24);
        pixmap.fill(c);
        images->add(pixmap);
    }
    EXPECT_TRUE(list->setImageList(images));
    QFontMetrics fm(list->font());
    // The row takes the larger of what the font and the image need, so an image of 24 gives at
    // least 25.
    const int h = std::max(fm.height() + fm.leading() + 2, 24 + 1);
    EXPECT_EQ(list->model().rowHeight, h);

    parent.images[{0, 0}] = 0;
    parent.images[{1, 0}] = 0;
    // Row 1 shows the same image as row 0, but half blended with the background.
    parent.states[1] = ItemStateBlend50;
    list->setItemCount(3);
    QImage img = vp()->grab().toImage();
    EXPECT_EQ(img.pixelColor(10, h / 2), QColor(Qt::red));
    QColor blended = img.pixelColor(10, h + h / 2);
    // Half red and half white keeps red at 255 and lifts green from 0 to about 128; the tolerance
    // of 2 allows for rounding.
    EXPECT_EQ(blended.red(), 255);
    EXPECT_NEAR(blended.green(), 128, 2);
    Rect text;
    ASSERT_TRUE(list->model().getItemRectEx(0, 0, text, 3));
    // The image of 16 with a margin of 6 on either side puts the text at 28.
    EXPECT_EQ(text.left, 6 + 16 + 6);

    ReportSubItem def;
    def.width = 60;
    def.format = HdfString | HdfImage;
    def.image = 1;
    def.caption = u"Image";
    list->model().defineSubItem(3, def);
    list->model().insertColumn(3, 3);
    QImage head = list->header()->grab().toImage();
    // The new column starts at 150 and its image 6 further on; 4 more pixels lie safely inside the
    // blue.
    EXPECT_EQ(head.pixelColor(150 + 6 + 4, head.height() / 2), QColor(Qt::blue));

    EXPECT_FALSE(list->setImageList(std::make_shared<ReportImageList>()));  // no image 0
}

TEST_F(FlatHeaderTest, DragShowsTheItemsImageAndDropArrowsAtTheDivider)
{
    sendMouse(header.get(), QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(header.get(), QEvent::MouseMove, {260, 10}, Qt::NoButton, Qt::LeftButton);
    ASSERT_NE(header->dragWindow(), nullptr);
    // The picture keeps the point where it was grabbed under the mouse: 50 from its left edge, so
    // it starts at 210. Vertically it is centred on the mouse, half of 24 above it.
    EXPECT_EQ(header->dragWindow()->geometry(), QRect(header->mapToGlobal(QPoint(260 - 50, 10 - 12)), QSize(100, 24)));
    ASSERT_NE(header->dropWindow(), nullptr);
    QPoint divider = header->mapToGlobal(QPoint(299, 12));  // left of item 3, drop position 3
    // The window is 12 wide and centred on the divider; its height of 44 reaches 10 pixels above
    // and 10 below the header.
    EXPECT_EQ(header->dropWindow()->geometry(), QRect(divider.x() - 6, divider.y() - 22, 12, 24 + 20));
    QRegion arrows = header->dropWindow()->mask();
    // The mask leaves one arrow at the top and one at the bottom, and nothing between them where
    // the header must stay visible.
    EXPECT_TRUE(arrows.contains(QPoint(6, 2)));
    EXPECT_TRUE(arrows.contains(QPoint(6, 38)));
    EXPECT_FALSE(arrows.contains(QPoint(6, 22)));

    sendMouse(header.get(), QEvent::MouseMove, {260, 200}, Qt::NoButton, Qt::LeftButton);
    // Off the items there is no place to point at, so the arrows go while the dragged picture
    // follows the mouse until the release.
    EXPECT_EQ(header->dropWindow(), nullptr);
    EXPECT_NE(header->dragWindow(), nullptr);
    sendMouse(header.get(), QEvent::MouseButtonRelease, {260, 200}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(header->dragWindow(), nullptr);
}

// A list that holds its rows: three columns of 50, rows "a<n>", "b<n>", "c<n>" in the
// reverse order of their items.
class ReportArrayCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        list = std::make_unique<CReportCtrl>(ReportStyleCellFocus, &parent);
        for (int i = 0; i < 3; ++i) {
            ReportSubItem def;
            def.width = 50;
            list->model().defineSubItem(i, def);
            list->model().insertColumn(i, i);
        }
        for (int i = 0; i < 4; ++i) {
            // Item 0 gets the texts with 3 and item 3 those with 0, so sorting visibly changes the
            // order. The data 100 to 103 identifies the items later.
            std::u16string n = RecordingParent::num(3 - i);
            addItem(list->model(), {u"a" + n, u"b" + n, u"c" + n}, -1, 100 + i);
        }
        list->model().rowHeight = 20;
        list->resize(320, 200);
        list->show();
        list->activateWindow();
        list->setFocus();
        QApplication::processEvents();
    }
    QWidget* vp() { return list->viewport(); }

    // Must outlive the list, which still reports its deleted items to it while being destroyed.
    RecordingParent parent;
    std::unique_ptr<CReportCtrl> list;
};

TEST_F(ReportArrayCtrlTest, EnterStoresTheEditedTextAndEscapeDoesNot)
{
    struct Case { Qt::Key key; std::u16string text; };
    // The point (70, 30) is row 1, column 1, holding "b2". Return stores "b2x"; the second round
    // types another x, and Escape must leave "b2x" rather than "b2xx".
    for (Case c : {Case{Qt::Key_Return, u"b2x"}, Case{Qt::Key_Escape, u"b2x"}}) {
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, {70, 30});
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, {70, 30});
        ASSERT_NE(list->editor(), nullptr);
        QTest::keyClicks(list->editor(), "x");
        QTest::keyClick(list->editor(), c.key);
        QApplication::processEvents();
        EXPECT_EQ(list->editor(), nullptr);
        EXPECT_EQ(cellText(list->model(), 1, 1), c.text) << c.key;
    }
}

TEST_F(ReportArrayCtrlTest, HeaderClickSortsAndDestroyingTheListDeletesEveryItem)
{
    // x = 75 is in column 1. Ascending by its text puts b0, which is item 3, first; the second
    // click turns the order round.
    QTest::mouseClick(list->header(), Qt::LeftButton, Qt::NoModifier, {75, 5});
    EXPECT_EQ(rowItems(list->model()), (std::vector<int>{3, 2, 1, 0}));
    QTest::mouseClick(list->header(), Qt::LeftButton, Qt::NoModifier, {75, 5});
    EXPECT_EQ(rowItems(list->model()), (std::vector<int>{0, 1, 2, 3}));
    list.reset();
    // Destruction reports the items from the last to the first, recognisable by their data.
    EXPECT_EQ(parent.deletedData, (std::vector<uint32_t>{103, 102, 101, 100}));
}

TEST(ReportTreeCtrlTest, TreeRowsDrawTheirButtonLeftOfTheIndentedFirstColumn)
{
    ensureApplication();
    RecordingParent parent;
    CReportCtrl list(ReportStyleTree, &parent);
    for (int i = 0; i < 2; ++i) {
        ReportSubItem def;
        def.width = 100;
        list.model().defineSubItem(i, def);
        list.model().insertColumn(i, i);
    }
    int a = addItem(list.model(), {u"A", u"a"});
    // Passing the first item makes this one its child, hidden until the parent is expanded.
    addItem(list.model(), {u"A1", u"a1"}, a);
    list.model().rowHeight = 20;
    list.resize(300, 200);
    list.show();
    const QPalette& pal = list.palette();
    // Level 1: the content starts at 20, the 9-pixel box is centred in the square 0..20.
    auto at = [](const QImage& img, int x, int y) { return img.pixelColor(x, y).rgb(); };
    QImage collapsed = list.viewport()->grab().toImage();
    // A box of 9 centred in the square covers 5 to 13, so x = 5 is its left edge and (9, 9) its
    // middle.
    EXPECT_EQ(at(collapsed, 5, 9), pal.color(QPalette::Dark).rgb());   // the box's border
    EXPECT_EQ(at(collapsed, 9, 9), pal.color(QPalette::Text).rgb());   // the bar
    // Two pixels above the middle only the upright stroke of a plus is drawn, so this point tells
    // plus from minus.
    EXPECT_EQ(at(collapsed, 9, 7), pal.color(QPalette::Text).rgb());   // plus
    list.model().expand(a, ExpandAction::Expand);
    QImage expanded = list.viewport()->grab().toImage();
    EXPECT_EQ(at(expanded, 9, 7), pal.color(QPalette::Base).rgb());    // minus
    EXPECT_EQ(at(expanded, 25, 29), pal.color(QPalette::Base).rgb());  // a child without children has no button
    auto inked = [&](const QImage& img, int left, int right, int top) {
        int n = 0;
        for (int y = top; y < top + 20; ++y)
            for (int x = left; x < right; ++x) n += img.pixelColor(x, y) != pal.color(QPalette::Base);
        return n;
    };
    EXPECT_EQ(inked(expanded, 20, 26, 20), 0);   // the child's margin starts at 40
    // The child's text starts 6 pixels after its indent of 40.
    EXPECT_GT(inked(expanded, 46, 100, 20), 0);  // its text

    // A full-row cell spans the columns from the indent on.
    ASSERT_TRUE(list.model().setFullRowSubItem(a, 1));
    ReportHitTest hit;
    hit.x = 150;
    hit.y = 10;
    list.model().hitTest(hit);
    // x = 150 lies in column 1, yet the cell that spans the row is hit: subitem 1, reported at
    // column 0, where it begins.
    EXPECT_EQ(hit.subitem, 1);
    EXPECT_EQ(hit.column, 0);
    EXPECT_EQ(hit.flags, uint32_t(HitText));
    QImage full = list.viewport()->grab().toImage();
    EXPECT_GT(inked(full, 26, 40, 0), 0);     // "a" where column 0 starts
    EXPECT_EQ(inked(full, 126, 200, 0), 0);   // and nothing in column 1
}

}  // namespace
}  // namespace report::testing
