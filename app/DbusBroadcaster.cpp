#include "app/DbusBroadcaster.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace kv::app {

namespace {

// A safety net for the flush at the end: a bus that does not answer never holds the exit.
constexpr int kFlushTimeoutMs = 2000;

}  // namespace

struct DbusBroadcaster::Bus {
    QDBusConnection connection = QDBusConnection::sessionBus();

    void signal(const char* name, int deviceNumber, int value)
    {
        if (!connection.isConnected())
            return;
        QDBusMessage message = QDBusMessage::createSignal(kBroadcastPath, kBroadcastInterface, name);
        message << deviceNumber << value;
        connection.send(message);
    }
};

DbusBroadcaster::DbusBroadcaster() : bus_(std::make_unique<Bus>()) {}

DbusBroadcaster::~DbusBroadcaster()
{
    if (!bus_->connection.isConnected())
        return;
    // Messages leave in order: once the bus answers, it has every signal before it.
    const QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus.Peer", "Ping");
    bus_->connection.call(ping, QDBus::Block, kFlushTimeoutMs);
}

void DbusBroadcaster::progress(int deviceNumber, int percent)
{
    bus_->signal("Progress", deviceNumber, percent);
}

void DbusBroadcaster::complete(int deviceNumber, bool success)
{
    bus_->signal("Complete", deviceNumber, success ? 1 : 0);
}

}  // namespace kv::app
