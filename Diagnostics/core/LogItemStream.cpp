/*
 * Turns log items into the stream's bytes and back. encode runs the same Writer code twice, once
 * to count and once to fill, while decode reads one level through a bounds-checked Reader and
 * keeps a child as raw bytes. Nested children are checked by a loop, not by recursion, so a deep
 * chain does not use up the call stack. Writer::item and decodeLevel each spell out the field
 * order and must be changed together. Both directions hand over their result only on success.
 */
#include "Diagnostics/core/LogItemStream.h"

#include "platform/com/TypeSizes.h"

#include <cstring>
#include <optional>

namespace kv::diagnostics {

namespace {

using kv::com::plainValueSize;

// Writes an item in two passes over the same code: Counter sizes it, Filler writes the
// bytes into a buffer of that size, so an item costs one allocation and no growth steps.
class Counter {
public:
    void bytes(const void*, std::size_t size) { size_ += size; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

class Filler {
public:
    // Nothing here checks for room: the buffer fits because Counter has seen the same item with
    // the same defaults, so neither may change between the passes.
    explicit Filler(std::uint8_t* at) : at_(at) {}
    void bytes(const void* data, std::size_t size)
    {
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (size)
            std::memcpy(at_, data, size);
        at_ += size;
    }

private:
    std::uint8_t* at_;
};

template <class Sink>
class Writer {
public:
    explicit Writer(Sink& sink) : sink_(sink) {}

    void bytes(const void* data, std::size_t size) { sink_.bytes(data, size); }
    void u16(std::uint16_t v) { bytes(&v, 2); }  // the host is little-endian, as the stream
    void u32(std::uint32_t v) { bytes(&v, 4); }
    void string(std::u16string_view text)
    {
        // The count covers the terminator: "ab" gives 6, then 4 bytes of text and 2 zero bytes. An
        // empty text gives 2 and a terminator, not the null form 0.
        u32(static_cast<std::uint32_t>((text.size() + 1) * 2));
        bytes(text.data(), text.size() * 2);
        u16(0);
    }
    HRESULT variant(const VARIANT& v)
    {
        if (!LogItemStream::isStreamableType(v.vt))
            return DISP_E_BADVARTYPE;
        u16(v.vt);
        if (const std::size_t width = plainValueSize(v.vt)) {
            // The value members of the VARIANT's union share one address, so the first bytes at
            // llVal are the value for every fixed width.
            bytes(&v.llVal, width);
        } else if (v.vt == VT_BSTR) {
            // A null BSTR is written as count 0, but the reader returns it as an empty, non-null
            // BSTR. SysStringLen keeps embedded zero characters.
            if (v.bstrVal)
                string({v.bstrVal, SysStringLen(v.bstrVal)});
            else
                u32(0);
        } else if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) {
            if (v.punkVal)  // no reader would create it: see the header
                return DISP_E_BADVARTYPE;
            bytes(&GUID_NULL, sizeof(GUID));
        } else {  // VT_EMPTY, written as its text, which is empty
            string({});
        }
        return S_OK;
    }

    HRESULT item(const LogItemData& d, const LogItemStream::Defaults& defaults)
    {
        u32(LogItemStream::kVersion);
        const std::u16string_view userName = d.userName.empty() ? defaults.userName : d.userName;
        for (std::u16string_view s : {std::u16string_view(d.location), std::u16string_view(d.provider),
                                      std::u16string_view(d.messageText), userName, std::u16string_view(d.helpFile)})
            string(s);
        const DATE dateTime = d.dateTime == 0 ? defaults.dateTime : d.dateTime;
        bytes(&dateTime, 8);
        u32(d.severity);
        u32(d.audience);
        u32(static_cast<std::uint32_t>(d.verbosity));
        u32(d.helpContext);
        bytes(&d.errorGuid, sizeof(GUID));
        u32(static_cast<std::uint32_t>(d.resourceId));
        u32(static_cast<std::uint32_t>(d.arguments.size()));
        HRESULT hr;
        for (const auto& a : d.arguments)
            if (FAILED(hr = variant(a)))
                return hr;
        const std::size_t childSize = d.child ? d.child->size() : 0;
        u32(static_cast<std::uint32_t>(childSize));
        if (childSize)
            bytes(d.child->data(), childSize);
        u32(static_cast<std::uint32_t>(d.extended.size()));
        for (const auto& p : d.extended) {
            string(p.name);
            u32(p.type);
            if (FAILED(hr = variant(p.value)))
                return hr;
        }
        return variant(d.userDescription);
    }

private:
    Sink& sink_;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t left() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }

    HRESULT take(void* data, std::size_t size)
    {
        // Comparing with left() instead of adding to pos_ cannot overflow, and it keeps pos_
        // within the bytes. A refused read does not move the position.
        if (size > left())
            return STG_E_READFAULT;
        if (data)
            std::memcpy(data, bytes_.data() + pos_, size);
        pos_ += size;
        return S_OK;
    }
    HRESULT span(std::size_t size, std::span<const std::uint8_t>& out)
    {
        if (size > left())
            return STG_E_READFAULT;
        out = bytes_.subspan(pos_, size);
        pos_ += size;
        return S_OK;
    }
    HRESULT u16(std::uint16_t& v) { return take(&v, 2); }
    HRESULT u32(std::uint32_t& v) { return take(&v, 4); }

    // The UTF-16LE bytes of a string without its terminator (empty for a null string).
    HRESULT stringBytes(std::span<const std::uint8_t>& out)
    {
        std::uint32_t c = 0;
        HRESULT hr = u32(c);
        if (FAILED(hr))
            return hr;
        out = {};
        if (c == 0)
            return S_OK;
        std::span<const std::uint8_t> raw;
        if (FAILED(hr = span(c, raw)))
            return hr;
        // The odd test comes first: with c = 1 it stops before raw[c - 2] would index in front of
        // the data. For c = 6 ending in two zero bytes, the view keeps 4 bytes, two characters.
        if (c % 2 != 0 || raw[c - 1] != 0 || raw[c - 2] != 0)
            return E_FAIL;
        out = raw.first(c - 2);
        return S_OK;
    }

    // `out` may be null to check the string only.
    HRESULT string(std::u16string* out)
    {
        std::span<const std::uint8_t> raw;
        const HRESULT hr = stringBytes(raw);
        if (FAILED(hr))
            return hr;
        if (out) {
            out->resize(raw.size() / 2);
            if (!raw.empty())
                std::memcpy(out->data(), raw.data(), raw.size());
        }
        return S_OK;
    }

    HRESULT variant(VARIANT* out)
    {
        std::uint16_t vt = 0;
        HRESULT hr = u16(vt);
        if (FAILED(hr))
            return hr;
        if (!LogItemStream::isStreamableType(vt))
            return DISP_E_BADVARTYPE;
        // vt is set only after the value has been read, so on an early return v is still empty and
        // has nothing to free.
        kv::com::Variant v;
        if (const std::size_t width = plainValueSize(vt)) {
            if (FAILED(hr = take(&v.llVal, width)))
                return hr;
            v.vt = vt;
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            GUID clsid{};
            if (FAILED(hr = take(&clsid, sizeof clsid)))
                return hr;
            if (clsid != GUID_NULL)
                return DISP_E_BADVARTYPE;
            v.vt = vt;
            v.punkVal = nullptr;
        } else {
            std::span<const std::uint8_t> raw;
            if (FAILED(hr = stringBytes(raw)))
                return hr;
            if (out && vt == VT_BSTR) {
                // Straight from the stream's bytes into the BSTR, which holds them unaligned or not.
                v.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(raw.data()), static_cast<UINT>(raw.size()));
                if (!v.bstrVal)
                    return E_OUTOFMEMORY;
                v.vt = VT_BSTR;
            }
            // VT_EMPTY: its text carries nothing.
        }
        if (out)
            return v.detach(out);
        return S_OK;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Smallest encodings, to bound counts before anything is allocated.
constexpr std::size_t kMinVariantSize = 3;
// 11 bytes: the count of a null name, the declared type, and a VARIANT of 2 type bytes with 1
// value byte.
constexpr std::size_t kMinExtendedSize = 4 + 4 + kMinVariantSize;

// Reads one level of an item; `out` null checks it only. The child's bytes are left to
// the caller in `child`.
HRESULT decodeLevel(Reader& r, LogItemData* out, std::span<const std::uint8_t>& child)
{
    // In a check-only pass the fixed-size fields still need somewhere to go, while strings and
    // VARIANTs are passed as null and cost no allocation.
    LogItemData scratch;
    LogItemData& d = out ? *out : scratch;
    const bool keep = out != nullptr;
    std::uint32_t version = 0, n = 0, length = 0, m = 0, resourceId = 0, verbosity = 0;
    HRESULT hr;
    if (FAILED(hr = r.u32(version)))
        return hr;
    for (std::u16string* s : {&d.location, &d.provider, &d.messageText, &d.userName, &d.helpFile})
        if (FAILED(hr = r.string(keep ? s : nullptr)))
            return hr;
    if (FAILED(hr = r.take(&d.dateTime, 8)) || FAILED(hr = r.u32(d.severity)) || FAILED(hr = r.u32(d.audience)) ||
        FAILED(hr = r.u32(verbosity)) || FAILED(hr = r.u32(d.helpContext)) ||
        FAILED(hr = r.take(&d.errorGuid, sizeof(GUID))) || FAILED(hr = r.u32(resourceId)) || FAILED(hr = r.u32(n)))
        return hr;
    d.verbosity = static_cast<std::int32_t>(verbosity);
    d.resourceId = static_cast<std::int32_t>(resourceId);
    // Dividing avoids the overflow that n times 3 could have. With 30 bytes left up to 10
    // arguments are possible, so n = 11 is refused before resize.
    if (n > r.left() / kMinVariantSize)
        return STG_E_READFAULT;
    d.arguments.clear();
    if (keep)
        d.arguments.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        if (FAILED(hr = r.variant(keep ? &d.arguments[i] : nullptr)))
            return hr;
    if (FAILED(hr = r.u32(length)) || FAILED(hr = r.span(length, child)) || FAILED(hr = r.u32(m)))
        return hr;
    if (m > r.left() / kMinExtendedSize)
        return STG_E_READFAULT;
    d.extended.clear();
    if (keep)
        d.extended.resize(m);
    for (std::uint32_t i = 0; i < m; ++i) {
        ExtendedParameter scratchParameter;
        ExtendedParameter& p = keep ? d.extended[i] : scratchParameter;
        std::uint32_t type = 0;
        if (FAILED(hr = r.string(keep ? &p.name : nullptr)) || FAILED(hr = r.u32(type)))
            return hr;
        // The range test must precede the cast: 0x10008 cut to 16 bits would be 8, which is
        // VT_BSTR.
        if (type > 0xFFFF || !LogItemStream::isStreamableType(static_cast<VARTYPE>(type)))
            return DISP_E_BADVARTYPE;
        p.type = static_cast<VARTYPE>(type);
        if (FAILED(hr = r.variant(keep ? &p.value : nullptr)))
            return hr;
    }
    d.userDescription.clear();
    // For other version numbers the item ends after the extended parameters, and what follows
    // stays unread in the reader.
    if (version == 2) {
        if (FAILED(hr = r.variant(keep ? &d.userDescription : nullptr)))
            return hr;
        if (keep && d.userDescription.vt != VT_EMPTY && d.userDescription.vt != VT_BSTR)
            return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// The depth of the chain below `child` (the bytes of one whole item each), walking it
// level by level so that no level's bytes are copied; -1 when malformed or too deep.
int depthBelow(std::span<const std::uint8_t> child)
{
    int depth = 0;
    while (!child.empty()) {
        // Counting before decoding refuses a level beyond the limit without reading it. Each child
        // lies inside its parent's bytes, so the spans shrink and the loop ends.
        if (++depth > LogItemStream::kMaxChildDepth)
            return -1;
        Reader r(child);
        std::span<const std::uint8_t> next;
        // A child must fill its bytes exactly; left over bytes make the whole chain malformed.
        if (FAILED(decodeLevel(r, nullptr, next)) || r.left() != 0)
            return -1;
        child = next;
    }
    return depth;
}

}  // namespace

bool LogItemStream::isStreamableType(VARTYPE vt)
{
    // Writer and Reader both ask this, so a type refused by one is refused by the other.
    return plainValueSize(vt) != 0 || vt == VT_BSTR || vt == VT_EMPTY || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

HRESULT LogItemStream::encode(const LogItemData& d, std::vector<std::uint8_t>& out, const Defaults& defaults)
{
    Counter counter;
    HRESULT hr = Writer<Counter>(counter).item(d, defaults);
    if (FAILED(hr))
        return hr;
    // Tested between the passes, so an oversized item is refused before its buffer is allocated.
    if (counter.size() > kMaxSize)
        return STG_E_MEDIUMFULL;
    std::vector<std::uint8_t> bytes(counter.size());
    Filler filler(bytes.data());
    if (FAILED(hr = Writer<Filler>(filler).item(d, defaults)))
        return hr;
    out = std::move(bytes);
    return S_OK;
}

HRESULT LogItemStream::encode(const LogItemData& d, std::vector<std::uint8_t>& out)
{
    return encode(d, out, Defaults{});
}

HRESULT LogItemStream::decode(std::span<const std::uint8_t> bytes, LogItemData& item, std::size_t& consumed)
{
    // Bytes beyond kMaxSize are hidden from the reader, so a longer item fails as if the data had
    // ended. Bytes after the item are allowed and left to the caller through consumed.
    Reader r(bytes.first(std::min(bytes.size(), kMaxSize)));
    LogItemData d;
    std::span<const std::uint8_t> child;
    const HRESULT hr = decodeLevel(r, &d, child);
    if (FAILED(hr))
        return hr;
    if (!child.empty()) {
        if (depthBelow(child) < 0)
            return E_FAIL;
        // The view points into the caller's bytes, so the item takes its own copy, and only after
        // the whole chain has passed the check.
        d.child = std::make_shared<const std::vector<std::uint8_t>>(child.begin(), child.end());
    }
    // The mark is not in the stream, so it is carried over before the assignment replaces the
    // item.
    d.ceMark = item.ceMark;
    item = std::move(d);
    consumed = r.position();
    return S_OK;
}

int LogItemStream::chainDepth(std::span<const std::uint8_t> bytes)
{
    // The item is passed as if it were a child, so it counts itself: an item with one child gives
    // 2, and 1 is returned. Empty input gives 0 and so returns -1.
    const int depth = depthBelow(bytes);
    return depth < 0 ? -1 : depth - 1;
}

}  // namespace kv::diagnostics
