#include "platform/dtl32/Dtl32.h"

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"
#include "simulators/hostile/HostileDevice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Counts every completion of one request and keeps its buffers.
struct Request {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    std::int32_t status = -1;
    Bytes reply = Bytes(64);
    std::uint32_t replyLength = 64;
    std::uint8_t ext[4] = {};
    std::uint32_t extLength = 4;

    static void callback(std::uintptr_t context, std::int32_t status)
    {
        auto& r = *reinterpret_cast<Request*>(context);
        std::lock_guard lock(r.mutex);
        ++r.calls;
        r.status = status;
        r.cv.notify_all();
    }
    std::int32_t wait()
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return calls > 0; }));
        return status;
    }
    Bytes data() const { return Bytes(reply.begin(), reply.begin() + replyLength); }
};

struct Connection {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::int32_t> states;
    std::uint32_t id = 0;
    Bytes reply;

    static std::int32_t callback(std::uint32_t id, std::uintptr_t context, std::int32_t state, const std::uint8_t* r,
                                 std::uint32_t length)
    {
        auto& c = *reinterpret_cast<Connection*>(context);
        std::lock_guard lock(c.mutex);
        c.id = id;
        c.states.push_back(state);
        c.reply.assign(r, r + length);
        c.cv.notify_all();
        return 0;
    }
    std::int32_t wait(std::size_t n)
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return states.size() >= n; }));
        return states.empty() ? -1 : states.back();
    }
};

class Dtl32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = &adapter_.addDevice({.route = {1, 0}});
        adapter_.start();
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            "Software\\Conduvo\\DTL32\\Drivers\\SIM-1", key),
                  0);
        key.setString("Address", "127.0.0.1");
        key.setDword("Port", adapter_.port());
        ASSERT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);
        ASSERT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), 0);
        target_ = DTL_CreateDtsaFromPathString("Conduvo API!SIM-1\\1\\0", nullptr, 1);
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override
    {
        DTL_DestroyDtsa(target_);
        DTL_DRIVER_CLOSE(0, 5000);
        DTL_UNINIT(0);
    }

    std::int32_t send(Request& r, std::uint8_t service, Bytes path, std::uint32_t timeout = 5000,
                      const void* target = nullptr)
    {
        return DTL_ZMT_MSG_CB(target ? target : target_, service, path.data(), nullptr, 0, r.reply.data(),
                              &r.replyLength, r.ext, &r.extLength, timeout, &Request::callback,
                              reinterpret_cast<std::uintptr_t>(&r));
    }

    kv::testing::TempMachineRoot root_;
    kv::cipsim::Adapter adapter_;
    kv::cipsim::Device* device_ = nullptr;
    DTL32_DTSA* target_ = nullptr;
};

const Bytes kSerialPath = {3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x06};

TEST_F(Dtl32Test, UnconnectedMessageReachesTheDeviceOnItsRoute)
{
    Request r;
    ASSERT_EQ(send(r, 0x0E, kSerialPath), 0);
    EXPECT_EQ(r.wait(), 0);
    EXPECT_EQ(r.data(), (Bytes{0xEE, 0xFF, 0xC0, 0x00}));
    EXPECT_EQ(r.extLength, 0u);
    ASSERT_EQ(device_->requests().size(), 1u);
    EXPECT_FALSE(device_->requests()[0].connected);
}

TEST_F(Dtl32Test, DeviceStatusComesBackWithTheCipBit)
{
    device_->faults().add({.service = 0x0E, .generalStatus = 0x01, .extendedStatus = {0x0318}, .data = {9}});
    Request r;
    ASSERT_EQ(send(r, 0x0E, kSerialPath), 0);
    EXPECT_EQ(r.wait(), DTL32_CIP_STATUS | 0x01);
    EXPECT_EQ(r.extLength, 2u);
    EXPECT_EQ(r.ext[0] | r.ext[1] << 8, 0x0318);
    EXPECT_EQ(r.data(), Bytes{9});
}

TEST_F(Dtl32Test, RefusedTargetsFailAtOnceWithoutCallback)
{
    struct Row {
        const char* what;
        DTL32_DTSA target;
        std::int32_t code;
    };
    DTL32_DTSA unknownDriver{DTL32_TARGET_ROUTE, 7, 0, 0, {}};
    DTL32_DTSA longRoute{DTL32_TARGET_ROUTE, 0, 0, 501, {}};
    DTL32_DTSA badKind{42, 0, 0, 0, {}};
    const Row rows[] = {{"unknown driver", unknownDriver, DTL32_E_BAD_ROUTE},
                        {"route too long", longRoute, DTL32_E_BAD_ROUTE},
                        {"unknown kind", badKind, DTL32_E_BAD_ROUTE}};
    for (const auto& row : rows) {
        Request r;
        EXPECT_EQ(send(r, 0x0E, kSerialPath, 5000, &row.target), row.code) << row.what;
        EXPECT_EQ(r.calls, 0) << row.what;
    }
    DTL32_CONNECTED_TARGET notOpen{DTL32_TARGET_CONNECTED, 0, 99};
    Request r;
    EXPECT_EQ(send(r, 0x0E, kSerialPath, 5000, &notOpen), DTL32_E_BAD_CONNECTION);
}

TEST_F(Dtl32Test, LateReplyIsDroppedAfterTheTimeOut)
{
    // Connected first, so that the short time-out below is not spent setting up the link.
    Request connected;
    ASSERT_EQ(send(connected, 0x0E, kSerialPath), 0);
    ASSERT_EQ(connected.wait(), 0);
    device_->faults().add({.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Delay, .delay = 300ms, .uses = 1});
    Request late;
    ASSERT_EQ(send(late, 0x0E, kSerialPath, 50), 0);
    EXPECT_EQ(late.wait(), DTL32_E_TIME);
    EXPECT_EQ(late.replyLength, 0u);

    // The next reply is sent after the late one, so when it is in, the late one was read.
    device_->faults().add({.service = 0x01, .kind = kv::cipsim::Fault::Kind::Delay, .delay = 600ms, .uses = 1});
    Request next;
    ASSERT_EQ(send(next, 0x01, {2, 0x20, 0x01, 0x24, 0x01}), 0);
    EXPECT_EQ(next.wait(), 0);
    EXPECT_EQ(next.replyLength, 31u) << "its own reply, not the late one";
    std::lock_guard lock(late.mutex);
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(late.replyLength, 0u);
}

// The waiting form reads its reply on the calling thread: the reply, the device's status
// and the time-out come back as the callback form gives them, and a reply that comes after
// its request's time-out is not taken for the next request's.
TEST_F(Dtl32Test, WaitingFormCompletesAsTheCallbackForm)
{
    const Bytes identityPath = {2, 0x20, 0x01, 0x24, 0x01};
    struct Row {
        const char* what;
        std::optional<kv::cipsim::Fault> fault;
        std::uint8_t service;
        std::uint32_t timeout;
        std::int32_t status;
        std::uint32_t replyLength;
        Bytes ext;
    };
    const Row rows[] = {
        {"reply", std::nullopt, 0x0E, 5000, 0, 4, {}},
        {"device status", kv::cipsim::Fault{.service = 0x0E, .generalStatus = 0x01, .extendedStatus = {0x0318},
                                            .data = {9}, .uses = 1},
         0x0E, 5000, DTL32_CIP_STATUS | 0x01, 1, {0x18, 0x03}},
        {"time-out", kv::cipsim::Fault{.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Delay, .delay = 300ms,
                                       .uses = 1},
         0x0E, 50, DTL32_E_TIME, 0, {}},
        // Sent after the late reply of the row before, so that one is read first.
        {"own reply after a late one", kv::cipsim::Fault{.service = 0x01, .kind = kv::cipsim::Fault::Kind::Delay,
                                                         .delay = 600ms, .uses = 1},
         0x01, 5000, 0, 31, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.fault)
            device_->faults().add(*row.fault);
        Bytes reply(64), ext(4);
        std::uint32_t replyLength = 64, extLength = 4;
        const Bytes& path = row.service == 0x01 ? identityPath : kSerialPath;
        EXPECT_EQ(DTL_ZMT_MSG_W(target_, row.service, path.data(), nullptr, 0, reply.data(), &replyLength, ext.data(),
                                &extLength, row.timeout),
                  row.status);
        EXPECT_EQ(replyLength, row.replyLength);
        EXPECT_EQ(Bytes(ext.begin(), ext.begin() + extLength), row.ext);
        if (row.service == 0x0E && row.status == 0) {
            EXPECT_EQ(Bytes(reply.begin(), reply.begin() + replyLength), (Bytes{0xEE, 0xFF, 0xC0, 0x00}));
        }
    }
}

// Callers that wait and a request completed by callback share one link: whoever reads
// hands each reply to its own request, and once the callers are done the library reads
// the replies of callback requests again.
TEST_F(Dtl32Test, WaitingCallersAndCallbacksShareTheLink)
{
    const Bytes vendorPath = {3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01};
    auto waitFor = [&](const Bytes& path, Bytes& reply) {
        reply.assign(64, 0);
        std::uint32_t length = 64, extLength = 4;
        std::uint8_t ext[4];
        const std::int32_t rc =
            DTL_ZMT_MSG_W(target_, 0x0E, path.data(), nullptr, 0, reply.data(), &length, ext, &extLength, 5000);
        reply.resize(length);
        return rc;
    };
    Bytes serial, vendor;
    ASSERT_EQ(waitFor(kSerialPath, serial), 0);
    ASSERT_EQ(waitFor(vendorPath, vendor), 0);
    ASSERT_NE(serial, vendor);

    device_->faults().add({.service = 0x01, .kind = kv::cipsim::Fault::Kind::Delay, .delay = 100ms, .uses = 1});
    Request slow;
    ASSERT_EQ(send(slow, 0x01, {2, 0x20, 0x01, 0x24, 0x01}), 0);
    auto caller = [&](const Bytes& path, const Bytes& expected) {
        Bytes reply;
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(waitFor(path, reply), 0) << i;
            ASSERT_EQ(reply, expected) << i;
        }
    };
    std::thread a(caller, kSerialPath, serial), b(caller, vendorPath, vendor);
    a.join();
    b.join();
    EXPECT_EQ(slow.wait(), 0);
    EXPECT_EQ(slow.replyLength, 31u);

    Request after;
    ASSERT_EQ(send(after, 0x0E, kSerialPath), 0);
    EXPECT_EQ(after.wait(), 0);
    EXPECT_EQ(after.data(), serial);
}

// A waiting caller whose request ends on another thread (its driver closed, the library
// ended) returns with that status then, not at its own time-out.
TEST_F(Dtl32Test, WaitingCallerReturnsWhenItsRequestEndsElsewhere)
{
    struct Row {
        const char* what;
        bool uninitialises;
        std::int32_t status;
    };
    const Row rows[] = {{"driver closed", false, DTL32_E_DRIVER_NOT_OPEN}, {"library ended", true, DTL32_E_NOINIT}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The caller reads the link when the delayed reply comes, as its own never does.
        device_->faults().add({.service = 0x01, .kind = kv::cipsim::Fault::Kind::Delay, .delay = 200ms, .uses = 1});
        device_->faults().add({.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Silent, .uses = 1});
        Request delayed;
        ASSERT_EQ(send(delayed, 0x01, {2, 0x20, 0x01, 0x24, 0x01}), 0);
        std::int32_t status = -1;
        auto took = std::chrono::steady_clock::duration::max();
        std::thread waiting([&] {
            const auto start = std::chrono::steady_clock::now();
            std::uint32_t length = 0;
            status = DTL_ZMT_MSG_W(target_, 0x0E, kSerialPath.data(), nullptr, 0, nullptr, &length, nullptr, nullptr,
                                   30000);
            took = std::chrono::steady_clock::now() - start;
        });
        EXPECT_EQ(delayed.wait(), 0);
        if (row.uninitialises)
            DTL_UNINIT(0);
        else
            DTL_DRIVER_CLOSE(0, 5000);
        waiting.join();
        EXPECT_EQ(status, row.status);
        EXPECT_LT(took, 10s);
        if (row.uninitialises) {
            ASSERT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);
        }
        ASSERT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), 0);
    }
}

// The same while the library's reader thread is busy with another request's completion: the
// waiting caller leaves the connection to that thread, which goes back to waiting for the
// silent device once the completion returns. The caller's request, ended by the close, still
// ends its wait then.
TEST_F(Dtl32Test, WaitingCallerReturnsWhenItsRequestEndsWhileTheLibraryReads)
{
    // A completion that keeps the reader thread until the test lets it go.
    struct Held {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, released = false;
        static void callback(std::uintptr_t context, std::int32_t)
        {
            auto& h = *reinterpret_cast<Held*>(context);
            std::unique_lock lock(h.mutex);
            h.entered = true;
            h.cv.notify_all();
            h.cv.wait(lock, [&] { return h.released; });
        }
    } held;
    Request first;
    ASSERT_EQ(DTL_ZMT_MSG_CB(target_, 0x0E, kSerialPath.data(), nullptr, 0, first.reply.data(), &first.replyLength,
                             first.ext, &first.extLength, 5000, &Held::callback, reinterpret_cast<std::uintptr_t>(&held)),
              0);
    {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.cv.wait_for(lock, 10s, [&] { return held.entered; }));
    }
    device_->faults().add({.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Silent, .uses = 1});
    std::int32_t status = -1;
    auto took = std::chrono::steady_clock::duration::max();
    std::thread waiting([&] {
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t length = 0;
        status = DTL_ZMT_MSG_W(target_, 0x0E, kSerialPath.data(), nullptr, 0, nullptr, &length, nullptr, nullptr,
                               30000);
        took = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(device_->waitForRequests(2, 10s));
    // Closed on a thread of its own: whoever lets the link go last joins the reader thread,
    // which the test holds.
    std::thread closing([] { DTL_DRIVER_CLOSE(0, 5000); });
    // Held longer than the reader thread leaves the connection to a caller that has sent,
    // so that it takes the connection again before the caller looks.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(held.mutex);
        held.released = true;
        held.cv.notify_all();
    }
    closing.join();
    waiting.join();
    EXPECT_EQ(status, DTL32_E_DRIVER_NOT_OPEN);
    EXPECT_LT(took, 10s);
}

TEST_F(Dtl32Test, OpensAndInitialisationsAreCounted)
{
    ASSERT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);
    EXPECT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), DTL32_E_DRIVER_OPEN);
    EXPECT_EQ(DTL_DRIVER_CLOSE(0, 5000), 0);
    DTL_UNINIT(0);

    Request r;
    ASSERT_EQ(send(r, 0x0E, kSerialPath), 0) << "the first caller keeps its driver";
    EXPECT_EQ(r.wait(), 0);
}

TEST_F(Dtl32Test, LastUninitialiseEndsOutstandingRequests)
{
    device_->faults().add({.kind = kv::cipsim::Fault::Kind::Silent});
    Request r;
    ASSERT_EQ(send(r, 0x0E, kSerialPath, 60000), 0);
    DTL_DRIVER_CLOSE(0, 5000);
    EXPECT_EQ(r.calls, 1) << "completed before the close returned";
    EXPECT_EQ(r.status, DTL32_E_DRIVER_NOT_OPEN);
    DTL_UNINIT(0);
    Request after;
    EXPECT_EQ(send(after, 0x0E, kSerialPath), DTL32_E_NOINIT);
    ASSERT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);  // for TearDown
    DTL_DRIVER_OPEN(0, "SIM-1", 5000);
}

TEST_F(Dtl32Test, ConnectionCarriesConnectedMessages)
{
    const DTL32_CONNECTION_PARAMS params{256, 1, 2, 3, 0, 2, 0, 1, 490, 3000000, 0, 2, 0, 1, 490, 3000000, 0};
    const std::uint8_t router[] = {2, 0x20, 0x02, 0x24, 0x01};
    Connection c;
    ASSERT_EQ(DTL_ZMT_OPEN(target_, router, 77, reinterpret_cast<std::uintptr_t>(&c), &params, 0,
                           &Connection::callback, 5000),
              0);
    ASSERT_EQ(c.wait(1), DTL32_CONN_OPEN);
    ASSERT_EQ(c.reply.size(), 18u);
    EXPECT_EQ(c.reply[8] | c.reply[9] << 8 | c.reply[10] << 16 | c.reply[11] << 24, 3000000);

    const auto opened = adapter_.connectionManager().history();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].transport, 0xA3);
    EXPECT_EQ(opened[0].otParameters, 0x43EA) << "point to point, low priority, variable, 490 bytes";
    EXPECT_EQ(opened[0].toRpi, 3000000u);

    DTL32_CONNECTED_TARGET connected{DTL32_TARGET_CONNECTED, 0, c.id};
    Request r;
    ASSERT_EQ(send(r, 0x0E, kSerialPath, 5000, &connected), 0);
    EXPECT_EQ(r.wait(), 0);
    EXPECT_EQ(r.data(), (Bytes{0xEE, 0xFF, 0xC0, 0x00}));
    EXPECT_TRUE(device_->requests().back().connected);

    ASSERT_EQ(DTL_ZMT_CLOSE(c.id, 5000), 0);
    EXPECT_EQ(c.wait(2), DTL32_CONN_CLOSED);
    EXPECT_EQ(adapter_.connectionManager().openCount(), 0u);
    EXPECT_EQ(DTL_ZMT_CLOSE(c.id, 5000), DTL32_E_BAD_CONNECTION);
}

// A callback may end the use of the library from inside, on whichever library thread its
// completion runs: the one that read the reply, or the one that ended the request at its
// time-out. The request still completes once and the library can be started again.
TEST_F(Dtl32Test, CallbackMayCloseTheDriverOrEndTheLibrary)
{
    struct Ending : Request {
        void (*end)() = nullptr;
        static void callback(std::uintptr_t context, std::int32_t status)
        {
            auto* e = reinterpret_cast<Ending*>(context);
            e->end();
            Request::callback(reinterpret_cast<std::uintptr_t>(static_cast<Request*>(e)), status);
        }
    };
    struct Row {
        const char* name;
        bool timesOut;
        bool uninitialises;
    };
    const Row rows[] = {
        {"reply, driver closed", false, false},
        {"reply, library ended", false, true},
        {"time-out, driver closed", true, false},
        {"time-out, library ended", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.timesOut)
            device_->faults().add({.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Silent, .uses = 1});
        Ending e;
        e.end = row.uninitialises ? +[] {
            DTL_DRIVER_CLOSE(0, 5000);
            DTL_UNINIT(0);
        }
                                  : +[] { DTL_DRIVER_CLOSE(0, 5000); };
        ASSERT_EQ(DTL_ZMT_MSG_CB(target_, 0x0E, kSerialPath.data(), nullptr, 0, e.reply.data(), &e.replyLength, e.ext,
                                 &e.extLength, row.timesOut ? 50 : 5000, &Ending::callback,
                                 reinterpret_cast<std::uintptr_t>(&e)),
                  0);
        EXPECT_EQ(e.wait(), row.timesOut ? DTL32_E_TIME : 0);
        Request after;
        EXPECT_EQ(send(after, 0x0E, kSerialPath), row.uninitialises ? DTL32_E_NOINIT : DTL32_E_DRIVER_NOT_OPEN);

        if (row.uninitialises) {
            ASSERT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);
        }
        ASSERT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), 0);
        Request again;
        ASSERT_EQ(send(again, 0x0E, kSerialPath), 0);
        EXPECT_EQ(again.wait(), 0);
        std::lock_guard lock(e.mutex);
        EXPECT_EQ(e.calls, 1);
    }
}

// The last DTL_UNINIT waits for the library thread, which may still run a completion; an
// initialisation on another thread meanwhile starts the library again.
TEST_F(Dtl32Test, InitialisingWhileTheLastUninitialiseWaitsForTheLibraryThread)
{
    // A time-out's completion, on the library thread, that returns when let go.
    struct Held : Request {
        bool entered = false, released = false;
        static void callback(std::uintptr_t context, std::int32_t status)
        {
            auto& h = *reinterpret_cast<Held*>(context);
            {
                std::unique_lock lock(h.mutex);
                h.entered = true;
                h.cv.notify_all();
                h.cv.wait(lock, [&] { return h.released; });
            }
            Request::callback(reinterpret_cast<std::uintptr_t>(static_cast<Request*>(&h)), status);
        }
    };
    // Whichever of the two calls comes first, the library ends up initialised once; the
    // uninitialisation usually comes first, as it is under way when the other starts.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Connected first: the held request's time-out then only covers its send and its wait,
        // however long a loaded machine takes to set up the link.
        Request connected;
        ASSERT_EQ(send(connected, 0x0E, kSerialPath), 0);
        ASSERT_EQ(connected.wait(), 0);
        device_->faults().add({.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Silent, .uses = 1});
        Held held;
        ASSERT_EQ(DTL_ZMT_MSG_CB(target_, 0x0E, kSerialPath.data(), nullptr, 0, held.reply.data(), &held.replyLength,
                                 held.ext, &held.extLength, 500, &Held::callback, reinterpret_cast<std::uintptr_t>(&held)),
                  0);
        {
            std::unique_lock lock(held.mutex);
            ASSERT_TRUE(held.cv.wait_for(lock, 10s, [&] { return held.entered; }));
        }
        DTL_DRIVER_CLOSE(0, 5000);
        std::promise<void> started;
        std::thread last([&] {
            started.set_value();
            DTL_UNINIT(0);
        });
        started.get_future().wait();
        EXPECT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);
        {
            std::lock_guard lock(held.mutex);
            held.released = true;
        }
        held.cv.notify_all();
        last.join();
        EXPECT_EQ(held.wait(), DTL32_E_TIME);

        ASSERT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), 0);
        Request again;
        ASSERT_EQ(send(again, 0x0E, kSerialPath), 0);
        EXPECT_EQ(again.wait(), 0);
    }
}

// Closing a driver ends its requests, then its link. A completion of an ended request may
// open the driver again and send: the old link's end must not fail that request.
TEST_F(Dtl32Test, ClosedLinkLeavesTheNextOpenAlone)
{
    struct Reopening : Request {
        std::function<void()> then;
        static void callback(std::uintptr_t context, std::int32_t status)
        {
            auto* r = reinterpret_cast<Reopening*>(context);
            r->then();
            Request::callback(reinterpret_cast<std::uintptr_t>(static_cast<Request*>(r)), status);
        }
    };
    device_->faults().add({.service = 0x0E, .kind = kv::cipsim::Fault::Kind::Silent, .uses = 1});
    // Late enough that the old link has long ended when the reply comes.
    device_->faults().add({.service = 0x01, .kind = kv::cipsim::Fault::Kind::Delay, .delay = 500ms, .uses = 1});
    Request next;
    Reopening ended;
    ended.then = [&] {
        EXPECT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), 0);
        EXPECT_EQ(send(next, 0x01, {2, 0x20, 0x01, 0x24, 0x01}), 0);
    };
    ASSERT_EQ(DTL_ZMT_MSG_CB(target_, 0x0E, kSerialPath.data(), nullptr, 0, ended.reply.data(), &ended.replyLength,
                             ended.ext, &ended.extLength, 60000, &Reopening::callback,
                             reinterpret_cast<std::uintptr_t>(&ended)),
              0);
    EXPECT_EQ(DTL_DRIVER_CLOSE(0, 5000), 0);
    EXPECT_EQ(ended.wait(), DTL32_E_DRIVER_NOT_OPEN);
    EXPECT_EQ(next.wait(), 0) << "failed by the closed link";
    EXPECT_EQ(next.replyLength, 31u);
}

TEST_F(Dtl32Test, DriverListAndPathTexts)
{
    DTL32_DRIVER_ENTRY list[DTL32_MAX_DRIVERS];
    std::uint32_t count = DTL32_MAX_DRIVERS;
    ASSERT_EQ(DTL_DRIVER_LIST(list, &count, 5000), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&list[0]) + 28, "SIM-1");

    struct Row {
        const char* text;
        bool ok;
        Bytes route;
    };
    const Row rows[] = {
        {"Conduvo API!SIM-1\\1\\0", true, {1, 0}},
        {"SIM-1 1 4 2 7", true, {1, 4, 2, 7}},
        {"sim-1", true, {}},
        {"Other!SIM-1\\1\\0", false, {}},
        {"SIM-1\\1\\256", false, {}},
        {"SIM-1\\1x", false, {}},
        {"", false, {}},
    };
    for (const auto& row : rows) {
        std::int32_t error = -1;
        DTL32_DTSA* dtsa = DTL_CreateDtsaFromPathString(row.text, &error, 1);
        EXPECT_EQ(dtsa != nullptr, row.ok) << row.text;
        if (dtsa) {
            EXPECT_EQ(dtsa->kind, std::uint32_t{DTL32_TARGET_ROUTE});
            EXPECT_EQ(Bytes(dtsa->route, dtsa->route + dtsa->routeLength), row.route) << row.text;
        } else {
            EXPECT_EQ(error, DTL32_E_BAD_ROUTE) << row.text;
        }
        DTL_DestroyDtsa(dtsa);
    }
}

// A device that stalls, trickles or lies, at the session's registration or at the first
// reply after it: the caller's call returns and the request ends with a failure, within
// its own time-out; a reply for another session is dropped and counted.
TEST(Dtl32HostileDevice, EveryRequestEndsInFailureWithinItsTimeOut)
{
    using kv::hostile::Behaviour;
    struct Row {
        const char* name;
        kv::hostile::Trap trap;
    };
    const Row rows[] = {
        {"registration stalls", {0, 0, Behaviour::Stall}},
        {"registration trickles", {0, 0, Behaviour::Trickle}},
        {"registration announces 65535 bytes and sends 4", {0, 0, Behaviour::Lie}},
        {"reply stalls", {0, 1, Behaviour::Stall}},
        {"reply trickles", {0, 1, Behaviour::Trickle}},
        {"reply announces 65535 bytes and sends 4", {0, 1, Behaviour::Lie}},
        {"reply for another session", {0, 1, Behaviour::ForeignSession}},
    };
    constexpr std::uint32_t kTimeout = 500;
    kv::testing::TempMachineRoot root;
    kv::cipsim::Adapter adapter;
    adapter.addDevice({.route = {1, 0}});
    adapter.start();
    // The callback form, where the library reads the reply, and the waiting form, where
    // the caller does.
    for (const Row& row : rows)
        for (const bool waiting : {false, true}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(waiting ? "waiting form" : "callback form");
            kv::hostile::HostileDevice device(adapter.port(), row.trap, false);
            kv::registry::Key key;
            ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                                "Software\\Conduvo\\DTL32\\Drivers\\SIM-1", key),
                      0);
            key.setString("Address", "127.0.0.1");
            key.setDword("Port", device.port());
            ASSERT_EQ(DTL_INIT_QSI_EX(0, 0, 0), 0);
            ASSERT_EQ(DTL_DRIVER_OPEN(0, "SIM-1", 5000), 0);
            DTL32_DTSA* target = DTL_CreateDtsaFromPathString("Conduvo API!SIM-1\\1\\0", nullptr, 1);
            const std::uint64_t foreign = DTL_FOREIGN_REPLIES();
            Request r;
            const auto start = std::chrono::steady_clock::now();
            const std::int32_t rc =
                waiting ? DTL_ZMT_MSG_W(target, 0x0E, kSerialPath.data(), nullptr, 0, r.reply.data(), &r.replyLength,
                                        r.ext, &r.extLength, kTimeout)
                        : DTL_ZMT_MSG_CB(target, 0x0E, kSerialPath.data(), nullptr, 0, r.reply.data(),
                                         &r.replyLength, r.ext, &r.extLength, kTimeout, &Request::callback,
                                         reinterpret_cast<std::uintptr_t>(&r));
            // Refused at once by the call, or ended by its callback.
            const std::int32_t status = rc != 0 || waiting ? rc : r.wait();
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_NE(status, 0);
            EXPECT_LT(took, std::chrono::milliseconds(kTimeout) + 2s);
            EXPECT_EQ(device.sprung(), 1u);
            if (row.trap.behaviour == Behaviour::ForeignSession) {
                EXPECT_EQ(status, DTL32_E_TIME);
                EXPECT_EQ(DTL_FOREIGN_REPLIES(), foreign + 1);
            }
            DTL_DestroyDtsa(target);
            DTL_DRIVER_CLOSE(0, 5000);
            DTL_UNINIT(0);
        }
}

}  // namespace
