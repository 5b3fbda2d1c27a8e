// The progress broadcasts of a real console run, as a listener on the session bus receives
// them. The program runs under its own bus (dbus-run-session).
#include "app/tests/InstalledProgram.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <ostream>
#include <vector>

namespace {

using kv::app::testing::InstalledProgram;

// Where the program's signals are documented to appear.
const QString kPath = "/com/kelvanepellora/Kelvane";
const QString kInterface = "com.kelvanepellora.Kelvane";

struct Broadcast {
    std::string name;
    int device;
    int value;
    bool operator==(const Broadcast&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Broadcast& b)
{
    return out << b.name << "(" << b.device << ", " << b.value << ")";
}

Broadcast progress(int device, int percent) { return {"Progress", device, percent}; }
Broadcast complete(int device, int success) { return {"Complete", device, success}; }

// One application for the whole program: Qt's session bus connection belongs to the first
// application object and stays dead when a second one is made.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "broadcast_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

class Listener : public QObject {
    Q_OBJECT
public:
    std::vector<Broadcast> received;
    bool marked = false;

public slots:
    void onProgress(int device, int percent) { received.push_back(progress(device, percent)); }
    void onComplete(int device, int success) { received.push_back(complete(device, success)); }
    void onMark() { marked = true; }
};

class Broadcasts : public InstalledProgram {
protected:
    void SetUp() override
    {
        InstalledProgram::SetUp();
        ASSERT_TRUE(bus.isConnected()) << "no session bus: run under dbus-run-session";
        for (auto [name, slot] : {std::pair{"Progress", SLOT(onProgress(int,int))},
                                  std::pair{"Complete", SLOT(onComplete(int,int))}, std::pair{"Mark", SLOT(onMark())}})
            ASSERT_TRUE(bus.connect(QString(), kPath, kInterface, name, &listener, slot));
    }

    // Runs Kelvane to its end; returns its exit code (-1 when it did not end in time).
    int run(const QStringList& arguments, const QProcessEnvironment& environment)
    {
        QProcess process;
        process.setProgram(QString::fromStdString(program()));
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        if (!process.waitForFinished(90'000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        output = process.readAll().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The program has handed every signal to the bus before it ended, so they reach this
    // connection before a mark that the test sends through the bus now.
    void receiveSent()
    {
        listener.marked = false;
        bus.send(QDBusMessage::createSignal(kPath, kInterface, "Mark"));
        const QDeadlineTimer safety(30'000);
        while (!listener.marked && !safety.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1000);
        ASSERT_TRUE(listener.marked);
    }

    QDBusConnection bus = (application(), QDBusConnection::sessionBus());
    Listener listener;
    std::string output;
};

const QStringList kSingleDevice{"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"};
// No script of the catalog names this revision: the device fails before its run.
const QStringList kNoScript{"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "9.9", "-S"};
const QStringList kBatch{"-F", "batch.ini"};

// After kvsetup's report of 50 percent the transfer reports 50, 75, 75 and 50: a device
// ends with the percent that the next one begins with. The device's second identification
// may report the old revision (a failed run).
constexpr const char* kRepeatedPercents = "[NVS_Transfer]\nprogress 50 \"Transfer\"\nprogress 75 \"Transfer\"\n"
                                          "progress 75 \"Verify\"\nprogress 50 \"Verify\"\n";
constexpr const char* kIdentity = "status 0x21\nmoreinfocount 10\ndeviceinfo 0 u16 1\ndeviceinfo 1 u16 12\n"
                                  "deviceinfo 2 u16 54\n";

TEST_F(Broadcasts, EachReportOnceWithTheDeviceNumberAndTheEndOfEveryRun)
{
    struct Row {
        const char* name;
        QStringList arguments;
        std::string batchOptions;
        int devices;
        std::string scenario;
        int exitCode;
        std::vector<Broadcast> expected;
    };
    const Row rows[] = {
        {"command line device", kSingleDevice, "", 0, kRepeatedPercents, 0,
         {progress(0, 50), progress(0, 75), progress(0, 50), complete(0, 1)}},
        {"batch, second run fails", kBatch, "SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=0\nAbortOnFail=0\n", 2,
         std::string(kRepeatedPercents) + "[NVS_Identify#4]\nmoreinfo 0 \"1.1\"\n" + kIdentity, 2,
         {progress(1, 50), progress(1, 75), progress(1, 50), complete(1, 1), progress(2, 50), progress(2, 75),
          progress(2, 50), complete(2, 0)}},
        {"the driver refuses the update: the run ends failed", kSingleDevice, "", 0,
         "[NVS_Update2#1]\nresult 3\n", 2, {complete(0, 0)}},
        {"failed before its run: nothing sent", kNoScript, "", 0, "", 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        listener.received.clear();
        useScenario(row.scenario);
        if (row.devices > 0)
            writeBatch(row.batchOptions, row.devices);
        EXPECT_EQ(run(row.arguments, QProcessEnvironment::systemEnvironment()), row.exitCode) << output;
        receiveSent();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(listener.received, row.expected);
    }
}

TEST_F(Broadcasts, WithoutASessionBusTheRunSucceedsAndSaysNothingAboutIt)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("DISPLAY");  // no bus started on demand either
    EXPECT_EQ(run(kSingleDevice, environment), 0);
    EXPECT_NE(output.find("Flashing TEST-1...Success"), std::string::npos) << output;
    EXPECT_EQ(output.find("Bus"), std::string::npos) << output;
    EXPECT_EQ(output.find("bus"), std::string::npos) << output;
    EXPECT_TRUE(listener.received.empty());
}

}  // namespace

#include "DbusBroadcasterTest.moc"
