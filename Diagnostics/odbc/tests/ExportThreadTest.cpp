// The export thread, its one-shot export timer and the service timer, the log interval,
// idle connections, and stopping while a pass runs.
#include "BufferFiles.h"
#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/ODBCAdaptorApp.h"
#include "OdbcPeers.h"
#include "platform/threads/Event.h"

#include <gtest/gtest.h>

#include <future>

namespace kv::odbc {
namespace {

using kv::threads::Event;
using testing::Driver;
using testing::TestSource;

AdaptorSettings sqliteSettings(int waitMinutes)
{
    AdaptorSettings s;
    s.DataSrcName = u"KvLite";
    s.TableName = u"MessageLog";
    s.UserId = u"kv";
    s.ExportUnit = 1;
    s.ExportValue = 5;
    s.WaitMinutes = waitMinutes;
    return s;
}

TEST(ExportIntervalTest, UnitsAndTheWaitThatOutlastsTheInterval)
{
    struct Case {
        int unit, value, wait;
        std::int64_t ms;
        int waitAfter;
    };
    const Case cases[] = {
        {0, 30, 0, 30000, 0},          {1, 1, 5, 60000, 0},  // shorter than the wait: connections stay open
        {1, 10, 5, 600000, 5},         {2, 2, 60, 7200000, 60}, {3, 50, 5, 4320000000LL, 5},  // beyond 32 bits
        {3, 999, 0, 86313600000LL, 0}, {7, 3, 1, 180000, 1},  // any other unit counts minutes
    };
    for (const Case& c : cases) {
        ODBCAdaptorApp app;
        AdaptorSettings s;
        s.ExportUnit = c.unit;
        s.ExportValue = c.value;
        s.WaitMinutes = c.wait;
        app.SetSettings(s);
        EXPECT_EQ(app.ExportIntervalMs(), c.ms) << c.unit << " " << c.value;
        EXPECT_EQ(app.Settings().WaitMinutes, c.waitAfter);
    }
}

TEST(ExportThreadTest, NoItemNoTimerAndAnArmedTimerFiresOnce)
{
    std::vector<std::u16string> logged;
    Event passed(Event::Reset::Auto);
    int timerFlagDuringPass = -1;
    ODBCAdaptorApp app;
    SetDiagnosticsSink([&](std::u16string_view text) {
        logged.emplace_back(text);
        timerFlagDuringPass = app.ExportTimerRunning();
        passed.set();
    });
    AdaptorSettings s = sqliteSettings(0);
    s.DataSrcName = u"NoSuchSource";  // every pass fails, and says so once
    s.ExportUnit = 0;
    s.ExportValue = 0;
    app.SetSettings(s);
    app.StartExportThread();
    EXPECT_FALSE(app.OnExportThread([&] { return app.HasExportTimer() || app.HasServiceTimer(); }));
    EXPECT_EQ(app.Connections().Count(), 0u);

    // Posted right after the start: the queue was there already.
    app.PostStartExportTimer();
    EXPECT_EQ(app.ExportTimerRunning(), 1);
    ASSERT_TRUE(passed.wait(std::chrono::seconds(30)));
    EXPECT_EQ(timerFlagDuringPass, 0);
    EXPECT_FALSE(app.OnExportThread([&] { return app.HasExportTimer(); }));
    EXPECT_EQ(logged, std::vector<std::u16string>{u"Connection to ODBC data source <NoSuchSource> has been lost."});

    // The next item arms it again; the flag keeps the second failure quiet.
    app.PostStartExportTimer();
    app.PostStartExportTimer();
    app.Teardown();
    EXPECT_EQ(logged.size(), 1u);
    SetDiagnosticsSink({});
}

TEST(ExportThreadTest, PostsWithoutAThreadDoNothing)
{
    ODBCAdaptorApp app;
    app.PostStartExportTimer();
    app.PostStartServiceTimer();
    EXPECT_EQ(app.ExportTimerRunning(), 0);
    EXPECT_EQ(app.ServiceTimerRunning(), 0);
    EXPECT_EQ(app.PostStopServiceTimer(), 0);
    // No data source or no table: a pass does nothing at all.
    app.ExportPass();
    AdaptorSettings s = sqliteSettings(0);
    s.TableName.clear();
    app.SetSettings(s);
    app.ExportPass();
    EXPECT_EQ(app.Connections().Count(), 0u);
}

TEST(ExportThreadTest, IdleConnectionsCloseAfterTheirWholeWaitMinutes)
{
    TestSource source(Driver::Sqlite);
    testing::WriteBufferFile(BufferFolder() / "20251201AI.DAT", 0, 3);
    std::int64_t now = 1'000'000;
    for (int wait : {2, 0}) {
        ODBCAdaptorApp app([&] { return now; });
        app.SetSettings(sqliteSettings(wait));
        app.ExportPass();
        ASSERT_EQ(app.Connections().Count(), 1u) << wait;
        now += 119;
        app.ServiceConnections();
        EXPECT_EQ(app.Connections().Count(), 1u);
        now += 1;
        app.ServiceConnections();
        EXPECT_EQ(app.Connections().Count(), wait == 0 ? 1u : 0u);
        now += 100000;
        app.ServiceConnections();
        EXPECT_EQ(app.Connections().Count(), wait == 0 ? 1u : 0u);
    }
}

// Signals when the pass prepares its reader, then lets it go on once stopping was asked.
class PauseInPass : public BufferFileTimes {
public:
    std::optional<std::int64_t> Created(const std::filesystem::path& file) const override
    {
        if (!started.exchange(true)) {
            inPass.set();
            goOn.wait(std::chrono::seconds(30));
        }
        return BufferFileTimes::Created(file);
    }
    mutable std::atomic<bool> started{false};
    mutable Event inPass{Event::Reset::Manual};
    mutable Event goOn{Event::Reset::Manual};
};

TEST(ExportThreadTest, StoppingDuringAPassEndsItAfterTheCurrentRecordAndFreesTheConnectionAfterIt)
{
    TestSource source(Driver::Sqlite);
    constexpr int kRecords = 2000;
    testing::WriteBufferFile(BufferFolder() / "20251201AI.DAT", 0, kRecords);
    auto times = std::make_shared<PauseInPass>();
    ODBCAdaptorApp app(systemSeconds, times);
    AdaptorSettings s = sqliteSettings(0);
    s.ExportUnit = 0;
    s.ExportValue = 0;
    app.SetSettings(s);
    app.StartExportThread();
    app.PostStartExportTimer();
    ASSERT_TRUE(times->inPass.wait(std::chrono::seconds(30)));
    times->goOn.set();
    app.Stop();
    EXPECT_EQ(app.Connections().Count(), 0u);
    EXPECT_TRUE(app.IsStopping());

    Connection c;
    c.Open(source.Connect());
    Statement count(c);
    count.ExecuteDirect(u"SELECT COUNT(*) FROM MessageLog");
    ASSERT_TRUE(count.Fetch());
    EXPECT_LT(count.Integer(1), kRecords);

    // Stopped for good: a later pass does nothing.
    app.OnExportThread([&] { app.ExportPass(); });
    EXPECT_EQ(app.Connections().Count(), 1u);  // listed by the pass, never opened
    EXPECT_FALSE(app.Connections().At(0)->IsOpen());
    app.Teardown();
}

}  // namespace
}  // namespace kv::odbc
