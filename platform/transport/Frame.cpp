#include "platform/transport/Frame.h"

#include <string>

namespace kv::transport {

namespace {

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putBytes(std::vector<std::uint8_t>& out, std::string_view bytes)
{
    putU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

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

}  // namespace

std::vector<std::uint8_t> Frame::encode() const
{
    std::vector<std::uint8_t> out;
    encode(kind, id, message, out);
    return out;
}

void Frame::encode(Kind kind, std::uint32_t id, const Message& message, std::vector<std::uint8_t>& out)
{
    std::size_t size = kPrefixSize + 1 + 4 + 4 + 4 + message.body_.size();
    for (const auto& [name, value] : message.properties_)
        size += 8 + name.size() + value.size();
    out.clear();
    out.reserve(size);
    out.resize(kPrefixSize);
    out.push_back(static_cast<std::uint8_t>(kind));
    putU32(out, id);
    putU32(out, static_cast<std::uint32_t>(message.properties_.size()));
    for (const auto& [name, value] : message.properties_) {
        putBytes(out, name);
        putBytes(out, value);
    }
    putBytes(out, std::string_view(reinterpret_cast<const char*>(message.body_.data()), message.body_.size()));
    const auto length = static_cast<std::uint32_t>(out.size() - kPrefixSize);
    for (std::size_t i = 0; i < kPrefixSize; ++i)
        out[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

std::optional<Frame> Frame::decode(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    Frame f;
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    if (!r.u8(kind) || kind < 1 || kind > 3 || !r.u32(f.id) || !r.u32(count) || count > r.left() / kMinPropertySize)
        return std::nullopt;
    f.kind = static_cast<Kind>(kind);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name, value;
        if (!r.counted(name) || !r.counted(value))
            return std::nullopt;
        f.message.properties_.insert_or_assign(std::move(name), std::move(value));
    }
    if (!r.counted(f.message.body_) || r.left() != 0)
        return std::nullopt;
    if ((f.kind == Kind::OneWay) != (f.id == 0))
        return std::nullopt;
    return f;
}

}  // namespace kv::transport
