/*
 * Drives an adapter in the same process through a real loopback socket, and checks both the
 * replies and the state that the device object shows afterwards. The fixture starts the adapter
 * with a device of two identities at route 1 0 and connects a client; ask sends a request there
 * unless given another route, and splits the reply into its parts. Cases that need a device with a
 * state of its own add one at a further route while the adapter runs. The update and firmware
 * tables are scripts: their rows depend on the state that earlier rows left.
 */
#include "simulators/cipsim/Adapter.h"
#include "simulators/cipsim/RawClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv::cipsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Message router reply: service | 0x80, 0, general status, ext size, ext words, data.
struct Parsed {
    std::uint8_t service = 0, status = 0;
    std::vector<std::uint16_t> extended;
    Bytes data;
};

// The data starts after the extended status words, whose count is in byte 3. D2 00 01 01 11 03
// gives service 0xD2, status 1, extended {0x0311} and no data.
Parsed parse(const Bytes& reply)
{
    Parsed p;
    EXPECT_GE(reply.size(), 4u);
    p.service = reply[0];
    p.status = reply[2];
    std::size_t at = 4;
    // The at() calls throw when the reply is shorter than its word count claims, which fails the
    // test instead of reading past the end.
    for (unsigned i = 0; i < reply[3]; ++i, at += 2)
        p.extended.push_back(static_cast<std::uint16_t>(reply.at(at) | reply.at(at + 1) << 8));
    p.data.assign(reply.begin() + static_cast<long>(at), reply.end());
    return p;
}

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The second identity gets its own serial and first NVS instance, so that an answer shows
        // which of the two it came from.
        IdentityConfig second;
        second.serial = 0x22222222;
        second.firstNvsInstance = 3;
        // The offline time is short because the reset test waits for it. The busy time outlasts
        // the test, so the status read after the return still shows the device starting.
        device_ = &adapter_.addDevice({.route = {1, 0}, .identities = {IdentityConfig{}, second},
                                       .offlineTime = std::chrono::milliseconds(200), .busyTime = std::chrono::minutes(1)});
        // The client needs the port of a listening adapter, so start comes first.
        adapter_.start();
        client_ = std::make_unique<RawClient>(adapter_.port());
    }

    Parsed ask(const Bytes& request, Bytes route = {1, 0})
    {
        // A missing reply marks the test as failed and yields an empty Parsed, so the remaining
        // checks still run without touching an absent value.
        auto reply = client_->send(route, request);
        EXPECT_TRUE(reply.has_value());
        return reply ? parse(*reply) : Parsed{};
    }

    // Members are destroyed in reverse order: the client closes its connection before the adapter
    // goes. device_ points to a device that the adapter handed out.
    Adapter adapter_;
    Device* device_ = nullptr;
    std::unique_ptr<RawClient> client_;
};

TEST_F(AdapterTest, IdentityRequestsAnswerAsTheObjectModelSays)
{
    struct Row {
        const char* what;
        Bytes request;
        std::uint8_t status;
        Bytes data;
    };
    // Numbers in the data are little-endian. In the class attributes the second pair, 2, is the
    // highest instance and matches the two identities of the fixture. The error rows expect empty
    // data besides their status.
    const Row rows[] = {
        {"class attributes", makeRequest(0x01, 1, 0), 0, {1, 0, 2, 0, 7, 0, 102, 0}},
        {"instance all", makeRequest(0x01, 1, 1), 0,
         {1, 0, 0x0C, 0, 1, 0, 1, 1, 0x60, 0, 0xEE, 0xFF, 0xC0, 0x00, 16, 'S', 'i', 'm', 'u', 'l', 'a', 't', 'e', 'd',
          ' ', 'D', 'e', 'v', 'i', 'c', 'e'}},
        {"serial of instance 2", makeRequest(0x0E, 1, 2, 6), 0, {0x22, 0x22, 0x22, 0x22}},
        {"revision", makeRequest(0x0E, 1, 1, 4), 0, {1, 1}},
        {"first NVS instance", makeRequest(0x0E, 1, 2, 100), 0,
         {3, 0, 0, 0, 13, 'M', 'a', 'i', 'n', ' ', 'A', 's', 's', 'e', 'm', 'b', 'l', 'y'}},
        {"hardware revision", makeRequest(0x0E, 1, 1, 101), 0, {1, 0}},
        {"build", makeRequest(0x0E, 1, 1, 102), 0, {1, 0, 0, 0}},
        {"unknown attribute", makeRequest(0x0E, 1, 1, 50), 0x14, {}},
        {"unknown instance", makeRequest(0x01, 1, 9), 0x05, {}},
        {"unknown service", makeRequest(0x10, 1, 1), 0x08, {}},
        {"unknown class", makeRequest(0x01, 0x77, 1), 0x05, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto reply = ask(row.request);
        // A reply carries the request's service with the top bit set: 0x0E comes back as 0x8E.
        // That also shows that the target answered and not the Unconnected Send around it.
        EXPECT_EQ(reply.service, row.request[0] | 0x80);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.data, row.data);
    }
}

TEST_F(AdapterTest, UnknownRouteFailsInTheBridge)
{
    auto reply = ask(makeRequest(0x01, 1, 1), {1, 7});
    // 0xD2 is 0x52 with the reply bit: the Unconnected Send itself failed, and the request inside
    // it got no answer of its own.
    EXPECT_EQ(reply.service, 0xD2);
    EXPECT_EQ(reply.status, 0x01);
    EXPECT_EQ(reply.extended, std::vector<std::uint16_t>{0x0311});
}

TEST_F(AdapterTest, ResetTakesTheDeviceOfflineThenReportsStartingStatus)
{
    EXPECT_EQ(ask(makeRequest(0x05, 1, 1, std::nullopt, Bytes{0})).status, 0);
    auto offline = ask(makeRequest(0x01, 1, 1));
    // While the device is away the bridge answers in its place, hence 0xD2 rather than 0x81.
    EXPECT_EQ(offline.service, 0xD2);
    EXPECT_EQ(offline.extended, std::vector<std::uint16_t>{0x0204});
    // The device comes back at a known time, not on an event it could signal.
    std::this_thread::sleep_until(device_->reachableAt());
    ASSERT_TRUE(device_->reachable());
    auto status = ask(makeRequest(0x0E, 1, 1, 5)).data;
    // The status word is 0x0010, low byte first. Its bits 4 to 7 hold the extended device status:
    // 0x10 >> 4 is 1.
    EXPECT_EQ(status, (Bytes{0x10, 0x00})) << "extended device status 1 after the offline time";
    EXPECT_EQ(device_->resets(), 1u);
}

TEST_F(AdapterTest, FlashUpdateStoresTheTransferredBlocks)
{
    // The first four bytes announce the image size, 6, with the low byte first. The two blocks
    // below bring three bytes each.
    auto update = ask(makeRequest(0x4B, 0xA1, 2, std::nullopt, Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(update.status, 0);
    // The chunk size is the pair 0, 1 at offset 4, 0x0100 or 256; the revision pair 1, 1 follows
    // it.
    EXPECT_EQ(update.data, (Bytes{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0})) << "chunk size 256, revision 1.1";
    ask(makeRequest(0x4D, 0xA1, 2, std::nullopt, Bytes{1, 0, 0, 0, 'a', 'b', 'c'}));
    auto last = ask(makeRequest(0x4D, 0xA1, 2, std::nullopt, Bytes{2, 0, 0, 0, 'd', 'e', 'f'}));
    // The reply repeats the block number in its first four bytes, by which a sender can match it
    // to the block.
    EXPECT_EQ(last.data, (Bytes{2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(device_->flash().image(2), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    // Two bytes are too few for an update request; 0x13 is the CIP status for not enough data.
    EXPECT_EQ(ask(makeRequest(0x4B, 0xA1, 2, std::nullopt, Bytes{1, 2})).status, 0x13);
}

// A device takes one image at a time per instance: a second update request while blocks are
// still due would interleave two images.
TEST_F(AdapterTest, AnInstanceRefusesASecondUpdateWhileItsImageIsIncomplete)
{
    // A device of its own, so that the script starts with no update under way.
    const Bytes route{1, 6};
    adapter_.addDevice({.route = route});
    auto update = [](std::uint32_t instance, std::uint8_t service = 0x4B) {
        Bytes data{6, 0, 0, 0, 0, 0, 0, 0};
        // Update2 carries eight more bytes than the plain update; zeros are enough here.
        if (service == 0x51)
            data.insert(data.end(), 8, 0);
        return makeRequest(service, 0xA1, instance, std::nullopt, data);
    };
    auto block = [](std::uint8_t field, Bytes bytes) {
        Bytes data{field, 0, 0, 0};
        data.insert(data.end(), bytes.begin(), bytes.end());
        return makeRequest(0x4D, 0xA1, 1, std::nullopt, data);
    };
    const auto reset = makeRequest(0x05, 1, 1, std::nullopt, Bytes{0});
    const Bytes image{'a', 'b', 'c', 'd', 'e', 'f'};
    // The rows run in order on one device. An accepted update empties the stored image, while a
    // refused one (0x0C, object state conflict) must leave the bytes already received, as the row
    // between the blocks shows.
    struct Row {
        const char* step;
        Bytes request;
        std::uint8_t status;
        Bytes image;  // what instance 1 holds after the step
    } rows[] = {
        {"update of 6 bytes", update(1), 0, {}},
        {"a second update before any block", update(1), 0x0C, {}},
        {"the same with Update2", update(1, 0x51), 0x0C, {}},
        {"another instance is free", update(2), 0, {}},
        {"first block", block(1, {'a', 'b', 'c'}), 0, {'a', 'b', 'c'}},
        {"a second update between blocks", update(1), 0x0C, {'a', 'b', 'c'}},
        {"last block", block(2, {'d', 'e', 'f'}), 0, image},
        {"the image is complete: a new update", update(1), 0, {}},
        {"a second update of the new image", update(1), 0x0C, {}},
        {"a reset ends the update", reset, 0, {}},
        {"an update after the reset", update(1), 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        EXPECT_EQ(ask(row.request, route).status, row.status);
        // Read from the device itself after each step, since a reply status alone would not show
        // that a refused update had damaged the image.
        EXPECT_EQ(adapter_.device(route)->flash().image(1), row.image);
    }
}

TEST_F(AdapterTest, NewFirmwareRunsOnlyAfterTheResetThatFollowsAnImage)
{
    const Bytes route{1, 5};
    // The device keeps the default timing, unlike the fixture's, because the revision is asked
    // straight after a reset.
    adapter_.addDevice({.route = route, .revisionAfterUpdate = Revision{2, 7}});
    const auto reset = makeRequest(0x05, 1, 1, std::nullopt, Bytes{0});
    const auto update = makeRequest(0x4B, 0xA1, 1, std::nullopt, Bytes{3, 0, 0, 0, 0, 0, 0, 0});
    const auto block = makeRequest(0x4D, 0xA1, 1, std::nullopt, Bytes{1, 0, 0, 0, 'a', 'b', 'c'});
    // Three rows reset the device, but only the last reset follows an accepted block, so only
    // there does the revision move from 1.1 to 2.7.
    struct Row {
        const char* step;
        Bytes request;
        Bytes revision;
    } rows[] = {
        {"reset without an image", reset, {1, 1}},
        {"update request alone", update, {1, 1}},
        {"reset after an empty update", reset, {1, 1}},
        {"update", update, {1, 1}},
        {"block accepted, old firmware still runs", block, {1, 1}},
        {"reset", reset, {2, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        EXPECT_EQ(ask(row.request, route).status, 0);
        EXPECT_EQ(ask(makeRequest(0x0E, 1, 1, 4), route).data, row.revision);
        const Bytes all = ask(makeRequest(0x01, 1, 1), route).data;
        // An assertion that stops the test, because the next line would otherwise step past the
        // end of a short reply. The revision sits at offset 6, after three 16-bit fields.
        ASSERT_GE(all.size(), 8u);
        EXPECT_EQ(Bytes(all.begin() + 6, all.begin() + 8), row.revision);
    }
}

TEST_F(AdapterTest, FaultsReplaceOrBendTheAnswer)
{
    struct Row {
        const char* what;
        Fault fault;
        Bytes request;
        std::uint8_t status;
        std::vector<std::uint16_t> extended;
        Bytes data;
    };
    // With one use each, a fault changes a single answer, and the same request asked again below
    // must succeed.
    Fault status{.service = 0x0E, .classId = 1, .kind = Fault::Kind::Status, .generalStatus = 0x01,
                 .extendedStatus = {0x0318}, .uses = 1};
    Fault shortReply{.service = 0x01, .kind = Fault::Kind::Short, .keepBytes = 3, .uses = 1};
    Fault echo{.block = 7, .kind = Fault::Kind::WrongEcho, .uses = 1};
    // The short reply keeps the first 3 data bytes of the identity, {1, 0, 0x0C}. The wrong echo
    // answers block 7 with 6.
    const Row rows[] = {
        {"status", status, makeRequest(0x0E, 1, 1, 1), 0x01, {0x0318}, {}},
        {"short", shortReply, makeRequest(0x01, 1, 1), 0, {}, {1, 0, 0x0C}},
        {"wrong echo", echo, makeRequest(0x4D, 0xA1, 1, std::nullopt, Bytes{7, 0, 0, 0, 1}), 0, {}, {6, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device_->faults().add(row.fault);
        auto reply = ask(row.request);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.extended, row.extended);
        EXPECT_EQ(reply.data, row.data);
        EXPECT_EQ(ask(row.request).status, 0) << "the fault is used up";
    }
}

TEST_F(AdapterTest, MeetingHoldsEachAnswerUntilEveryDeviceHasBeenAsked)
{
    auto meeting = std::make_shared<Meeting>(2);
    Device& other = adapter_.addDevice({.route = {1, 6}});
    // Both devices get a copy of this fault, and the copies share one Meeting through the pointer.
    const Fault meet{.service = 0x0E, .kind = Fault::Kind::Meet, .delay = std::chrono::seconds(30),
                     .meeting = meeting, .uses = 1};
    device_->faults().add(meet);
    other.faults().add(meet);
    std::atomic<bool> otherAsked{false};
    // The thread needs a client of its own: send blocks until its answer arrives, and this one is
    // held until the other device is asked.
    std::thread first([&] {
        RawClient client(adapter_.port());
        EXPECT_TRUE(client.send(Bytes{1, 0}, makeRequest(0x0E, 1, 1, 1)));
        EXPECT_TRUE(otherAsked) << "answered before the other device was asked";
    });
    // Set before the request goes out. Set afterwards, the first answer could arrive in between
    // and fail the check in the thread.
    otherAsked = true;
    EXPECT_EQ(ask(makeRequest(0x0E, 1, 1, 1), {1, 6}).data, (Bytes{1, 0}));
    first.join();
    // A wait of zero succeeds only if both devices have already met.
    EXPECT_TRUE(meeting->wait(std::chrono::milliseconds(0)));
}

TEST_F(AdapterTest, RefusesRequestsOutsideTheSession)
{
    // A bare 24-byte header: command 0x6F (SendRRData), length 0, session 0x9999. It goes through
    // exchange because send would fill in the valid session.
    const Bytes packet = {0x6F, 0, 0, 0, 0x99, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto reply = client_->exchange(packet);
    ASSERT_TRUE(reply);
    // The status field of the header starts at offset 8, low byte first.
    EXPECT_EQ((*reply)[8], 0x64) << "invalid session handle";
}

}  // namespace
}  // namespace kv::cipsim
