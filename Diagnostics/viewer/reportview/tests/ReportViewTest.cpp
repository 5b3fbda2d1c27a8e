// The report view over a document that reads stand-in sources, driving a report list
// without a window: rows of a batch, the selection across head shifts, cell images and
// texts, the preview line, chain clicks, row events, the column layout both ways and the
// extended columns.
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"
#include "Diagnostics/viewer/reportview/ReportViewModel.h"
#include "Diagnostics/viewer/reportview/VirtualReportView.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer::testing {
namespace {

using namespace report;
using kv::viewer::SafeArrayPtr;

// The array has four elements per column in the first dimension and no columns yet in the second.
// Columns belong in the last dimension because that is the one SafeArrayRedim can resize.
SafeArrayPtr emptyColumns()
{
    const SAFEARRAYBOUND bounds[] = {{4, 0}, {0, 0}};
    return SafeArrayPtr(SafeArrayCreate(VT_VARIANT, 2, bounds));
}

// The control's side, as the view sees it: a document over a stand-in reader, the field
// table of the fixture groups and a column array of its own.
class TestHost : public ReportViewHost {
public:
    // Sets up one local reader with the given number of events. The services must be filled in
    // before the document is built from them, and the receiver is attached before any load so that
    // it records every batch posted.
    explicit TestHost(LONG events)
    {
        reader = kv::com::make<FakeReader>(events);
        manager->local = {S_OK, ComPtr<IEnumUnknown>(static_cast<IQVXDiagnosticReader*>(reader.get())), {}};
        DocumentServices services;
        // The lambda captures its own reference to the manager. The caller of a COM creation
        // function owns the pointer it gets, so each call adds a reference for it.
        services.createLogManager = [m = manager](IQVXDiagnosticLogMgrEx** out) {
            *out = m.get();
            m->AddRef();
            return S_OK;
        };
        services.startLoadStep = std::chrono::milliseconds(0);
        doc = std::make_unique<CViewerDocument>(services);
        receiver->attach(*doc);
        display->groups = kv::viewer::testing::fixtureGroups();
    }

    CViewerDocument& document() override { return *doc; }
    // Loads the table on the first call only. Later calls return the same table, so a choice of
    // groups made with select() stays in force.
    const kv::viewer::FieldTable& fieldGroups() override
    {
        if (!table.hasTable())
            table.LoadFieldGroups(display.get(), kv::text::kLcidEnglishUs);
        return table;
    }
    // Runs before each use of the array, as the view may ask at any time. The tests edit the
    // entries and read them back through a later call, so filling in the defaults must leave
    // existing columns alone. The pointer is borrowed; columnArray owns the array.
    SAFEARRAY* columns() override
    {
        fillDefaultColumns(columnArray.get(), fieldGroups());
        return columnArray.get();
    }
    std::u16string connectionString() override { return u"<SourceControl>SIM-1</SourceControl>"; }
    // Counts the loads the view asks for; the tests use the count to show that a change of layout
    // did not load again.
    HRESULT loadMessages() override
    {
        ++loads;
        return doc->StartLoad();
    }
    // Sends the layout hint to all views at once, also to the view that has just reported the
    // change. That view therefore gets the hint while its own write-back is still running.
    void columnLayoutChanged() override
    {
        ++layoutChanges;
        doc->UpdateAllViews(kHintLayout);
    }
    void rowEvent(int row, bool doubleClick) override { events.push_back({row, doubleClick}); }

    // Chooses the groups by internal name, as the pages do.
    void select(std::vector<std::u16string> names)
    {
        // The table must be loaded before a choice can be put into it.
        fieldGroups();
        Variant chosen;
        chosen.vt = VT_ARRAY | VT_VARIANT;
        chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(names.size()));
        for (LONG i = 0; i < LONG(names.size()); ++i) {
            Variant name{std::u16string_view(names[std::size_t(i)])};
            // SafeArrayPutElement stores a copy of the variant, so the local name may go at the
            // end of each pass.
            SafeArrayPutElement(chosen.parray, &i, &name);
        }
        // A failed ASSERT leaves only this function; the test that called it goes on.
        ASSERT_EQ(table.put_SelectedGroups(&chosen), S_OK);
    }

    ComPtr<FakeLogManager> manager = kv::com::make<FakeLogManager>();
    ComPtr<FakeReader> reader;
    ComPtr<kv::viewer::testing::FakeDisplay> display = kv::com::make<kv::viewer::testing::FakeDisplay>();
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    // Declared after the manager, the reader and the receiver, so it is destroyed before the host
    // releases them.
    std::unique_ptr<CViewerDocument> doc;
    kv::viewer::FieldTable table;
    SafeArrayPtr columnArray = emptyColumns();
    int loads = 0;
    int layoutChanges = 0;
    std::vector<std::pair<int, bool>> events;
};

// The window side of the view model without a widget. headerEnabled starts as true, so a false
// value proves that the view called enableHeader.
struct CountingWindow : ReportListWindow {
    void repaint() override { ++repaints; }
    void enableHeader(bool on) override { headerEnabled = on; }
    int repaints = 0;
    bool headerEnabled = true;
};

// The view of the document: its hints go to the view model.
struct Forward : DocumentView {
    explicit Forward(ReportViewModel& view) : view(view) {}
    void OnUpdate(LONG hint, const RowShift* shift) override { view.update(hint, shift); }
    ReportViewModel& view;
};

// Joins the parts without a window: the list sends its requests and notifications to view_, and
// the document's hints reach view_ through forward_. Tests call start() first when they need
// cached events, and then read rows through record() or the cell helpers.
class ReportViewTest : public ::testing::Test {
protected:
    explicit ReportViewTest(LONG events = 250, bool oldestFirst = false) : host_(events)
    {
        // The reading order is set here, before start() or a test begins the load.
        host_.doc->setInitialOldest(oldestFirst);
        // From here on a selection made in the list is reported to view_, which keeps its own
        // ordered copy.
        list_.setParent(&view_);
        list_.rowHeight = 16;
        list_.setRowsArea({0, 20, 800, 380});
        host_.doc->addView(&forward_);
    }
    // The document lives in host_, which is destroyed after forward_, so the view must be taken
    // off its list before that.
    ~ReportViewTest() override { host_.doc->removeView(&forward_); }

    // The view's start: columns (which load), one row, then the first batch.
    void start()
    {
        view_.update(kHintLayout, nullptr);
        view_.update(kHintReset, nullptr);
        // After the reset hint the list has one placeholder row; the request for row 0 sets the
        // load going.
        nextBatch(0);
    }

    // Asks for a row that is not cached and hands the batch it starts to the views, as
    // the control's window does with the loader's message.
    void nextBatch(int row)
    {
        // The count is taken before the request, because the batch may arrive before waitFor is
        // called. A count taken afterwards could include it, and the wait would then be for one
        // batch too many.
        const std::size_t before = host_.receiver->count();
        request(row, 3);
        const auto post = host_.receiver->waitFor(before + 1);
        ASSERT_EQ(post.message, kLoadProgress);
        // The shift that came with the batch goes to the views, so that they can move their
        // selected rows along with the cache.
        host_.doc->UpdateAllViews(kHintRows, &post.shift);
    }

    // Builds a request as the list does and lets the view answer it. A negative subitem asks for
    // no text. The returned text points into buffer_, so it holds only until the next request;
    // cellText() copies it.
    ReportItem request(int row, int subitem)
    {
        ReportItem item;
        item.mask = subitem >= 0 ? uint32_t(ItemText) : 0u;
        item.item = row;
        item.subitem = subitem;
        // The buffer is zeroed and one character longer than the stated length, so an unanswered
        // request reads as an empty text and a full one still ends in a null.
        buffer_.assign(ReportModel::RequestTextLength + 1, u'\0');
        item.text = buffer_.data();
        item.textLength = ReportModel::RequestTextLength;
        view_.onItemRequest(item);
        return item;
    }
    std::u16string cellText(int row, int subitem) { return request(row, subitem).text; }
    // Gives -1 when the view answered without setting ItemImage, which keeps "no image" apart from
    // the blank image.
    int cellImage(int row, int subitem)
    {
        const ReportItem item = request(row, subitem);
        return (item.mask & ItemImage) ? item.image : -1;
    }

    // Adds one row to the selection and leaves the rows selected before. The fifth argument is
    // false here; with true, as in the ctrl-click below, a row that is already selected is
    // switched off.
    void userSelects(int row) { list_.selectItems(row, row, true, true, false, true); }
    // Goes straight to the view model, so the list's own handling does not run. The result is 1
    // when the view has dealt with the notification and 0 when it leaves the rest to the list.
    long notify(ReportNotification code, int row, int subitem, uint32_t key = 0)
    {
        ReportNotify n;
        n.item = row;
        n.subitem = subitem;
        n.keyFlags = key;
        return view_.onNotify(code, n);
    }
    std::vector<int> listSelection() { return list_.selection(); }

    // Hands out the cached record itself, not a copy, so a test can change its fields and see the
    // change in the next cell text.
    EventRecordPtr record(int row)
    {
        auto found = host_.doc->GetEvent(row);
        EXPECT_TRUE(found) << "row " << row << " is not cached";
        return found;
    }

    TestHost host_;
    ReportModel list_{kReportStyles};
    CountingWindow window_;
    // The view model is built from the three members above it and forward_ refers to it, so this
    // order of declaration must be kept.
    ReportViewModel view_{host_, list_, window_};
    Forward forward_{view_};
    std::u16string buffer_;
};

// With the oldest event first the low rows hold events after the first batch, so tests can use
// small row numbers.
class OldestFirstTest : public ReportViewTest {
protected:
    OldestFirstTest() : ReportViewTest(250, true) {}
};

TEST_F(ReportViewTest, NewestFirstShowsTheLastRowsAfterTheFirstBatch)
{
    start();
    // The list has 1100 rows for 250 events, and the events stand at its end.
    ASSERT_EQ(list_.itemCount(), 1100);
    int last = -1;
    list_.getVisibleRows(true, list_.topRow(), 0, false, nullptr, &last);
    EXPECT_EQ(last, 1099);
    // A top row above 1000 shows that the list was scrolled to the end and not left at row 0.
    EXPECT_GT(list_.topRow(), 1000);
    EXPECT_EQ(record(1099)->verbosity, 250);  // the newest event is the last row
    // The layout hint asked for the one load; neither the reset hint nor the batch asked again.
    EXPECT_EQ(host_.loads, 1);
}

TEST_F(ReportViewTest, SelectedRowsFollowTheHeadShift)
{
    start();
    // Each selected row moves by headShift and is dropped when it leaves the list. With -8, row 5
    // becomes -3 and goes while row 12 becomes 4; 1090 + 20000 lies beyond the 1100 rows.
    const struct {
        const char* what;
        std::vector<int> chosen;
        SHORT headShift;
        std::vector<int> after;
    } rows[] = {
        {"moved down, order kept", {12, 5}, 100, {112, 105}},
        {"moved up, a row falls off the top", {5, 12}, -8, {4}},
        {"no shift, nothing moves", {7}, 0, {7}},
        {"past the last row", {1090}, 20000, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The reset clears the selection of the case before but leaves one row, so the rows hint
        // must follow before rows can be chosen again.
        view_.update(kHintReset, nullptr);
        host_.doc->UpdateAllViews(kHintRows);  // back to the rows of the cache
        for (int r : row.chosen)
            userSelects(r);
        ASSERT_EQ(view_.selectedRows(), row.chosen);
        const RowShift shift{row.headShift, 0};
        view_.update(kHintRows, &shift);
        EXPECT_EQ(view_.selectedRows(), row.after);
        // The list has a selection of its own, which must move with the view's and keep the same
        // order.
        std::vector<int> listed = listSelection();
        EXPECT_EQ(listed, row.after);
        // Four places are more than any case fills; the vector is cut to the expected size before
        // it is compared.
        std::vector<int> copied(4, -1);
        EXPECT_EQ(view_.GetSelectedRows(copied.data(), 4), int(row.after.size()));
        copied.resize(row.after.size());
        EXPECT_EQ(copied, row.after);
    }
}

TEST_F(ReportViewTest, SelectionKeepsTheOrderOfSelectingAndAsksTheOtherViews)
{
    start();
    struct Hints : DocumentView {
        void OnUpdate(LONG hint, const RowShift*) override { hints.push_back(hint); }
        std::vector<LONG> hints;
    } other;
    host_.doc->addView(&other);
    userSelects(1050);
    userSelects(1040);
    userSelects(1060);
    list_.selectItems(1040, 1040, true, true, true, true);  // ctrl-click: off again
    EXPECT_EQ(view_.GetSelectedCount(), 2);
    EXPECT_EQ(view_.selectedRows(), (std::vector<int>{1050, 1060}));
    int first = 0;
    // A buffer smaller than the selection gets the rows selected first, and the result is the
    // number copied. A null buffer gives 0.
    EXPECT_EQ(view_.GetSelectedRows(&first, 1), 1);
    EXPECT_EQ(first, 1050);
    EXPECT_EQ(view_.GetSelectedRows(nullptr, 1), 0);
    // Three selections and one deselection make four hints to the other view.
    EXPECT_EQ(other.hints, std::vector<LONG>(4, kHintSelection));
    // A selected row's cells say so, whether the row is cached or not.
    EXPECT_TRUE(request(1050, 3).state & ItemStateSelected);
    EXPECT_FALSE(request(1051, 3).state & ItemStateSelected);
    // The view is a local object, and the document outlives it.
    host_.doc->removeView(&other);
}

TEST_F(ReportViewTest, CellsShowTheImagesAndTextsOfAnEvent)
{
    start();
    const int row = 1099;
    auto event = record(row);
    // The flags are 2 + 4. The lowest one decides, so both the image and the text say warning.
    event->severity = 6;   // warning and information
    // The flags are 2 + 8. The image follows the highest flag, operator, but the text further down
    // follows the lowest, developer.
    event->audience = 10;  // developer and operator
    event->location = u"Line 3";
    event->provider = u"SIM-1 Provider";
    event->userName = u"operator1";
    event->verbosity = -1;
    event->message = u"Pump started";
    event->userDescription = u"";
    EXPECT_EQ(cellImage(row, kSeverityColumn), kImageWarning);
    EXPECT_EQ(cellImage(row, kAudienceColumn), kImageOperator);
    EXPECT_EQ(cellImage(row, kChainColumn), kImageBlank);
    EXPECT_EQ(cellText(row, 4), u"Line 3");
    EXPECT_EQ(cellText(row, 5), u"SIM-1 Provider");
    EXPECT_EQ(cellText(row, 6), u"operator1");
    // The cell prints verbosity as an unsigned 32-bit number, so -1 becomes 4294967295.
    // FormatFieldText prints the same field with its sign.
    EXPECT_EQ(cellText(row, 7), u"4294967295");
    EXPECT_EQ(cellText(row, 8), u"Pump started");
    EXPECT_EQ(cellText(row, 9), u"");
    EXPECT_FALSE(cellText(row, 3).empty());

    std::u16string text;
    EXPECT_TRUE(view_.FormatFieldText(event.get(), u"Severity", text));
    EXPECT_EQ(text, u"Warning");
    EXPECT_TRUE(view_.FormatFieldText(event.get(), u"AUDIENCE", text));
    EXPECT_EQ(text, u"Developer");
}

TEST(ReportImages, SeverityAudienceAndChainPickTheirImage)
{
    // Severity goes by the lowest flag and audience by the highest: 6 (2 + 4) gives warning and
    // engineer, 15 gives error and operator. With no known flag, as in 0 and 16, severity falls
    // back to the blank image and audience to -1, no image.
    const struct {
        LONG value;
        int severity;
        int audience;
    } rows[] = {
        {0, kImageBlank, -1},
        {1, kImageError, kImageAudienceZentrac},
        {2, kImageWarning, kImageDeveloper},
        {4, kImageInformation, kImageEngineer},
        {8, kImageAudit, kImageOperator},
        {6, kImageWarning, kImageEngineer},
        {15, kImageError, kImageOperator},
        {16, kImageBlank, -1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(severityImage(row.value), row.severity) << row.value;
        EXPECT_EQ(audienceImage(row.value), row.audience) << row.value;
    }
    EXPECT_EQ(chainImage(ChainState::None), kImageBlank);
    EXPECT_EQ(chainImage(ChainState::HideChildren), kImageChainCollapsed);
    EXPECT_EQ(chainImage(ChainState::ShowChildren), kImageChainExpanded);
    EXPECT_EQ(chainImage(ChainState::Child), kImageChild);
    EXPECT_EQ(chainImage(ChainState::LastChild), kImageLastChild);
}

TEST_F(ReportViewTest, LongTextsAreCutToTheCellBuffer)
{
    start();
    const int row = 1098;
    auto event = record(row);
    const std::u16string x300(300, u'x'), x256(256, u'y'), x257(257, u'z');
    // A cell holds 256 characters. A longer message or description keeps 253 and ends in three
    // dots, while location and provider are simply cut at 256. The pointer to member lets one loop
    // set a different field in each case.
    const struct {
        const char* what;
        std::u16string CEventRecord::*field;
        int subitem;
        std::u16string value;
        std::u16string shown;
    } rows[] = {
        {"message of 300", &CEventRecord::message, 8, x300, std::u16string(253, u'x') + u"..."},
        {"message of 256 fits", &CEventRecord::message, 8, x256, x256},
        {"message of 257", &CEventRecord::message, 8, x257, std::u16string(253, u'z') + u"..."},
        {"description of 300", &CEventRecord::userDescription, 9, x300, std::u16string(253, u'x') + u"..."},
        {"location of 300 is cut", &CEventRecord::location, 4, x300, std::u16string(256, u'x')},
        {"provider of 257 is cut", &CEventRecord::provider, 5, x257, std::u16string(256, u'z')},
    };
    for (const auto& c : rows) {
        (*event).*c.field = c.value;
        EXPECT_EQ(cellText(row, c.subitem), c.shown) << c.what;
    }
}

TEST_F(ReportViewTest, RowsNotLoadedShowLoadingInThePreviewOnly)
{
    view_.update(kHintLayout, nullptr);
    view_.update(kHintReset, nullptr);
    ASSERT_EQ(list_.itemCount(), 1);
    // The first request starts the load; the row has nothing but its preview meanwhile.
    const ReportItem item = request(0, 8);
    EXPECT_TRUE(item.mask & ItemPreviewHeight);
    EXPECT_EQ(item.previewHeight, kPreviewHeight);
    EXPECT_FALSE(item.mask & ItemImage);
    EXPECT_EQ(std::u16string(item.text), u"");
    PreviewLine line;
    ASSERT_TRUE(view_.previewLine(0, 0, line));
    EXPECT_EQ(line.text, u"Loading...");
    EXPECT_EQ(line.text, viewerString(kIdsLoading));

    // No batch has come before in this test, so the wait is for the first one.
    const auto post = host_.receiver->waitFor(1);
    host_.doc->UpdateAllViews(kHintRows, &post.shift);
    auto event = record(1099);
    // Carriage return and line feed each become one blank, which is why the expected line has two
    // between the words.
    event->message = u"Tank 2\r\nlevel low";
    ASSERT_TRUE(view_.previewLine(1099, ItemStateSelected, line));
    EXPECT_EQ(line.text, u"Tank 2  level low");
    EXPECT_TRUE(line.selected);

    // Without the preview no room is asked for it.
    host_.doc->previewVisible = false;
    EXPECT_FALSE(request(1099, 8).mask & ItemPreviewHeight);
}

TEST_F(ReportViewTest, APlaceholderRowShowsTheLoadError)
{
    // Set before the first request, so that the reader's first call already fails.
    host_.reader->failingCall = 1;
    host_.reader->failure = u"SIM-1 reader stopped";
    view_.update(kHintLayout, nullptr);
    view_.update(kHintReset, nullptr);
    request(0, 3);
    const auto post = host_.receiver->waitFor(1);
    EXPECT_EQ(post.message, kLoadFailed);
    PreviewLine line;
    // No hint has been sent since the failure: the line is made from the document's state at the
    // moment it is asked for.
    ASSERT_TRUE(view_.previewLine(0, 0, line));
    EXPECT_NE(line.text, viewerString(kIdsLoading));
    EXPECT_EQ(line.text, host_.doc->errorText());
}

class ChainTest : public ReportViewTest {
protected:
    ChainTest() : ReportViewTest(250, true)
    {
        // Must be set before start(), because the first batch already has to carry the chain.
        host_.reader->cursor.chains = {{3, 3}};  // row 2 has three child rows when expanded
        start();
    }
    // Looks the row up anew on each call, since expanding and collapsing move events to other
    // rows.
    ChainState stateOf(int row) { return record(row)->chainState; }
};

TEST_F(ChainTest, ClicksOnTheChainCellExpandAndCollapse)
{
    ASSERT_EQ(stateOf(2), ChainState::HideChildren);
    EXPECT_EQ(cellImage(2, kChainColumn), kImageChainCollapsed);
    EXPECT_EQ(notify(Click, 2, kChainColumn), 1);
    ASSERT_EQ(stateOf(2), ChainState::ShowChildren);
    EXPECT_EQ(stateOf(3), ChainState::Child);
    EXPECT_EQ(stateOf(5), ChainState::LastChild);
    // Expanding row 2 puts its children in rows 3 to 5 and pushes event 4 from row 3 to row 6.
    // Collapsing brings it back to row 3.
    EXPECT_EQ(record(6)->verbosity, 4);  // the next event follows the chain
    EXPECT_EQ(cellImage(2, kChainColumn), kImageChainExpanded);
    EXPECT_EQ(cellImage(4, kChainColumn), kImageChild);
    EXPECT_EQ(cellImage(5, kChainColumn), kImageLastChild);
    PreviewLine line;
    ASSERT_TRUE(view_.previewLine(3, 0, line));
    // The preview line of a child says whether more of its chain follows: true for row 3, false
    // for row 5, the last child.
    EXPECT_TRUE(line.chainContinues);
    ASSERT_TRUE(view_.previewLine(5, 0, line));
    EXPECT_FALSE(line.chainContinues);

    EXPECT_EQ(notify(Click, 2, kChainColumn), 1);
    EXPECT_EQ(stateOf(2), ChainState::HideChildren);
    EXPECT_EQ(record(3)->verbosity, 4);

    // Elsewhere the list handles the click itself; every click is the control's event.
    EXPECT_EQ(notify(Click, 2, 5), 0);
    EXPECT_EQ(stateOf(2), ChainState::HideChildren);
    EXPECT_EQ(host_.events, (std::vector<std::pair<int, bool>>{{2, false}, {2, false}, {2, false}}));
}

TEST_F(ChainTest, CollapsingDropsASelectedChildRow)
{
    const struct {
        const char* what;
        ReportNotification code;
        int selectedChild;
        bool dropped;
    } rows[] = {
        {"click, third child selected", Click, 5, true},
        {"click, first child selected", Click, 3, true},
        {"double click, third child selected", DoubleClick, 5, false},
        {"double click, first child selected", DoubleClick, 3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The reset also clears what the case before left behind: the third case ends with row 5
        // still selected, and the next one expects an empty selection.
        view_.update(kHintReset, nullptr);
        host_.doc->UpdateAllViews(kHintRows);
        ASSERT_EQ(notify(Click, 2, kChainColumn), 1);  // expand
        ASSERT_EQ(stateOf(2), ChainState::ShowChildren);
        userSelects(row.selectedChild);
        EXPECT_EQ(notify(row.code, 2, kChainColumn), 1);
        EXPECT_EQ(stateOf(2), ChainState::HideChildren);
        EXPECT_EQ(view_.selectedRows().empty(), row.dropped);
        EXPECT_EQ(listSelection().empty(), row.dropped);
    }
}

TEST_F(ChainTest, EnterOnACollapsedEventExpandsItsChain)
{
    list_.selectRow(2, false);  // the focus row
    // This goes through the list, which turns the key into a notification for its focus row. Enter
    // is reported to the host like a single click.
    EXPECT_TRUE(list_.keyDown(ReportKey::Other, false, false, kEnterKey));
    EXPECT_EQ(stateOf(2), ChainState::ShowChildren);
    EXPECT_EQ(host_.events, (std::vector<std::pair<int, bool>>{{2, false}}));
    // Other keys are the list's own.
    EXPECT_EQ(notify(KeyDown, 2, 4, 'A'), 0);
    EXPECT_EQ(host_.events.size(), 1u);
}

TEST_F(OldestFirstTest, DoubleClicksKeepOrDropTheSelection)
{
    start();
    userSelects(7);
    userSelects(9);
    // On a selected row the list leaves the selection alone.
    EXPECT_EQ(notify(DoubleClick, 9, 4), 1);
    EXPECT_EQ(view_.selectedRows(), (std::vector<int>{7, 9}));
    // On another row the selection goes first.
    EXPECT_EQ(notify(DoubleClick, 12, 4), 0);
    EXPECT_TRUE(view_.selectedRows().empty());
    // notify() passes the list by, so it is the view model that has emptied the list's selection
    // here.
    EXPECT_TRUE(listSelection().empty());
    EXPECT_EQ(host_.events, (std::vector<std::pair<int, bool>>{{9, true}, {12, true}}));
}

// Column n of the array as the test reads it: visible, position, width.
struct Shown {
    bool visible;
    LONG position;
    LONG width;
    bool operator==(const Shown&) const = default;
};

// The result is in array order, not display order; the place on screen is the position value.
std::vector<Shown> columnsOf(SAFEARRAY* columns)
{
    std::vector<Shown> out;
    for (LONG n = 0; n < columnCount(columns); ++n) {
        ColumnEntry entry;
        EXPECT_EQ(readColumn(columns, n, entry), S_OK);
        out.push_back({entry.visible, entry.position, entry.width});
    }
    return out;
}

TEST_F(ReportViewTest, TheListShowsTheVisibleColumnsByPosition)
{
    SAFEARRAY* columns = host_.columns();
    ASSERT_EQ(columnCount(columns), 10);
    ColumnEntry entry;
    // Location (4) moves to the left end; provider (5) is hidden.
    ASSERT_EQ(readColumn(columns, 4, entry), S_OK);
    entry.position = 0;
    writeColumn(columns, 4, entry);
    ASSERT_EQ(readColumn(columns, 0, entry), S_OK);
    // Column 0 takes the place that column 4 gave up, so no two columns share a position.
    entry.position = 4;
    writeColumn(columns, 0, entry);
    ASSERT_EQ(readColumn(columns, 5, entry), S_OK);
    entry.visible = false;
    writeColumn(columns, 5, entry);
    host_.doc->layoutLocked = true;
    // A visible column without a header text keeps its subitem but is not shown.
    ASSERT_EQ(appendColumn(columns, Variant(), true, 50), S_OK);
    EXPECT_EQ(columnHeaderText(columns, 10, host_.table), u"");
    EXPECT_EQ(extendedFieldOfColumn(columns, 10), std::nullopt);

    view_.RebuildColumns();
    // Hidden columns and the one without a header count as subitems too: ten base columns and the
    // appended one.
    ASSERT_EQ(list_.subItemCount(), 11);
    std::vector<int> order;
    for (int p = 0; p < list_.columnCount(); ++p)
        order.push_back(list_.getColumnSubItem(p));
    // Columns 4 and 0 have changed places. Column 5 was hidden above, 7 and 8 are hidden by
    // default, and 10 has no header text.
    EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3, 0, 6, 9}));
    EXPECT_EQ(list_.getColumnWidth(4), 110);
    EXPECT_EQ(list_.subItem(8).caption, u"Message");
    EXPECT_FALSE(window_.headerEnabled);
    EXPECT_EQ(host_.loads, 1);
}

TEST_F(ReportViewTest, TheUsersColumnChangesGoBackToTheArray)
{
    view_.RebuildColumns();
    const int loads = host_.loads;
    // The user widens the provider column, drags the user name column to the front and
    // removes the location column.
    HeaderModel& header = list_.header();
    int providerItem = -1;
    // Header items have their own indexes, so the provider's item is found by its subitem.
    for (int i = 0; i < header.count(); ++i)
        if (header.item(i).subitem == 5)
            providerItem = i;
    ASSERT_GE(providerItem, 0);
    header.setItemWidth(providerItem, 150);  // the list reports the change at once
    EXPECT_EQ(host_.layoutChanges, 1);
    std::vector<int> order = header.orderArray();
    const auto userAt = std::find_if(order.begin(), order.end(), [&](int i) { return header.item(i).subitem == 6; });
    // Moves the user name item to the front and shifts those before it one place right, so their
    // order among themselves stays.
    std::rotate(order.begin(), userAt, userAt + 1);
    header.setOrderArray(order);
    list_.markColumnOrderDirty();
    list_.deleteColumn(4);
    // The new order and the removed column were not reported on their own. This one notification
    // writes both back, so layoutChanges goes from 1 to 2.
    notify(ColumnChanged, NoRow, 6);

    // Shown columns by their display position, then the hidden ones in their old order:
    // location (old position 4), verbosity (7 -> 8 after the first write-back), message.
    const std::vector<Shown> expected{
        {true, 1, 110}, {true, 2, 110}, {true, 3, 110},  {true, 4, 110},  {false, 7, 110},
        {true, 5, 150}, {true, 0, 110}, {false, 8, 110}, {false, 9, 110}, {true, 6, 110},
    };
    EXPECT_EQ(columnsOf(host_.columns()), expected);
    EXPECT_EQ(host_.layoutChanges, 2);
    // The refresh that the write-back sends comes while it runs: the view does not lay
    // out its columns again (which would reload).
    EXPECT_EQ(host_.loads, loads);
}

TEST_F(ReportViewTest, ExtendedColumnsShowTheirOwnFieldWhateverGroupsComeBefore)
{
    // Only Tanks is selected: Pumps, before it in the table, has the extended fields 0 to 2.
    host_.select({u"Tanks"});
    // The table keeps its numbering whatever is selected: Tanks has the fields 3 to 6, so column
    // 10 stands for field 3 and not field 0.
    SAFEARRAY* columns = host_.columns();
    ASSERT_GT(columnCount(columns), 10);
    std::u16string name;
    ASSERT_TRUE(host_.table.GetExtendedFieldAttribute(3, u"fieldname", name));
    ASSERT_EQ(name, u"level");
    EXPECT_EQ(extendedFieldOfColumn(columns, 10), std::optional<std::size_t>(3));
    EXPECT_EQ(extendedFieldOfColumn(columns, 9), std::nullopt);
    EXPECT_EQ(extendedFieldOfColumn(columns, 40), std::nullopt);
    EXPECT_EQ(columnHeaderText(columns, 10, host_.table), u"Level");
    ColumnEntry entry;
    ASSERT_EQ(readColumn(columns, 10, entry), S_OK);
    // Extended columns start hidden and 60 wide, so the test must show this one before start()
    // lays out the list.
    EXPECT_FALSE(entry.visible);
    EXPECT_EQ(entry.width, 60);
    entry.visible = true;
    writeColumn(columns, 10, entry);

    start();
    auto event = record(1099);
    event->extendedFields[u"Level"] = Variant(std::int32_t(42));
    // A field of the group that is not selected; it must not turn up in column 10.
    event->extendedFields[u"pump_state"] = Variant(u"2");
    EXPECT_EQ(list_.subItem(10).caption, u"Level");
    EXPECT_GE(list_.findColumn(10), 0);
    EXPECT_EQ(cellText(1099, 10), u"42");
    EXPECT_EQ(cellText(1098, 10), u" ");  // an event without the field

    std::u16string text;
    EXPECT_TRUE(view_.FormatFieldText(event.get(), u"level", text));
    EXPECT_EQ(text, u"42");

    // A column of the container's own shows no field.
    ASSERT_EQ(appendColumn(columns, Variant(u"Note of SIM-1"), true, 80), S_OK);
    // The new column is the last in the array. The list is not laid out again, yet the view
    // answers for it with a single blank, as for an event without the field.
    const LONG own = columnCount(columns) - 1;
    EXPECT_EQ(extendedFieldOfColumn(columns, own), std::nullopt);
    EXPECT_EQ(cellText(1099, int(own)), u" ");
}

TEST_F(ReportViewTest, ANewSelectionOfGroupsKeepsTheBaseColumns)
{
    host_.select({u"Pumps", u"Tanks"});
    SAFEARRAY* columns = host_.columns();
    const LONG all = columnCount(columns);
    ASSERT_EQ(all, LONG(10 + host_.table.extendedFieldCount()));
    ASSERT_EQ(appendColumn(columns, Variant(u"Note of SIM-1"), true, 80), S_OK);
    host_.select({u"Tanks"});
    ASSERT_EQ(replaceExtendedColumns(columns, host_.table), S_OK);
    std::vector<std::optional<std::size_t>> fields;
    for (LONG n = 10; n < columnCount(columns); ++n)
        fields.push_back(extendedFieldOfColumn(columns, n));
    // Four columns remain after the ten base ones, all of them fields of Tanks. The container's
    // own column went too, or the list would contain an empty entry.
    EXPECT_EQ(fields, (std::vector<std::optional<std::size_t>>{3, 4, 5, 6}));
    EXPECT_EQ(columnHeaderText(columns, 0, host_.table), u"Severity");
}

TEST_F(ReportViewTest, FieldTextsByName)
{
    start();
    auto event = record(1099);
    event->severity = 16;
    event->audience = 0;
    event->verbosity = -3;
    event->location = u"Line 3";
    event->message = u"Pump started";
    event->userDescription = u"checked";
    event->chainState = ChainState::LastChild;
    // A severity without a name is given as its number. An audience without a flag leaves the text
    // as it was but still succeeds, whereas an unknown name fails and empties the text. An empty
    // user name replaces the old text.
    const struct {
        const char16_t* name;
        bool result;
        std::u16string text;  // the text before is "old"
    } rows[] = {
        {u"severity", true, u"16"},
        {u"audience", true, u"old"},
        {u"ArgList", true, u"LastChild"},
        {u"location", true, u"Line 3"},
        {u"provider", true, u"SIM-1 Provider"},
        {u"username", true, u""},
        {u"verbosity", true, u"-3"},
        {u"msgtext", true, u"Pump started"},
        {u"userdescription", true, u"checked"},
        {u"no_such_field", false, u""},
    };
    for (const auto& row : rows) {
        std::u16string text = u"old";
        EXPECT_EQ(view_.FormatFieldText(event.get(), row.name, text), row.result) << kv::text::utf16ToUtf8(row.name);
        EXPECT_EQ(text, row.text) << kv::text::utf16ToUtf8(row.name);
    }
    std::u16string text = u"old";
    EXPECT_FALSE(view_.FormatFieldText(nullptr, u"severity", text));
    // Without a record the call fails before it touches the text, unlike the unknown name above.
    EXPECT_EQ(text, u"old");
    EXPECT_TRUE(view_.FormatFieldText(event.get(), u"datetime", text));
    EXPECT_FALSE(text.empty());
}

// The widget: the list fills it, carries the viewer's images and object name, and the
// document's hints reach it.
TEST_F(ReportViewTest, TheWidgetHoldsTheListAndFollowsTheDocument)
{
    // Qt needs its application object before the first widget is made.
    kv::testing::testApplication();
    // Takes the fixture's view model off the document, so that only the widget answers the hints.
    // It is added again at the end, since the fixture's destructor removes it.
    host_.doc->removeView(&forward_);
    CVirtualReportView view(host_);
    view.resize(640, 300);
    // Qt delivers the resize event of a hidden widget when it is shown, and that event gives the
    // list its size.
    view.show();
    ASSERT_NE(view.reportCtrl(), nullptr);
    EXPECT_EQ(view.reportCtrl()->objectName(), "1");
    EXPECT_EQ(view.reportCtrl()->geometry(), QRect(0, 0, 640, 300));
    EXPECT_EQ(reportImages()->count(), kImageCount);
    view.OnInitialUpdate();
    EXPECT_EQ(view.reportCtrl()->model().itemCount(), 1);
    // Ten base columns less the two that are hidden by default.
    EXPECT_EQ(view.reportCtrl()->model().columnCount(), 8);
    view.reportCtrl()->model().getCell(0, 3, ItemText);  // the first paint's request starts the load
    const auto post = host_.receiver->waitFor(1);
    host_.doc->UpdateAllViews(kHintRows, &post.shift);
    EXPECT_GT(view.reportCtrl()->model().itemCount(), 1);  // further batches may have come meanwhile
    host_.doc->addView(&forward_);
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
