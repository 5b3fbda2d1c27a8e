/*
 * Reads and writes SNMP version 1 messages as nested BER elements: a type byte, a length, then
 * contents. Decoding works from the outside in, opening a new Cursor on the contents of each
 * constructed element, so an inner length cannot reach past its parent. Encoding works from the
 * inside out, since a length can be written only once its contents are complete. Binding values
 * stay raw contents bytes in both directions, and the helpers for integers and object identifiers
 * convert them on request. Malformed input gives nullopt, not an exception or a partly filled
 * message.
 */
#include "simulators/snmpmodule/AgentBer.h"

#include <sstream>

namespace kv::snmpmodule {

namespace {

// A cursor over received bytes; every length is checked against what is left.
struct Cursor {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;

    // Reads one element and moves past it. On false the cursor may already stand behind the type
    // or length bytes, so callers must give up and not try again from there.
    bool element(std::uint8_t& type, std::span<const std::uint8_t>& contents)
    {
        if (at + 2 > data.size())
            return false;
        type = data[at++];
        std::size_t length = data[at++];
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            // The low seven bits count the length bytes that follow: 82 01 00 means two bytes and
            // a length of 256. A count of zero would be the indefinite form, which is refused, and
            // three bytes at most keep the length below 2^24.
            if (count == 0 || count > 3 || at + count > data.size())
                return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = length << 8 | data[at++];
        }
        // Written as a subtraction because `at` never exceeds the size here, so neither side can
        // wrap.
        if (length > data.size() - at)
            return false;
        contents = data.subspan(at, length);
        at += length;
        return true;
    }
    // The element is consumed even when its type is not the wanted one.
    bool expect(std::uint8_t wanted, std::span<const std::uint8_t>& contents)
    {
        std::uint8_t type = 0;
        return element(type, contents) && type == wanted;
    }
    bool done() const { return at == data.size(); }
};

std::optional<std::int64_t> decodeInteger(std::span<const std::uint8_t> c)
{
    if (c.empty() || c.size() > 8)
        return std::nullopt;
    // Starting from all ones extends the sign of a short negative value: FF 7F becomes -129.
    // Starting from zero keeps 00 80 at 128.
    std::int64_t v = (c[0] & 0x80) ? -1 : 0;
    for (std::uint8_t b : c)
        v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << 8 | b);
    return v;
}

// Each arc is a run of seven-bit groups, high group first, with the top bit set on all but the
// last byte.
std::optional<ObjectId> decodeObjectId(std::span<const std::uint8_t> c)
{
    ObjectId id;
    std::uint64_t v = 0;
    bool open = false;
    for (std::uint8_t b : c) {
        v = v << 7 | (b & 0x7F);
        open = b & 0x80;
        // Checked after each byte, so `v` has at most 32 bits before the next shift and cannot
        // overflow its 64.
        if (v > 0xFFFFFFFFu)
            return std::nullopt;
        if (!open) {
            if (id.empty()) {
                // The first number on the wire packs two arcs as first * 40 + second. 43 gives 1
                // and 3; from 80 on the first arc is 2, so 120 gives 2 and 40.
                const std::uint32_t first = v < 80 ? static_cast<std::uint32_t>(v / 40) : 2;
                id.push_back(first);
                id.push_back(static_cast<std::uint32_t>(v - first * 40));
            } else {
                id.push_back(static_cast<std::uint32_t>(v));
            }
            v = 0;
        }
    }
    // An arc whose last byte still announces another is cut short, and empty contents name no
    // object.
    if (open || id.empty())
        return std::nullopt;
    return id;
}

// Uses the shortest form that fits: 127 is 7F, 200 is 81 C8 and 300 is 82 01 2C.
void putLength(Bytes& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

Bytes element(std::uint8_t type, const Bytes& contents)
{
    Bytes out{type};
    putLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

Bytes integerContents(std::int64_t value)
{
    Bytes bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift));
    // Minimal two's complement: drop a leading byte while the next one carries the sign.
    std::size_t skip = 0;
    // One byte must remain, so 0 is written as 00. 128 keeps its leading zero as 00 80, because 80
    // alone would read back as -128.
    while (skip + 1 < bytes.size() && ((bytes[skip] == 0x00 && !(bytes[skip + 1] & 0x80)) ||
                                       (bytes[skip] == 0xFF && (bytes[skip + 1] & 0x80))))
        ++skip;
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
}

std::optional<std::int64_t> integerValue(const Binding& binding)
{
    if (binding.type != tag::Integer)
        return std::nullopt;
    return decodeInteger(binding.value);
}

// The first two arcs share one number, so an identifier with fewer than two gives empty contents,
// which decodeObjectId refuses.
Bytes objectIdContents(const ObjectId& id)
{
    Bytes out;
    if (id.size() < 2)
        return out;
    auto put = [&](std::uint64_t v) {
        Bytes groups{static_cast<std::uint8_t>(v & 0x7F)};
        // Groups come out lowest first and are put in front, each with the continuation bit: 840
        // starts as 48 and ends as 86 48.
        while (v >>= 7)
            groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
        append(out, groups);
    };
    put(std::uint64_t{id[0]} * 40 + id[1]);
    for (std::size_t i = 2; i < id.size(); ++i)
        put(id[i]);
    return out;
}

// Empty parts are skipped, so a leading dot does no harm; a part that does not start as a number
// makes std::stoul throw.
ObjectId parseObjectId(const std::string& text)
{
    ObjectId id;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');)
        if (!part.empty())
            id.push_back(static_cast<std::uint32_t>(std::stoul(part)));
    return id;
}

std::string dotted(const ObjectId& id)
{
    std::string out;
    for (std::uint32_t part : id)
        out += (out.empty() ? "" : ".") + std::to_string(part);
    return out;
}

// The done() checks refuse bytes left over at the end of an element, so a message is accepted only
// when its parts fill it exactly.
std::optional<Message> decodeMessage(std::span<const std::uint8_t> data)
{
    Cursor outer{data};
    std::span<const std::uint8_t> body;
    if (!outer.expect(tag::Sequence, body) || !outer.done())
        return std::nullopt;
    Cursor in{body};
    Message m;
    std::span<const std::uint8_t> c;
    if (!in.expect(tag::Integer, c))
        return std::nullopt;
    const auto version = decodeInteger(c);
    if (!version || !in.expect(tag::OctetString, c))
        return std::nullopt;
    m.version = *version;
    m.community.assign(c.begin(), c.end());
    std::span<const std::uint8_t> pdu;
    if (!in.element(m.pduType, pdu) || !in.done())
        return std::nullopt;
    Cursor p{pdu};
    // The order of these pointers is the order of the three integers on the wire.
    std::int64_t* fields[] = {&m.requestId, &m.errorStatus, &m.errorIndex};
    for (std::int64_t* field : fields) {
        if (!p.expect(tag::Integer, c))
            return std::nullopt;
        const auto v = decodeInteger(c);
        if (!v)
            return std::nullopt;
        *field = *v;
    }
    std::span<const std::uint8_t> list;
    if (!p.expect(tag::Sequence, list) || !p.done())
        return std::nullopt;
    // An empty list is valid and leaves the message without bindings.
    for (Cursor l{list}; !l.done();) {
        std::span<const std::uint8_t> pair;
        if (!l.expect(tag::Sequence, pair))
            return std::nullopt;
        Cursor b{pair};
        Binding binding;
        if (!b.expect(tag::ObjectIdentifier, c))
            return std::nullopt;
        auto name = decodeObjectId(c);
        if (!name || !b.element(binding.type, c) || !b.done())
            return std::nullopt;
        binding.name = std::move(*name);
        binding.value.assign(c.begin(), c.end());
        m.bindings.push_back(std::move(binding));
    }
    return m;
}

// Takes binding values as they are, so b.value must already hold contents that suit b.type.
Bytes encodeMessage(const Message& m)
{
    Bytes list;
    for (const Binding& b : m.bindings) {
        Bytes pair = element(tag::ObjectIdentifier, objectIdContents(b.name));
        append(pair, element(b.type, b.value));
        append(list, element(tag::Sequence, pair));
    }
    Bytes pdu = element(tag::Integer, integerContents(m.requestId));
    append(pdu, element(tag::Integer, integerContents(m.errorStatus)));
    append(pdu, element(tag::Integer, integerContents(m.errorIndex)));
    append(pdu, element(tag::Sequence, list));
    Bytes body = element(tag::Integer, integerContents(m.version));
    append(body, element(tag::OctetString, Bytes(m.community.begin(), m.community.end())));
    append(body, element(m.pduType, pdu));
    return element(tag::Sequence, body);
}

}  // namespace kv::snmpmodule
