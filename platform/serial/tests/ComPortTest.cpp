/*
 * Exercises COM ports and the port watcher on pseudo-terminals, so no serial hardware is needed:
 * the slave end is opened as COM5 through the registry, and the test plays the remote device on
 * the master end. The name and mode parsers are checked without a terminal. In the watcher tests
 * the handler runs on the watcher's thread and records what it sees under a mutex, while the test
 * thread waits on a condition variable for at most 5 seconds per event.
 */
#include "platform/serial/ComPort.h"
#include "platform/serial/PortWatcher.h"

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace kv::serial;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal pair whose slave is mapped to a COM number in the registry.
class PtyPort : public ::testing::Test {
protected:
    // The slave cannot be opened until unlockpt() has run. ptsname() returns a static buffer, so
    // the name is copied into a string before it is stored as COM5.
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kPortMapKey, key), 0);
        ASSERT_EQ(key.setString("COM5", slave), 0);
    }
    // After the hang-up test master is -1, and this close() merely fails with EBADF.
    void TearDown() override { close(master); }

    // Error output is merged in, so that a failing stty shows its reason in the assertion text.
    std::string stty()
    {
        std::string out;
        FILE* p = popen(("stty -a -F " + slave + " 2>&1").c_str(), "r");
        char buf[512];
        while (p && fgets(buf, sizeof buf, p))
            out += buf;
        if (p)
            pclose(p);
        return out;
    }

    // As a fixture member it exists before SetUp() writes the port map and lasts until after
    // TearDown().
    kv::testing::TempMachineRoot root;
    int master = -1;
    std::string slave;
};

}  // namespace

TEST(ComPortNames, DevicePaths)
{
    kv::testing::TempMachineRoot root;
    kv::registry::Key key;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kPortMapKey, key), 0);
    key.setString("COM7", "/dev/pts/9");
    key.setString("COM8", "relative/path");
    // COM1 and COM3 have no registry value and fall back to n-1, so 3 gives ttyS2. COM8 has a
    // value that is not absolute: it yields an empty path and does not fall back to ttyS7.
    EXPECT_EQ(devicePath(1), "/dev/ttyS0");
    EXPECT_EQ(devicePath(3), "/dev/ttyS2");
    EXPECT_EQ(devicePath(7), "/dev/pts/9");
    EXPECT_EQ(devicePath(8), "");
    EXPECT_EQ(devicePath(0), "");
}

TEST(ComPortNames, ModeTexts)
{
    struct Row {
        const char* text;
        bool valid;
        std::uint32_t baud = 0;
        char parity = 0;
        int stop = 0;
    };
    // The upper-case E must come back as 'e'. Each rejected row breaks one rule: a missing field,
    // an unknown parity, a zero rate, 9 data bits, 3 stop bits, a trailing comma, a rate that is
    // no number.
    const Row rows[] = {
        {"19200,n,8,1", true, 19200, 'n', 1}, {"38400,e,8,1", true, 38400, 'e', 1},
        {"14400,o,8,2", true, 14400, 'o', 2}, {"9600,E,8,1", true, 9600, 'e', 1},
        {"19200,n,8", false}, {"19200,x,8,1", false}, {"0,n,8,1", false},
        {"19200,n,9,1", false}, {"19200,n,8,3", false}, {"19200,n,8,1,", false}, {"fast,n,8,1", false},
    };
    for (const Row& row : rows) {
        auto mode = parseMode(row.text);
        ASSERT_EQ(mode.has_value(), row.valid) << row.text;
        if (mode) {
            EXPECT_EQ(mode->baud, row.baud) << row.text;
            EXPECT_EQ(mode->parity, row.parity) << row.text;
            EXPECT_EQ(mode->stopBits, row.stop) << row.text;
        }
    }
}

TEST_F(PtyPort, OpensExclusively)
{
    ComPort first;
    ASSERT_EQ(first.open(5), 0);
    // Two objects in one process do conflict, because flock() locks belong to the open file
    // description and not to the process. The refused object must stay usable, as it opens the
    // port after the first has closed it.
    ComPort second;
    EXPECT_EQ(second.open(5), EBUSY);
    first.close();
    EXPECT_EQ(second.open(5), 0);
    ComPort missing;
    EXPECT_NE(missing.open(6), 0);  // /dev/ttyS5 absent or not ours to take
}

TEST_F(PtyPort, AppliedModeShowsInStty)
{
    struct Row {
        const char* mode;
        std::uint32_t speed;
        std::vector<const char*> shown;
    };
    // stty cannot show a rate set through BOTHER (14400): lineSpeed reads it instead. A
    // pseudo-terminal takes no parity and only 8 data bits, so parity shows as -parenb.
    const Row rows[] = {
        {"38400,e,8,1", 38400, {"speed 38400 baud", " cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"}},
        {"14400,n,8,2", 14400, {" cs8", " cstopb"}},
        {"19200,o,8,1", 19200, {"speed 19200 baud", "-parenb", "-cstopb"}},
    };
    for (const Row& row : rows) {
        // Declared inside the loop so that its destructor gives up the exclusive hold before the
        // next row opens COM5 again.
        ComPort port;
        ASSERT_EQ(port.open(5), 0);
        ASSERT_EQ(port.setMode(*parseMode(row.mode)), 0) << row.mode;
        EXPECT_EQ(lineSpeed(port.fd()), row.speed) << row.mode;
        EXPECT_EQ(lineSpeed(master), row.speed) << row.mode;
        std::string shown = stty();
        // The leading space in " cstopb" matters: without it the text would also match "-cstopb",
        // the opposite setting.
        for (const char* part : row.shown)
            EXPECT_NE(shown.find(part), std::string::npos) << row.mode << ": " << part << " in\n" << shown;
    }
}

TEST_F(PtyPort, WatcherReportsCharactersTimerAndTxEmpty)
{
    ComPort port;
    ASSERT_EQ(port.open(5), 0);
    ASSERT_EQ(port.setMode(*parseMode("19200,n,8,1")), 0);
    std::mutex m;
    std::condition_variable cv;
    std::uint32_t seen = 0;
    std::string received;
    // Declared after the port and the variables the handler captures by reference, so it is
    // destroyed first and joins its thread while they still exist, even when an ASSERT returns
    // early.
    PortWatcher watcher;
    ASSERT_TRUE(watcher.start(port, [&](std::uint32_t events) {
        std::lock_guard lock(m);
        seen |= events;
        std::uint8_t buf[64];
        // Reads until nothing is left and appends, since "abc" may arrive in more than one piece.
        while (std::size_t n = port.read(buf, sizeof buf))
            received.append(reinterpret_cast<char*>(buf), n);
        cv.notify_all();
    }));
    // The predicate is evaluated with m held, so it may read what the handler writes.
    auto waitFor = [&](auto done) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, done);
    };

    ASSERT_EQ(write(master, "abc", 3), 3);
    EXPECT_TRUE(waitFor([&] { return received == "abc"; }));

    const std::uint8_t out[] = {1, 2, 3, 4};
    EXPECT_EQ(port.write(out, 4, 1000ms), 4u);
    watcher.watchTxEmpty();
    EXPECT_TRUE(waitFor([&] { return (seen & PortWatcher::TxEmpty) != 0; }));
    // Holds what the port sent, read at the other end; the last byte, 4, shows that the order was
    // kept.
    std::uint8_t echo[4] = {};
    EXPECT_EQ(read(master, echo, 4), 4);
    EXPECT_EQ(echo[3], 4);

    watcher.setTimer(30ms);
    EXPECT_TRUE(waitFor([&] { return (seen & PortWatcher::Timer) != 0; }));
    watcher.wake();
    EXPECT_TRUE(waitFor([&] { return (seen & PortWatcher::Wake) != 0; }));
    watcher.stop();
}

// Once the device has gone (here the other end of the pair closed), the watcher says so
// once and stops reading it; its timer and wake-ups go on.
TEST_F(PtyPort, WatcherReportsHangUpOnceAndStopsReading)
{
    ComPort port;
    ASSERT_EQ(port.open(5), 0);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> calls;
    PortWatcher watcher;
    ASSERT_TRUE(watcher.start(port, [&](std::uint32_t events) {
        std::lock_guard lock(m);
        calls.push_back(events);
        std::uint8_t buf[64];
        while (port.read(buf, sizeof buf) > 0) {
        }
        cv.notify_all();
    }));
    // Searches the whole list of calls, because an event may have come earlier or share its mask
    // with others.
    auto seen = [&](std::uint32_t event) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] {
            return std::any_of(calls.begin(), calls.end(), [&](std::uint32_t e) { return (e & event) != 0; });
        });
    };
    close(master);
    master = -1;
    ASSERT_TRUE(seen(PortWatcher::HangUp));
    watcher.setTimer(10ms);
    EXPECT_TRUE(seen(PortWatcher::Timer));
    watcher.wake();
    EXPECT_TRUE(seen(PortWatcher::Wake));
    // Once the thread has been joined, calls can be read without the mutex.
    watcher.stop();
    // A watcher that went on polling the hung-up port would have called many times.
    EXPECT_LE(calls.size(), 4u);  // hang-up, the timer, and setTimer's and our wake-up
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](std::uint32_t e) { return (e & PortWatcher::HangUp) != 0; }), 1);
}
