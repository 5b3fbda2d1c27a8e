// Pictures of the viewer control over this machine root's event log of 10,000 events,
// hosted in a main window as controlhost hosts it, taken on a real X server (the program
// runs under xvfb-run) and kept in the build's screenshots folder; each is checked for
// layout: nothing cut off, nothing overlapping.
#include "Diagnostics/native/tests/EventLogStack.h"
#include "Diagnostics/viewer/control/tests/SampleEvents.h"
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/frame/DetailView.h"
#include "Diagnostics/viewer/reportview/VirtualReportView.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/testing/Screenshot.h"
#include "platform/testing/TestApplication.h"
#include "platform/text/Utf.h"

#include <QEventLoop>
#include <QFontMetrics>
#include <QMainWindow>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

std::u16string u16(const std::string& text)
{
    return kv::text::utf8ToUtf16(text);
}

// Tells when the loader's first batch (or its failure) has reached the views.
struct RowsArrived : DocumentView {
    void OnUpdate(LONG hint, const RowShift*) override
    {
        if (hint != kHintRows && hint != kHintReset)
            return;
        arrived = true;
        loop.quit();
    }
    QEventLoop loop;
    bool arrived = false;
};

class ViewerScreenshots : public kv::diagnostics::testing::EventLogStack {
protected:
    void SetUp() override
    {
        kv::testing::testApplication("xcb");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        EventLogStack::SetUp();
        // Room for all the events: the log's default size holds fewer.
        kv::registry::Key log;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            std::string(kv::eventlog::kEventlogKey) + "\\" +
                                                std::string(kNativeLogName),
                                            log),
                  0);
        ASSERT_EQ(log.setDword("MaxSize", 64 << 20), 0);
        ASSERT_NO_FATAL_FAILURE(startMultiplexor());
    }

    void TearDown() override
    {
        window_.reset();
        control_ = nullptr;
        EventLogStack::TearDown();
    }

    // The control in a main window, its first rows loaded.
    void open()
    {
        control_ = kv::com::make<CDiagnosticViewer>();
        window_ = std::make_unique<QMainWindow>();
        window_->resize(1000, 720);
        window_->setCentralWidget(control_->CreateWidget(window_.get()));
        RowsArrived rows;
        control_->document().addView(&rows);
        window_->show();
        const bool exposed = QTest::qWaitForWindowExposed(window_.get());
        if (!rows.arrived) {
            QTimer::singleShot(30000, &rows.loop, &QEventLoop::quit);  // safety net
            rows.loop.exec();
        }
        control_->document().removeView(&rows);
        ASSERT_TRUE(exposed);
        ASSERT_TRUE(rows.arrived);
        auto* splitter = window_->findChild<QSplitter*>("59648");
        ASSERT_NE(splitter, nullptr);
        report_ = dynamic_cast<CVirtualReportView*>(splitter->widget(0));
        ASSERT_NE(report_, nullptr);
        QCoreApplication::processEvents();
    }

    // The row of event n (no chain open): newest first, the newest in the last row.
    LONG rowOf(int n)
    {
        const LONG row = control_->document().GetItemCount() - 1 - (10000 - n);
        const auto record = control_->document().GetEvent(row);
        EXPECT_NE(record, nullptr) << "event " << n << " is cached";
        EXPECT_TRUE(record && record->message.starts_with(u"Block " + u16(std::to_string(n)) + u" "));
        return row;
    }

    void selectRow(LONG row)
    {
        auto& list = report_->reportCtrl()->model();
        list.selectItems(row, row, true, false, false, true);
        list.ensureVisible(row, true);
        QCoreApplication::processEvents();
    }

    // The event the detail pane shows once the loader has the selected row: a batch that
    // the list asked for meanwhile may have moved the cache away from it.
    static bool showsAnEvent(const CDetailView& detail)
    {
        return QTest::qWaitFor([&] { return detail.shownEvent() != nullptr; }, 10000);
    }

    ComPtr<CDiagnosticViewer> control_;
    std::unique_ptr<QMainWindow> window_;  // goes before the control
    CVirtualReportView* report_ = nullptr;
};

TEST_F(ViewerScreenshots, EventLogOfTenThousandEvents)
{
    ASSERT_NO_FATAL_FAILURE(logSampleEvents(*adaptor_, 10000));
    open();
    ASSERT_GT(control_->document().GetItemCount(), 100) << control_->document().loadError() << " "
                                                        << kv::text::utf16ToUtf8(control_->document().errorText());

    // A chain opened, one of its items selected: the detail pane shows that item.
    const LONG head = rowOf(9996);
    control_->document().ToggleChildren(head, true, true);
    selectRow(head + 1);
    auto* detail = dynamic_cast<CDetailView*>(window_->findChild<QWidget*>("59664"));
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(showsAnEvent(*detail));
    EXPECT_EQ(detail->shownEvent()->message, u"Retry of block 9996 sent");
    kv::testing::shoot(window_.get(), "viewer-chain-member");

    // A long message wraps in the detail pane.
    control_->document().ToggleChildren(head, false, true);
    const LONG longOne = rowOf(9995);
    selectRow(longOne);
    ASSERT_TRUE(showsAnEvent(*detail));
    kv::testing::shoot(window_.get(), "viewer-event-log");

    // Two rows selected: the pane says to pick one.
    auto& list = report_->reportCtrl()->model();
    list.selectItems(longOne - 1, longOne - 1, true, true, false, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(detail->shownEvent(), nullptr);
    kv::testing::shoot(window_.get(), "viewer-two-selected");
}

// The rows of the view are loaded from its top row to the last row of the list, which
// stands at the bottom: the newest rows fill the view.
void expectNewestRowsFillTheView(CViewerDocument& document, report::ReportModel& list)
{
    int last = list.topRow();
    list.getVisibleRows(true, list.topRow(), 0, false, nullptr, &last);
    EXPECT_EQ(last, list.itemCount() - 1) << "top row " << list.topRow() << " of " << list.itemCount();
    EXPECT_GT(last - list.topRow(), 5) << "rows shown";
    for (int row = list.topRow(); row <= last; ++row)
        EXPECT_NE(document.GetEvent(row), nullptr) << "row " << row << " shows a placeholder";
}

// A fresh control's time column shows the times of its rows whole in the list's font.
TEST_F(ViewerScreenshots, TimeColumnShowsWholeTimes)
{
    ASSERT_NO_FATAL_FAILURE(logSampleEvents(*adaptor_, 200));
    open();
    auto& list = report_->reportCtrl()->model();
    const QFontMetrics metrics(report_->reportCtrl()->font());
    const int width = list.subItem(3).width;
    for (int row = list.topRow(); row < list.itemCount(); ++row) {
        const auto record = control_->document().GetEvent(row);
        ASSERT_NE(record, nullptr);
        const QString time = QString::fromStdU16String(localDateText(record->dateTime));
        EXPECT_LE(metrics.horizontalAdvance(time) + 2 * report::ReportModel::CellMargin, width) << time.toStdString();
    }
    kv::testing::shoot(window_.get(), "viewer-whole-times");
}

// After a new filter the list is filled again with the newest rows that pass it.
TEST_F(ViewerScreenshots, FilteredRowsFillTheView)
{
    ASSERT_NO_FATAL_FAILURE(logSampleEvents(*adaptor_, 3000));
    open();
    auto& list = report_->reportCtrl()->model();
    expectNewestRowsFillTheView(control_->document(), list);

    ASSERT_EQ(control_->put_Filter(Bstr(u"severity =1 ").get()), S_OK);
    ASSERT_EQ(control_->LoadMessages(), S_OK);  // resets the list at once
    RowsArrived rows;
    control_->document().addView(&rows);
    if (!rows.arrived) {
        QTimer::singleShot(30000, &rows.loop, &QEventLoop::quit);  // safety net
        rows.loop.exec();
    }
    control_->document().removeView(&rows);
    ASSERT_TRUE(rows.arrived);
    QCoreApplication::processEvents();
    expectNewestRowsFillTheView(control_->document(), list);
    kv::testing::shoot(window_.get(), "viewer-filtered");
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
