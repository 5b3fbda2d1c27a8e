/*
 * Translates between wire bytes and the header and item structs, with both directions using the
 * same field order; the data of a SendRRData or SendUnitData packet is itself an item list, so
 * those packets pass through both layers.
 */
#include "simulators/cipsim/Encapsulation.h"

#include "simulators/cipsim/Bytes.h"

namespace kv::cipsim {

Header decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    Reader in(bytes);
    Header h;
    h.command = in.u16();
    h.length = in.u16();
    h.session = in.u32();
    h.status = in.u32();
    h.context = in.u64();
    h.options = in.u32();
    return h;
}

std::vector<std::uint8_t> encodePacket(const Header& header, std::span<const std::uint8_t> data)
{
    Writer out;
    // The length field is taken from data and header.length is ignored, so a header decoded from a
    // request can serve for a reply of another size.
    out.u16(header.command).u16(static_cast<std::uint16_t>(data.size())).u32(header.session).u32(header.status);
    out.u64(header.context).u32(header.options).bytes(data);
    return out.take();
}

std::optional<std::vector<CpfItem>> decodeCpf(std::span<const std::uint8_t> data)
{
    Reader in(data);
    in.u32();  // interface handle
    in.u16();  // time-out
    const std::uint16_t count = in.u16();
    std::vector<CpfItem> items;
    // A failed read ends the loop, so a large count on a short packet does not add that many
    // items.
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
        CpfItem item;
        item.type = in.u16();
        const std::uint16_t length = in.u16();
        auto bytes = in.bytes(length);
        item.data.assign(bytes.begin(), bytes.end());
        items.push_back(std::move(item));
    }
    // Bytes left over after the last item refuse the data just as a shortfall does.
    if (!in.ok() || in.left() != 0)
        return std::nullopt;
    return items;
}

std::vector<std::uint8_t> encodeCpf(const std::vector<CpfItem>& items)
{
    Writer out;
    out.u32(0).u16(0).u16(static_cast<std::uint16_t>(items.size()));
    for (const auto& item : items)
        out.u16(item.type).u16(static_cast<std::uint16_t>(item.data.size())).bytes(item.data);
    return out.take();
}

}  // namespace kv::cipsim
