/*
 * Lists the library's drivers and asks the backplane slots of each one that opens for their
 * identity, using the library's own DTL calls. browseNetwork holds one initialisation for the
 * whole run, and between opening and closing a driver it has probe send one request per slot and
 * wait for the answer. A slot that gives no usable answer is left out, so silent slots can cost up
 * to the time-out apiece.
 */
#include "platform/dtl32/NetworkBrowser.h"

#include "platform/dtl32/Dtl32.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace kv::dtl32 {

namespace {

constexpr std::uint32_t kDefaultSlots = 8;
constexpr std::uint32_t kMaxSlots = 32;
constexpr std::uint8_t kBackplanePort = 1;
constexpr std::uint8_t kGetAttributesAll = 0x01;
// Identity object, instance 1: size in words, then class and instance segments.
constexpr std::uint8_t kIdentityPath[] = {2, 0x20, 0x01, 0x24, 0x01};
// The name's length byte is at offset 14 and the name starts at 15, so a shorter reply cannot be
// read.
constexpr std::size_t kIdentityMin = 15;

std::uint32_t slotsOf(const std::string& driver)
{
    registry::Key key;
    std::uint32_t slots = kDefaultSlots;
    if (registry::Key::open(registry::Hive::LocalMachine, "Software\\Conduvo\\DTL32\\Drivers\\" + driver, key) == 0)
        key.getDword("Slots", slots);
    // The cap also keeps slot numbers within the single byte that probe takes.
    return std::min(slots, kMaxSlots);
}

std::optional<std::string> probe(std::uint32_t driverId, std::uint8_t slot, std::uint32_t timeoutMs)
{
    auto target = std::unique_ptr<DTL32_DTSA, decltype(&DTL_DestroyDtsa)>(DTL_CreateDtsa(), &DTL_DestroyDtsa);
    if (!target)
        return std::nullopt;
    target->kind = DTL32_TARGET_ROUTE;
    target->driverId = driverId;
    target->route[0] = kBackplanePort;
    target->route[1] = slot;
    target->routeLength = 2;
    std::uint8_t reply[256];
    std::uint32_t replyLength = sizeof reply;
    std::uint8_t ext[4];
    std::uint32_t extLength = sizeof ext;
    if (DTL_ZMT_MSG_W(target.get(), kGetAttributesAll, kIdentityPath, nullptr, 0, reply, &replyLength, ext, &extLength,
                      timeoutMs) != DTL32_SUCCESS ||
        replyLength < kIdentityMin)
        return std::nullopt;
    // The device states its own name length, so it is limited to what arrived: with 20 bytes
    // received and a length byte of 9, min(9, 20 - 15) gives 5.
    const std::size_t nameLength = std::min<std::size_t>(reply[14], replyLength - kIdentityMin);
    return std::string(reinterpret_cast<const char*>(reply + kIdentityMin), nameLength);
}

}  // namespace

std::vector<BrowsedDriver> browseNetwork(std::uint32_t timeoutMs)
{
    std::vector<BrowsedDriver> out;
    if (DTL_INIT_QSI_EX(0, 0, 0) != DTL32_SUCCESS)
        return out;
    DTL32_DRIVER_ENTRY list[DTL32_MAX_DRIVERS];
    std::uint32_t count = DTL32_MAX_DRIVERS;
    if (DTL_DRIVER_LIST(list, &count, timeoutMs) == DTL32_SUCCESS) {
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, DTL32_MAX_DRIVERS); ++i) {
            list[i].name[DTL32_DRIVER_NAME_SIZE - 1] = '\0';
            BrowsedDriver driver{list[i].name, {}};
            const std::int32_t opened = DTL_DRIVER_OPEN(list[i].driverId, list[i].name, timeoutMs);
            // Runtime::openDriver counts an open of an already open driver too, so both results
            // need the close below.
            if (opened == DTL32_SUCCESS || opened == DTL32_E_DRIVER_OPEN) {
                for (std::uint32_t slot = 0; slot < slotsOf(driver.name); ++slot) {
                    if (auto name = probe(list[i].driverId, static_cast<std::uint8_t>(slot), timeoutMs))
                        driver.devices.push_back({{kBackplanePort, static_cast<std::uint8_t>(slot)}, *name,
                                                  std::string(DTL32_SERVER_NAME) + "!" + driver.name + "\\" +
                                                      std::to_string(kBackplanePort) + "\\" + std::to_string(slot)});
                }
                DTL_DRIVER_CLOSE(list[i].driverId, timeoutMs);
            }
            out.push_back(std::move(driver));
        }
    }
    DTL_UNINIT(0);
    return out;
}

}  // namespace kv::dtl32
