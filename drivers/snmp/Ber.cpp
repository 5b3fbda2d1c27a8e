/*
 * Turns a Pdu into the bytes of an SNMP message and received bytes back into a Pdu. Building runs
 * from the inside out: a length stands before its contents, so bindings, PDU body and message each
 * fill a BerWriter of their own, which the next one wraps. Parsing runs from the outside in: a
 * header gives a length, take() cuts a reader of that size and reading goes on inside it. A failed
 * writer stays failed, so its state can be tested once at the end; a failed reader may already
 * have moved, so the callers give it up.
 */
#include "drivers/snmp/Ber.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace kv::snmp {

namespace {

// Types whose contents are a two's complement integer. Sending, receiving and the four-byte form
// in Variable::value depend on this one test.
bool isIntegerType(std::uint8_t type)
{
    return type == kInteger || type == kCounter || type == kGauge || type == kTimeTicks;
}

bool isOctetType(std::uint8_t type)
{
    return type == kOctetString || type == kIpAddress || type == kOpaque;
}

// The range 0xA0 to 0xA3 takes in kGetResponse too: these commands share the request id, error
// status and error index layout. A trap, 0xA4, has its own.
bool isRequest(std::uint8_t command)
{
    return command >= kGetRequest && command <= kSetRequest;
}

// Reads four bytes unchecked, so the caller must have tested the size, as writeValue does.
std::int32_t loadInt(const Bytes& value)
{
    std::int32_t v = 0;
    std::memcpy(&v, value.data(), sizeof v);
    return v;
}

Bytes storeInt(std::int32_t v)
{
    Bytes out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

}  // namespace

bool BerWriter::put(std::span<const std::uint8_t> bytes)
{
    // The subtraction cannot wrap, because bytes_ grows only here and stays within capacity_. The
    // test of ok_ keeps a later, smaller item from being appended after one that was refused.
    if (!ok_ || bytes.size() > capacity_ - bytes_.size())
        return ok_ = false;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
}

// Picks the shortest length form: 100 gives the single byte 64, 200 gives 81 C8 and 300 gives 82
// 01 2C (hexadecimal).
bool BerWriter::header(std::uint8_t type, std::size_t length)
{
    if (length < 0x80)
        return put(std::array<std::uint8_t, 2>{type, static_cast<std::uint8_t>(length)});
    if (length <= 0xFF)
        return put(std::array<std::uint8_t, 3>{type, 0x81, static_cast<std::uint8_t>(length)});
    if (length <= 0xFFFF)
        return put(std::array<std::uint8_t, 4>{type, 0x82, static_cast<std::uint8_t>(length >> 8),
                                               static_cast<std::uint8_t>(length)});
    return ok_ = false;
}

bool BerWriter::integer(std::uint8_t type, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                             static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
    std::size_t first = 0;
    // A leading byte goes while it and the next byte's top bit are all zeros or all ones.
    while (first < 3) {
        // Nine bits decide, so that the sign survives: 300 is 00 00 01 2C and shrinks to 01 2C,
        // but 128 keeps a zero byte as 00 80, since 80 alone would read as -128. The loop stops at
        // the last byte, so 0 is still sent as one byte.
        const unsigned top9 = (static_cast<unsigned>(bytes[first]) << 1) | (bytes[first + 1] >> 7);
        if (top9 != 0 && top9 != 0x1FF)
            break;
        ++first;
    }
    return header(type, 4 - first) && put(std::span(bytes + first, 4 - first));
}

bool BerWriter::octets(std::uint8_t type, std::span<const std::uint8_t> bytes)
{
    return header(type, bytes.size()) && put(bytes);
}

bool BerWriter::null()
{
    return header(kNull, 0);
}

bool BerWriter::oid(std::span<const std::uint16_t> oid)
{
    if (oid.size() < 2 || oid.size() > kMaxOidLength)
        return ok_ = false;
    Bytes contents;
    // Splits a number into groups of seven bits, lowest first, then emits them in reverse with the
    // top bit set on all but the last: 300 becomes 82 2C. The do loop gives zero its one byte.
    auto sub = [&](std::uint32_t v) {
        std::uint8_t groups[5];
        std::size_t n = 0;
        do {
            groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 0) {
            --n;
            contents.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
        }
    };
    // The first two sub-identifiers share one number: 1.3 becomes 1 * 40 + 3 = 43. The sum is
    // taken in 32 bits because it can exceed 16.
    sub(std::uint32_t{oid[0]} * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i)
        sub(oid[i]);
    if (contents.size() > kMaxOidContents)
        return ok_ = false;
    return octets(kObjectId, contents);
}

// Carries a failure of the inner writer outward, which lets BuildSnmpMessage leave the calls in
// between unchecked.
bool BerWriter::wrap(std::uint8_t type, const BerWriter& inner)
{
    if (!inner.ok())
        return ok_ = false;
    return header(type, inner.bytes().size()) && put(inner.bytes());
}

// On success the contents are known to lie within the data, so callers can index length bytes from
// pos_ without another test. On failure the position may already be past the type.
bool BerReader::header(std::uint8_t& type, std::size_t& length)
{
    if (data_.size() - pos_ < 2)
        return false;
    type = data_[pos_++];
    if ((type & 0x1F) == 0x1F)  // high-tag-number form
        return false;
    const std::uint8_t first = data_[pos_++];
    if (first < 0x80) {
        length = first;
    } else {
        // The low seven bits count the length bytes that follow. A count of zero, the indefinite
        // form, is refused.
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || data_.size() - pos_ < count)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | data_[pos_++];
    }
    return length <= data_.size() - pos_;
}

bool BerReader::expect(std::uint8_t expected, std::size_t& length)
{
    std::uint8_t type = 0;
    return header(type, length) && type == expected;
}

bool BerReader::integer(std::uint8_t& type, std::int32_t& value)
{
    std::size_t length = 0;
    if (!header(type, length) || !isIntegerType(type) || length == 0)
        return false;
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += length;
    // An agent sends unsigned values from 2^31 up with a leading zero byte.
    if (length == 5 && type != kInteger && p[0] == 0) {
        // Drops the zero, so that 00 FF FF FF FF fits in four bytes. The result is then -1 as an
        // int32_t, with the bits of the unsigned value kept.
        ++p;
        --length;
    }
    if (length > 4)
        return false;
    // Starts from the sign, so that short contents are extended: the single byte 80 gives
    // FFFFFF80, which is -128.
    std::uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (std::size_t i = 0; i < length; ++i)
        v = (v << 8) | p[i];
    value = static_cast<std::int32_t>(v);
    return true;
}

// Accepts whatever type it finds and hands it back; a caller that needs a certain type must
// compare it afterwards.
bool BerReader::octets(std::uint8_t& type, Bytes& out, std::size_t capacity)
{
    std::size_t length = 0;
    if (!header(type, length) || length > capacity)
        return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
               data_.begin() + static_cast<std::ptrdiff_t>(pos_ + length));
    pos_ += length;
    return true;
}

bool BerReader::oid(Oid& out)
{
    std::size_t length = 0;
    if (!expect(kObjectId, length) || length == 0 || length > kMaxOidContents)
        return false;
    const std::span<const std::uint8_t> contents = data_.subspan(pos_, length);
    pos_ += length;
    out.clear();
    std::uint32_t v = 0;
    bool open = false;
    for (const std::uint8_t byte : contents) {
        v = (v << 7) | (byte & 0x7F);
        open = (byte & 0x80) != 0;
        // Testing after each byte keeps v within 16 bits before the next shift by seven, so the
        // 32-bit value cannot overflow however many bytes continue the number.
        if (v > 0xFFFF)
            return false;
        if (open)
            continue;
        // The first number holds two sub-identifiers: 43 is split into 1 and 3.
        if (out.empty()) {
            out.push_back(static_cast<std::uint16_t>((v - v % 40) / 40));
            out.push_back(static_cast<std::uint16_t>(v % 40));
        } else {
            out.push_back(static_cast<std::uint16_t>(v));
        }
        if (out.size() > kMaxOidLength)
            return false;
        v = 0;
    }
    // Contents that end on a byte with the continuation bit set stop in the middle of a number and
    // are refused.
    return !open;
}

bool BerReader::null()
{
    std::size_t length = 0;
    return expect(kNull, length) && length == 0;
}

// The inner reader has its own position and cannot run past its item. It views the same bytes
// without owning them, so they must outlive it.
std::optional<BerReader> BerReader::take(std::size_t length)
{
    if (length > data_.size() - pos_)
        return std::nullopt;
    BerReader inner(data_.subspan(pos_, length));
    pos_ += length;
    return inner;
}

namespace {

// Relies on the layout of Variable::value for each type; an integer value that is not exactly four
// bytes is refused, as is a type outside the ones handled here.
bool writeValue(BerWriter& w, const Variable& var)
{
    if (isIntegerType(var.type))
        return var.value.size() == 4 && w.integer(var.type, loadInt(var.value));
    if (isOctetType(var.type))
        return w.octets(var.type, var.value);
    if (var.type == kNull)
        return w.null();
    if (var.type == kObjectId) {
        Oid oid(var.value.size() / 2);
        std::memcpy(oid.data(), var.value.data(), oid.size() * 2);
        return w.oid(oid);
    }
    return false;
}

}  // namespace

std::optional<Bytes> BuildSnmpMessage(std::string_view community, const Pdu& pdu)
{
    if (community.size() > kMaxCommunity)
        return std::nullopt;
    BerWriter bindings(kMaxMessage);
    for (const Variable& var : pdu.variables) {
        BerWriter binding(kMaxMessage);
        if (!binding.oid(var.name) || !writeValue(binding, var) || !bindings.wrap(kSequence, binding))
            return std::nullopt;
    }
    BerWriter body(kMaxMessage);
    // These results go unchecked because a failure sticks to its writer and reaches whole through
    // the wraps.
    body.integer(kInteger, pdu.requestId);
    body.integer(kInteger, pdu.errorStatus);
    body.integer(kInteger, pdu.errorIndex);
    body.wrap(kSequence, bindings);
    BerWriter message(kMaxMessage);
    message.integer(kInteger, 0);
    message.octets(kOctetString, std::span(reinterpret_cast<const std::uint8_t*>(community.data()), community.size()));
    message.wrap(pdu.command, body);
    BerWriter whole(kMaxMessage);
    if (!whole.wrap(kSequence, message))
        return std::nullopt;
    return whole.bytes();
}

namespace {

bool readValue(BerReader& r, Variable& var, const DiagnosticSink& diagnostic, bool& keep)
{
    // Looks at the type on a copy, so that r still stands before the header, which the typed
    // readers below read for themselves.
    BerReader peek = r;
    std::uint8_t type = 0;
    std::size_t length = 0;
    if (!peek.header(type, length))
        return false;
    keep = true;
    var.type = type;
    if (isIntegerType(type)) {
        std::int32_t v = 0;
        if (!r.integer(type, v))
            return false;
        var.value = storeInt(v);
        return true;
    }
    if (isOctetType(type))
        return r.octets(type, var.value, kMaxMessage);
    if (type == kNull)
        return r.null();
    if (type == kObjectId) {
        Oid oid;
        if (!r.oid(oid))
            return false;
        var.value.resize(oid.size() * 2);
        std::memcpy(var.value.data(), oid.data(), var.value.size());
        return true;
    }
    if (diagnostic) {
        char text[40];
        std::snprintf(text, sizeof text, "bad type returned (%x)", type);
        diagnostic(text);
    }
    // An unknown type does not fail the message: its contents are stepped over and keep tells the
    // caller to drop the variable.
    keep = false;
    return r.header(type, length) && r.take(length).has_value();
}

}  // namespace

// Copies what it needs into the Pdu, which therefore does not depend on data afterwards. Bytes
// behind the outer sequence are ignored, and an empty variable list is valid.
std::optional<Pdu> ParseSnmpMessage(std::span<const std::uint8_t> data, const DiagnosticSink& diagnostic)
{
    BerReader outer(data);
    std::size_t length = 0;
    if (!outer.expect(kSequence, length))
        return std::nullopt;
    std::optional<BerReader> message = outer.take(length);
    std::uint8_t type = 0;
    std::int32_t version = 0;
    // integer() also accepts the counter types, hence the separate test for a plain INTEGER.
    if (!message || !message->integer(type, version) || type != kInteger)
        return std::nullopt;
    if (version != 0 && diagnostic) {
        diagnostic("Wrong version: " + std::to_string(version));
        diagnostic("Continuing anyway");
    }
    Bytes community;
    if (!message->octets(type, community, kMaxCommunity) || type != kOctetString)
        return std::nullopt;

    Pdu pdu;
    if (!message->header(pdu.command, length) || (!isRequest(pdu.command) && pdu.command != kTrap))
        return std::nullopt;
    std::optional<BerReader> body = message->take(length);
    if (!body)
        return std::nullopt;
    if (pdu.command == kTrap) {
        Bytes agent;
        std::int32_t stamp = 0;
        // The capacity of 4 only bounds the address from above; the size test refuses a shorter
        // one before the four-byte copy.
        if (!body->oid(pdu.enterprise) || !body->octets(type, agent, 4) || type != kIpAddress || agent.size() != 4 ||
            !body->integer(type, pdu.genericTrap) || !body->integer(type, pdu.specificTrap) ||
            !body->integer(type, stamp))
            return std::nullopt;
        std::memcpy(pdu.agentAddress, agent.data(), 4);
        // Undoes the signed reading: time stamps from 2^31 up arrive here as negative numbers.
        pdu.timeStamp = static_cast<std::uint32_t>(stamp);
    } else if (!body->integer(type, pdu.requestId) || !body->integer(type, pdu.errorStatus) ||
               !body->integer(type, pdu.errorIndex)) {
        return std::nullopt;
    }
    if (!body->expect(kSequence, length))
        return std::nullopt;
    std::optional<BerReader> list = body->take(length);
    while (list && !list->atEnd()) {
        if (!list->expect(kSequence, length))
            return std::nullopt;
        std::optional<BerReader> binding = list->take(length);
        Variable var;
        bool keep = false;
        if (!binding || !binding->oid(var.name) || !readValue(*binding, var, diagnostic, keep))
            return std::nullopt;
        if (keep)
            pdu.variables.push_back(std::move(var));
    }
    return pdu;
}

}  // namespace kv::snmp
