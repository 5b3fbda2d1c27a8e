// The receiver's parts in this process: the command line, the registration switches of the
// program, the port rule, the walk over a datagram's records, and a stop while the receive
// thread waits.
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/receiver/CEReceiver.h"
#include "Diagnostics/receiver/CeDatagram.h"
#include "Diagnostics/receiver/tests/ReceiverFixture.h"

namespace kv::diagnostics::testing {
namespace {

using kv::registry::Hive;
using kv::registry::Key;

// A switch is one leading '-' or '/' followed by the whole word in any mix of case. Everything
// else, from a bare word to a doubled dash or an empty argument, means a normal run and not an
// error.
TEST(ReceiverCommandLine, Switches)
{
    const struct {
        std::string_view argument;
        ReceiverCommand command;
    } cases[] = {
        {"-RegServer", ReceiverCommand::RegServer}, {"/regserver", ReceiverCommand::RegServer},
        {"-SERVICE", ReceiverCommand::Service},     {"/Service", ReceiverCommand::Service},
        {"-UnregServer", ReceiverCommand::UnregServer}, {"/UNREGSERVER", ReceiverCommand::UnregServer},
        {"RegServer", ReceiverCommand::Run},        {"-", ReceiverCommand::Run},
        {"-RegServerX", ReceiverCommand::Run},      {"--Service", ReceiverCommand::Run},
        {"", ReceiverCommand::Run},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseReceiverCommand(c.argument), c.command) << c.argument;
}

TEST(ReceiverPort, OnlyADwordCountsAndItsLow16Bits)
{
    kv::testing::TempMachineRoot root;
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, kDiagnosticsKey, key), 0);
    // The key exists here but has no Port value yet, which gives the default of 4445.
    EXPECT_EQ(receiverPort(), 4445);
    const struct {
        const char* what;
        // The bytes of a DWORD are little-endian: 0x88, 0x13 is 0x1388, or 5000. The value
        // 0x00011170 (70000) loses its upper half and leaves 0x1170. A value of another type falls
        // back to 4445, even a REG_BINARY with the same four bytes as a good DWORD.
        kv::registry::Value value;
        std::uint16_t port;
    } cases[] = {
        {"dword", {kv::registry::REG_DWORD, {0x88, 0x13, 0, 0}}, 5000},
        {"above 65535", {kv::registry::REG_DWORD, {0x70, 0x11, 0x01, 0}}, 0x1170},
        {"text", {kv::registry::REG_SZ, {'5', 0, '0', 0, 0, 0}}, 4445},
        {"binary of 4 bytes", {kv::registry::REG_BINARY, {0x88, 0x13, 0, 0}}, 4445},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(key.setValue("Port", c.value), 0) << c.what;
        EXPECT_EQ(receiverPort(), c.port) << c.what;
    }
}

TEST(CeDatagramWalk, BoundsOfHeadsAndPayloads)
{
    const std::vector<std::uint8_t> payload{1, 2, 3};
    // Without an argument the record is well formed; an argument puts a false L into its head
    // while the payload stays at three bytes.
    const auto rec = [&](std::optional<std::uint32_t> length = {}) { return CeRecord{payload, {}, length, 0}; };
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // The number of records handed over before the walk stops. Two records cut by 4 bytes
        // still give the first one, while a lone record without its last byte gives none. The
        // count in the header is only an upper limit: 65535 with one record present gives 1.
        std::size_t records;
    } cases[] = {
        {"two", datagram(2, 2, {rec(), rec()}), 2},
        {"a head cut", [&] { auto d = datagram(2, 2, {rec(), rec()}); d.resize(d.size() - 4); return d; }(), 1},
        {"the payload's last byte missing", [&] { auto d = datagram(2, 1, {rec()}); d.pop_back(); return d; }(), 0},
        {"L 0: the next head is read inside this record, its S past the end", datagram(2, 2, {rec(0), rec()}), 1},
        {"L past 32 bits of offset", datagram(2, 2, {rec(0xFFFFFFFF), rec()}), 1},
        {"count 65535, one present", datagram(2, 0xFFFF, {rec()}), 1},
        {"type 0x0200", datagram(0x0200, 1, {rec()}), 0},
        {"header only", datagram(2, 1, {}), 0},
        {"3 bytes", {0, 2, 0}, 0},
    };
    for (const auto& c : cases) {
        std::size_t seen = 0;
        // Returning true lets the walk go on to the next record. The callback's own count is
        // checked beside the returned one, so the two cannot drift apart.
        const auto handed = forEachCeRecord(c.bytes, [&](std::span<const std::uint8_t>) { return ++seen, true; });
        EXPECT_EQ(handed, c.records) << c.what;
        EXPECT_EQ(seen, c.records) << c.what;
    }
    // What is handed over is exactly the S bytes of the payload.
    std::vector<std::vector<std::uint8_t>> payloads;
    // The bytes are copied inside the callback because the span points into a temporary datagram
    // that is gone after this statement.
    forEachCeRecord(datagram(2, 1, {rec()}), [&](auto p) { return payloads.emplace_back(p.begin(), p.end()), true; });
    EXPECT_EQ(payloads, (std::vector<std::vector<std::uint8_t>>{payload}));
}

// A close while the receive thread waits for a datagram ends the thread and frees the port.
TEST(CEReceiverAlone, CloseWhileWaitingFreesThePort)
{
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnostics.so"}), "");
    const auto port = freeUdpPort();
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, kDiagnosticsKey, key), 0);
    // The receiver has to listen where the sender below aims, so the same port goes into the
    // registry and into the address.
    key.setDword("Port", port);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const auto ignored = datagram(1, 1, {record(u"type 1")});
    // The second round opens the same port again, which succeeds only if the close of the first
    // round has released it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CCEReceiver receiver;
        receiver.InitReceiver();
        ASSERT_EQ(receiver.OpenSocket(), 0);
        CCEReceiver second;
        // A second receiver is refused while the first is open, which shows that the port is
        // really held before the close is tested.
        EXPECT_EQ(second.OpenSocket(), EADDRINUSE);
        // The thread is at its wait once it has finished with a datagram.
        ASSERT_EQ(::sendto(sender, ignored.data(), ignored.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(ignored.size()));
        ASSERT_TRUE(receiver.WaitDatagramsDone(1, std::chrono::seconds(30)));
        receiver.CloseReceiver();
    }
    ::close(sender);
}

class ReceiverSwitches : public ReceiverFixture {
protected:
    // Gives nullopt when either the key or the value is missing, so a removed entry differs from
    // one that holds an empty text.
    static std::optional<std::string> appIdValue(const std::string& key, std::string_view name)
    {
        Key k;
        std::string value;
        if (Key::open(Hive::ClassesRoot, key, k) != 0 || k.getString(name, value) != 0)
            return std::nullopt;
        return value;
    }
    // Not ended: neither gone nor a zombie.
    static bool runs(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // A process that is gone has no stat file, so the read fails and it counts as ended.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            return false;
        // The line has the form "pid (name) state ...", and the name may itself hold spaces or
        // parentheses. The last ')' is therefore the anchor: in "42 (a) b) S 1" the state S stands
        // two characters after it.
        const char state = line[line.rfind(')') + 2];
        return state != 'Z' && state != 'X';
    }
    static std::string appIdKey() { return "AppID\\" + std::string(kReceiverAppId); }
    static std::string exeKey() { return "AppID\\" + std::string(kReceiverExeName); }
};

TEST_F(ReceiverSwitches, RegistrationServiceAndRemoval)
{
    // A plain registration writes the AppID entries only: there is no LocalService value and no
    // service yet.
    ASSERT_EQ(runProgram("/regserver"), 0);
    EXPECT_EQ(appIdValue(appIdKey(), ""), "Orbisyn Diagnostics CE Receiver");
    EXPECT_EQ(appIdValue(exeKey(), "AppID"), std::string(kReceiverAppId));
    EXPECT_EQ(appIdValue(appIdKey(), "LocalService"), std::nullopt);
    kv::service::State state{};
    EXPECT_EQ(kv::service::queryService(kReceiverServiceName, state), kv::service::ERROR_SERVICE_DOES_NOT_EXIST);

    ASSERT_EQ(runProgram("-SERVICE"), 0);
    EXPECT_EQ(appIdValue(appIdKey(), "LocalService"), "QVXDiagReceiver");
    kv::service::StartType type{};
    ASSERT_EQ(kv::service::queryStartType(kReceiverServiceName, type), kv::service::ERROR_SUCCESS);
    EXPECT_EQ(type, kv::service::StartType::OnDemand);
    // Registering again as a plain server takes LocalService away; the service stays.
    ASSERT_EQ(runProgram("-RegServer"), 0);
    EXPECT_EQ(appIdValue(appIdKey(), "LocalService"), std::nullopt);
    // Puts LocalService back, so the removal below starts from the full service registration.
    ASSERT_EQ(runProgram("-Service"), 0);

    // Removal stops the running service first.
    ASSERT_EQ(kv::service::startService(kReceiverServiceName), kv::service::ERROR_SUCCESS);
    // The service must have come up before its process id is read and its end is tested.
    ASSERT_EQ(kv::service::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30)),
              kv::service::State::Running);
    Key service;
    std::uint32_t pid = 0;
    Key::open(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\QVXDiagReceiver", service);
    service.getDword("ProcessId", pid);
    // The id is taken before the removal, since the service is no longer registered afterwards.
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(runProgram("/UnregServer"), 0);
    EXPECT_FALSE(runs(pid_t(pid)));  // gone, not only forgotten
    EXPECT_EQ(kv::service::queryService(kReceiverServiceName, state), kv::service::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(appIdValue(appIdKey(), ""), std::nullopt);
    EXPECT_EQ(appIdValue(exeKey(), "AppID"), std::nullopt);
    // Removal can be repeated: with nothing registered it still ends with 0.
    EXPECT_EQ(runProgram("-UnregServer"), 0);  // nothing left to remove
}

}  // namespace
}  // namespace kv::diagnostics::testing
