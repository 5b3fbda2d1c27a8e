/*
 * Turns a message into its wire bytes and back. Encoding measures the frame first, then fills a
 * buffer of exactly that size through an unchecked cursor, so the size sum and the sequence of
 * writes have to change together. Decoding uses a cursor that tests the bytes left before it reads
 * and gives up at the first field that does not fit. Both directions must keep the same field
 * order.
 */
#include "platform/transport/Frame.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kv::transport {

namespace {

// Writes into a buffer already sized for the whole frame.
class Writer {
public:
    explicit Writer(std::uint8_t* at) : at_(at) {}

    void u8(std::uint8_t v) { *at_++ = v; }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void counted(const void* bytes, std::size_t size)
    {
        u32(static_cast<std::uint32_t>(size));
        // An empty vector may give a null data(), which memcpy must not be passed even for zero
        // bytes.
        if (size != 0)
            std::memcpy(at_, bytes, size);
        at_ += size;
    }
    void counted(std::string_view text) { counted(text.data(), text.size()); }

private:
    std::uint8_t* at_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool u8(std::uint8_t& v)
    {
        if (left() < 1)
            return false;
        v = bytes_[pos_++];
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (left() < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{bytes_[pos_++]} << (8 * i);
        return true;
    }
    // A length-prefixed run of bytes; the length is checked before anything is copied.
    template <class Out>
    bool counted(Out& out)
    {
        std::uint32_t n = 0;
        // The length's own four bytes are already consumed when left() is compared, so n is held
        // against what really follows it.
        if (!u32(n) || n > left())
            return false;
        const auto* from = reinterpret_cast<const typename Out::value_type*>(bytes_.data() + pos_);
        out.assign(from, from + n);
        pos_ += n;
        return true;
    }
    std::size_t left() const { return bytes_.size() - pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The smallest property: two empty texts.
constexpr std::size_t kMinPropertySize = 8;
// Room made before a frame's properties are read; a frame may claim many more.
constexpr std::size_t kReservedProperties = 8;

}  // namespace

std::vector<std::uint8_t> Frame::encode() const
{
    std::vector<std::uint8_t> out;
    encode(kind, id, message, out);
    return out;
}

void Frame::encode(Kind kind, std::uint32_t id, const Message& message, std::vector<std::uint8_t>& out)
{
    // Fixed part: 4 prefix, 1 kind, 4 id, 4 property count, 4 body length, 17 in all. A property
    // a=bc adds 8 + 1 + 2 = 11.
    std::size_t size = kPrefixSize + 1 + 4 + 4 + 4 + message.body_.size();
    for (const auto& [name, value] : message.properties_)
        size += 8 + name.size() + value.size();
    // Sized once and written in place: the encoder runs for every message sent.
    out.resize(size);
    Writer w(out.data());
    w.u32(static_cast<std::uint32_t>(size - kPrefixSize));
    w.u8(static_cast<std::uint8_t>(kind));
    w.u32(id);
    w.u32(static_cast<std::uint32_t>(message.properties_.size()));
    for (const auto& [name, value] : message.properties_) {
        w.counted(name);
        w.counted(value);
    }
    w.counted(message.body_.data(), message.body_.size());
}

std::optional<Frame> Frame::decode(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    Frame f;
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    // With 20 bytes left, a count of 3 is refused because 20 / 8 is 2; this bounds the loop before
    // it runs.
    if (!r.u8(kind) || kind < 1 || kind > 3 || !r.u32(f.id) || !r.u32(count) || count > r.left() / kMinPropertySize)
        return std::nullopt;
    f.kind = static_cast<Kind>(kind);
    auto& properties = f.message.properties_;
    properties.reserve(std::min<std::size_t>(count, kReservedProperties));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto& [name, value] = properties.emplace_back();
        if (!r.counted(name) || !r.counted(value))
            return std::nullopt;
    }
    // The properties were appended as sent, while Message's binary searches need them sorted with
    // unique names.
    f.message.orderProperties();
    if (!r.counted(f.message.body_) || r.left() != 0)
        return std::nullopt;
    // Id 0 is how a message says that it wants no reply, so a request or reply carrying it is
    // refused.
    if ((f.kind == Kind::OneWay) != (f.id == 0))
        return std::nullopt;
    return f;
}

}  // namespace kv::transport
