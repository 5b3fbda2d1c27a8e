/*
 * Builds requests from the inside out and takes replies apart from the outside in, on byte buffers
 * alone, with no state kept between calls. A router request, wrapped in an Unconnected Send when
 * it needs a route, goes into rrData or unitData, whose result is the data of a Packet for
 * encodePacket. On the way back decodeHeader tells how much data follows, rrReply or unitReply
 * finds the message in it, and decodeRouterReply splits that message. The reply parsers return
 * views, so the received buffer must outlive their results.
 */
#include "platform/dtl32/Frames.h"

#include <algorithm>

namespace kv::dtl32 {

namespace {

constexpr std::uint16_t kNullAddressItem = 0x0000;
constexpr std::uint16_t kConnectedAddressItem = 0x00A1;
constexpr std::uint16_t kConnectedDataItem = 0x00B1;
constexpr std::uint16_t kUnconnectedDataItem = 0x00B2;
constexpr std::uint8_t kConnectionManagerPath[] = {0x20, 0x06, 0x24, 0x01};
// Priority and tick time: 2^10 ms ticks.
constexpr std::uint8_t kTickTime = 0x0A;

// Lowest byte first; bits above n bytes are dropped silently, so a length must fit its field
// before it gets here.
void put(Bytes& out, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Goes from the highest byte down, so 6F 00 gives 0x6F. Bounds are not checked: the caller makes
// sure that n bytes exist from `at` on.
std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int n)
{
    std::uint64_t v = 0;
    for (int i = n; i-- > 0;)
        v = (v << 8) | in[at + static_cast<std::size_t>(i)];
    return v;
}

void append(Bytes& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Whole ticks of 1024 ms, rounded down: 5000 ms gives 4. Anything under 2048 ms becomes one tick,
// and 255 ticks, about 261 s, is the most the byte holds.
std::uint8_t timeoutTicks(std::uint32_t timeoutMs)
{
    return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(timeoutMs / 1024, 1, 255));
}

Bytes items(std::uint16_t addressType, std::span<const std::uint8_t> address, std::uint16_t dataType,
            std::span<const std::uint8_t> data)
{
    Bytes out;
    // A vector grown byte by byte reallocates several times: one allocation per frame.
    out.reserve(16 + address.size() + data.size());
    put(out, 0, 4);  // interface handle
    put(out, 0, 2);  // time-out
    put(out, 2, 2);
    put(out, addressType, 2);
    put(out, address.size(), 2);
    append(out, address);
    put(out, dataType, 2);
    put(out, data.size(), 2);
    append(out, data);
    return out;
}

// The two CPF items of a reply: {address item, data item}.
std::optional<std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>>>
twoItems(std::span<const std::uint8_t> data, std::uint16_t addressType, std::uint16_t dataType)
{
    // Handle, time-out and item count fill 8 bytes; the size test comes first so that get stays
    // inside the data.
    if (data.size() < 8 || get(data, 6, 2) != 2)
        return std::nullopt;
    std::size_t at = 8;
    std::span<const std::uint8_t> found[2];
    const std::uint16_t types[2] = {addressType, dataType};
    for (int i = 0; i < 2; ++i) {
        // `at` never passes data.size(), so the unsigned subtraction cannot wrap.
        if (data.size() - at < 4 || get(data, at, 2) != types[i])
            return std::nullopt;
        const std::size_t length = get(data, at + 2, 2);
        at += 4;
        if (data.size() - at < length)
            return std::nullopt;
        found[i] = data.subspan(at, length);
        at += length;
    }
    return std::pair{found[0], found[1]};
}

}  // namespace

Bytes encodePacket(const Packet& packet)
{
    Bytes out;
    out.reserve(kEncapsulationHeader + packet.data.size());
    put(out, packet.command, 2);
    put(out, packet.data.size(), 2);
    put(out, packet.session, 4);
    put(out, packet.status, 4);
    put(out, packet.context, 8);
    put(out, 0, 4);
    append(out, packet.data);
    return out;
}

Packet decodeHeader(std::span<const std::uint8_t> header)
{
    Packet p;
    p.command = static_cast<std::uint16_t>(get(header, 0, 2));
    // Sized to the length that the header announces and zero-filled; the readers in Link take from
    // this size how many bytes still have to arrive.
    p.data.resize(get(header, 2, 2));
    p.session = static_cast<std::uint32_t>(get(header, 4, 4));
    p.status = static_cast<std::uint32_t>(get(header, 8, 4));
    p.context = get(header, 12, 8);
    return p;
}

Bytes rrData(std::span<const std::uint8_t> request)
{
    return items(kNullAddressItem, {}, kUnconnectedDataItem, request);
}

Bytes unitData(std::uint32_t connectionId, std::uint16_t sequence, std::span<const std::uint8_t> request)
{
    Bytes address, data;
    address.reserve(4);
    data.reserve(2 + request.size());
    put(address, connectionId, 4);
    put(data, sequence, 2);
    append(data, request);
    return items(kConnectedAddressItem, address, kConnectedDataItem, data);
}

std::optional<std::span<const std::uint8_t>> rrReply(std::span<const std::uint8_t> data)
{
    auto found = twoItems(data, kNullAddressItem, kUnconnectedDataItem);
    if (!found)
        return std::nullopt;
    return found->second;
}

std::optional<UnitReply> unitReply(std::span<const std::uint8_t> data)
{
    auto found = twoItems(data, kConnectedAddressItem, kConnectedDataItem);
    // The data item starts with the 2-byte sequence count; a message of zero bytes after it is
    // accepted.
    if (!found || found->first.size() != 4 || found->second.size() < 2)
        return std::nullopt;
    return UnitReply{static_cast<std::uint32_t>(get(found->first, 0, 4)),
                     static_cast<std::uint16_t>(get(found->second, 0, 2)),
                     found->second.subspan(2)};
}

Bytes routerRequest(std::uint8_t service, std::span<const std::uint8_t> path, std::span<const std::uint8_t> data)
{
    Bytes out;
    out.reserve(1 + path.size() + data.size());
    out.push_back(service);
    append(out, path);
    append(out, data);
    return out;
}

Bytes unconnectedSend(std::span<const std::uint8_t> request, std::span<const std::uint8_t> route,
                      std::uint32_t timeoutMs)
{
    Bytes out;
    out.reserve(12 + request.size() + route.size() + 2);
    out.push_back(0x52);
    out.push_back(2);
    append(out, kConnectionManagerPath);
    out.push_back(kTickTime);
    out.push_back(timeoutTicks(timeoutMs));
    put(out, request.size(), 2);
    append(out, request);
    // The length above leaves this pad byte out: a 7-byte request is announced as 7 and followed
    // by one zero, which keeps the route size at an even offset.
    if (request.size() % 2 != 0)
        out.push_back(0);
    // In words, rounded up to match the pad below: 3 route bytes give 2 words.
    out.push_back(static_cast<std::uint8_t>((route.size() + 1) / 2));
    out.push_back(0);
    append(out, route);
    if (route.size() % 2 != 0)
        out.push_back(0);
    return out;
}

std::optional<RouterReply> decodeRouterReply(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    RouterReply r;
    r.service = bytes[0];
    r.generalStatus = bytes[2];
    // Byte 3 counts 16-bit words: with a 1 there, the extended status is bytes 4 and 5 and the
    // data starts at 6.
    const std::size_t extBytes = std::size_t{bytes[3]} * 2;
    if (bytes.size() - 4 < extBytes)
        return std::nullopt;
    r.extended = bytes.subspan(4, extBytes);
    r.data = bytes.subspan(4 + extBytes);
    return r;
}

Bytes forwardOpen(const ForwardOpenArgs& a, std::uint32_t timeoutMs)
{
    Bytes data{kTickTime, timeoutTicks(timeoutMs)};
    put(data, 0, 4);  // originator-to-target id: the target chooses
    put(data, a.targetToOriginatorId, 4);
    put(data, a.triad.serial, 2);
    put(data, a.triad.vendor, 2);
    put(data, a.triad.originatorSerial, 4);
    data.push_back(a.timeoutMultiplier);
    put(data, 0, 3);
    put(data, a.otRpi, 4);
    put(data, a.otParameters, 2);
    put(data, a.toRpi, 4);
    put(data, a.toParameters, 2);
    data.push_back(a.transport);
    // The path must have an even length of at most 510 bytes: an odd last byte would be appended
    // but not counted, and the word count has one byte.
    data.push_back(static_cast<std::uint8_t>(a.connectionPath.size() / 2));
    append(data, a.connectionPath);
    const std::uint8_t path[] = {2, 0x20, 0x06, 0x24, 0x01};
    return routerRequest(0x54, path, data);
}

Bytes forwardClose(const Triad& triad, std::span<const std::uint8_t> connectionPath, std::uint32_t timeoutMs)
{
    Bytes data{kTickTime, timeoutTicks(timeoutMs)};
    // No connection id is sent, so the triad has to be the one given in the Forward Open.
    put(data, triad.serial, 2);
    put(data, triad.vendor, 2);
    put(data, triad.originatorSerial, 4);
    data.push_back(static_cast<std::uint8_t>(connectionPath.size() / 2));
    // Pad byte between path size and path, which the Forward Open does not have.
    data.push_back(0);
    append(data, connectionPath);
    const std::uint8_t path[] = {2, 0x20, 0x06, 0x24, 0x01};
    return routerRequest(0x4E, path, data);
}

}  // namespace kv::dtl32
