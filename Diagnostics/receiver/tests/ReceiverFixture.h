// The receiver service QVXDiagReceiver installed by its own "-Service" switch in a machine
// root with the log core, the multiplexor on demand and a recording test adaptor "T" that
// accepts CE items; datagrams built here and sent by socat or python3.
#pragma once

#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "Diagnostics/mux/tests/MuxFixture.h"
#include "Diagnostics/receiver/ReceiverRegistration.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace kv::diagnostics::testing {

// One record of a CE datagram: the item stream and, where a case needs it, a wrong size S,
// a different length L or bytes between this record and the next.
struct CeRecord {
    std::vector<std::uint8_t> payload;
    // When set, written as S in place of the payload's real size; the payload itself is not cut or
    // extended.
    std::optional<std::uint16_t> size;
    // When set, written as L as it stands; padding is then not added to it.
    std::optional<std::uint32_t> length;
    // Bytes after the payload, which the default L includes.
    std::size_t padding = 0;
};

// The bytes that a device would send as one payload: an item with text, severity and audience,
// saved by the log core's own class. It has no CE mark, so a mark seen later comes from the
// receiver.
inline std::vector<std::uint8_t> itemStream(std::u16string_view message)
{
    auto item = kv::com::make<CQVXDiagnosticLogItem>();
    item->PutParam(kv::com::Bstr(u"msgtext").get(), kv::com::Variant(message));
    item->PutParam(kv::com::Bstr(u"severity").get(), kv::com::Variant(LONG{QVXDiagSeverity_Info}));
    item->PutParam(kv::com::Bstr(u"audience").get(), kv::com::Variant(LONG{QVXDiagAudience_Eng}));
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(item->SaveBytes(bytes), S_OK);
    return bytes;
}

inline CeRecord record(std::u16string_view message)
{
    return {itemStream(message), {}, {}, 0};
}

// Written here from the layout, independently of the receiver's reader.
inline std::vector<std::uint8_t> datagram(std::uint16_t type, std::uint16_t count, const std::vector<CeRecord>& records,
                                          std::u16string_view station = u"")
{
    // Type and count are big-endian, unlike the fields of the records: type 2 with count 3 gives
    // 00 02 00 03.
    std::vector<std::uint8_t> d{std::uint8_t(type >> 8), std::uint8_t(type), std::uint8_t(count >> 8), std::uint8_t(count)};
    // Writes 32 bytes whatever the name's length: a shorter name is filled with zeros, a longer
    // one cut at 16 characters. With the 4 bytes before it the records start at 36.
    for (std::size_t i = 0; i < 16; ++i) {
        const char16_t c = i < station.size() ? station[i] : 0;
        d.push_back(std::uint8_t(c)), d.push_back(std::uint8_t(c >> 8));
    }
    for (const auto& r : records) {
        // The record's unused first 16 bytes, not zero, so a reader at a wrong offset would take
        // them for a large length.
        d.insert(d.end(), 16, 0xEE);
        // The 2 is the size field S, which L counts too. A payload of 100 bytes with 10 of padding
        // gives L = 112, and the next record starts at 20 + 112 = 132.
        const std::uint32_t length = r.length.value_or(std::uint32_t(2 + r.payload.size() + r.padding));
        for (int shift = 0; shift < 32; shift += 8)
            d.push_back(std::uint8_t(length >> shift));
        const std::uint16_t size = r.size.value_or(std::uint16_t(r.payload.size()));
        d.push_back(std::uint8_t(size)), d.push_back(std::uint8_t(size >> 8));
        d.insert(d.end(), r.payload.begin(), r.payload.end());
        d.insert(d.end(), r.padding, 0xAB);
    }
    return d;
}

// Two independent programs as senders. An empty datagram needs Python, as socat sends nothing for
// an empty file.
enum class Sender { Socat, Python };

inline std::uint16_t freeUdpPort()
{
    // The port in the address stays 0, so bind lets the kernel choose a free one and getsockname
    // tells which. The socket is closed again to leave the port to the receiver.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

class ReceiverFixture : public HostFixture {
protected:
    // Writes the settings before any test body installs the service, since the receiver reads its
    // port at the start.
    ReceiverFixture()
    {
        addAdaptor("T", CLSID_TestAdaptorA);
        adaptorKey("T").setDword("AllowCE", 1);
        setPort(port_);
    }
    // Runs before the base fixture is torn down, so the service does not outlive what it uses. The
    // result is ignored because a test may have stopped the service already.
    ~ReceiverFixture() override { kv::service::stopService(kReceiverServiceName); }

    // Opens the adaptor's key below the diagnostics key, creating it when it is not there yet.
    static kv::registry::Key adaptorKey(std::string_view name)
    {
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                  std::string(kDiagnosticsKey) + "\\Adaptors\\" + std::string(name), key);
        return key;
    }

    static void setPort(std::uint16_t port)
    {
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key);
        key.setDword("Port", port);
    }

    static std::string program() { return (kv::testing::buildBinFolder() / "QVXDiagReceiver").string(); }

    static int runProgram(const std::string& argument)
    {
        const int status = std::system(("\"" + program() + "\" " + argument).c_str());
        // A program ended by a signal has no exit status; -1 keeps it from looking like success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Returns once the service reports Running, which it does after its attempt to bind the
    // socket. Datagrams sent from then on wait in the socket even if the receive thread is not yet
    // reading.
    void installAndStart()
    {
        ASSERT_EQ(runProgram("-Service"), 0);
        ASSERT_EQ(kv::service::startService(kReceiverServiceName), kv::service::ERROR_SUCCESS);
        ASSERT_EQ(kv::service::waitWhileStartPending(kReceiverServiceName, std::chrono::seconds(30)),
                  kv::service::State::Running);
    }

    // Sends `bytes` as one datagram, to port_ unless another port is given, and returns when the
    // sender has exited. That says nothing about its arrival; waitAtT does.
    void send(const std::vector<std::uint8_t>& bytes, Sender sender, std::optional<std::uint16_t> port = {})
    {
        // The counter gives each datagram a file of its own, so a later send does not overwrite an
        // earlier one.
        const auto file = root_.path() / ("datagram-" + std::to_string(sent_++) + ".bin");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the sender opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const std::string to = std::to_string(port.value_or(port_));
        // socat sends each block it reads as one datagram, so its block size of 65536 keeps a file
        // whole; Python reads the file at once and sends it with a single call.
        const std::string command = sender == Sender::Socat
            ? "socat -u -b 65536 OPEN:\"" + file.string() + "\" UDP4-SENDTO:127.0.0.1:" + to
            : "python3 -c 'import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto("
              "open(sys.argv[1], \"rb\").read(), (\"127.0.0.1\", int(sys.argv[2])))' \"" + file.string() + "\" " + to;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The messages that T has recorded, in order.
    std::vector<std::string> messagesAtT() const
    {
        std::vector<std::string> out;
        // The first field of a record is the message; a record without fields gives an empty
        // string, so the number of entries stays right.
        for (const auto& r : records("T"))
            out.push_back(r.empty() ? "" : r[0]);
        return out;
    }

    // Waits until T has recorded `message`: wakes on every change in the root folder.
    bool waitAtT(const std::string& message, std::chrono::seconds timeout = std::chrono::seconds(30)) const
    {
        // The watch is set before the first look at the records. A message recorded between that
        // look and the poll leaves an event queued, so the wake-up is not lost.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(watch, root_.path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
        const auto end = std::chrono::steady_clock::now() + timeout;
        bool found = false;
        for (;;) {
            const auto messages = messagesAtT();
            found = std::find(messages.begin(), messages.end(), message) != messages.end();
            // Computed anew in each round, so that unrelated changes in the folder do not extend
            // the timeout. The records are read before this check and thus looked at once more
            // after the time has run out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (found || left.count() <= 0)
                break;
            pollfd p{watch, POLLIN, 0};
            // The events are read only to empty the queue, as poll would otherwise return at once
            // again; their content does not matter, since the records are read anew.
            if (::poll(&p, 1, int(left.count())) == 1) {
                char events[4096];
                (void)!::read(watch, events, sizeof events);
            }
        }
        ::close(watch);
        return found;
    }

    // Initialised before the constructor's body, which writes it to the registry. Each test gets a
    // port of its own choosing by the kernel instead of the default 4445.
    std::uint16_t port_ = freeUdpPort();
    int sent_ = 0;
};

}  // namespace kv::diagnostics::testing
