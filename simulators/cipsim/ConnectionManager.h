// The Connection Manager (class 6, instance 1) of the adapter: Unconnected Send (0x52)
// carries a request to the device that its route path names; Forward Open (0x54) and
// Forward Close (0x4E) manage class 3 connections to a device's message router.
#pragma once

#include "simulators/cipsim/Device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>

namespace kv::cipsim {

class ConnectionManager {
public:
    static constexpr std::uint32_t kClass = 6;
    static constexpr std::uint8_t kForwardClose = 0x4E;
    static constexpr std::uint8_t kUnconnectedSend = 0x52;
    static constexpr std::uint8_t kForwardOpen = 0x54;

    using DeviceLookup = std::function<Device*(std::span<const std::uint8_t> route)>;

    struct Connection {
        Device* device = nullptr;
        std::uint32_t originatorToTarget = 0;
        std::uint32_t targetToOriginator = 0;
        std::uint16_t serial = 0;
        std::uint16_t vendor = 0;
        std::uint32_t originatorSerial = 0;
        std::uint16_t otParameters = 0;
        std::uint16_t toParameters = 0;
        std::uint32_t otRpi = 0;
        std::uint32_t toRpi = 0;
        std::uint8_t transport = 0;
    };

    explicit ConnectionManager(DeviceLookup lookup) : lookup_(std::move(lookup)) {}

    Reply handle(const Request& request);

    // The connection whose originator-to-target id is `id`.
    std::optional<Connection> find(std::uint32_t id) const;
    // Every connection opened so far, also those closed since.
    std::vector<Connection> history() const;
    std::size_t openCount() const;

private:
    Reply unconnectedSend(const Request& request);
    Reply forwardOpen(const Request& request);
    Reply forwardClose(const Request& request);

    DeviceLookup lookup_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Connection> open_;
    std::vector<Connection> history_;
    std::uint32_t nextId_ = 0x10000001;
};

}  // namespace kv::cipsim
