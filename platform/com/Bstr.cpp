/*
 * Allocates length-prefixed UTF-16 strings and wraps them in an owning class. The Sys allocation
 * functions all end in allocateBytes, which returns a pointer just past the prefix; freeing and
 * measuring step back over it. Bstr changes owners through attach and detach.
 */
#include "platform/com/Bstr.h"

#include "platform/text/Utf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The prefix holds the byte length as a 32-bit count; keep every size well inside it.
constexpr std::size_t kMaxBytes = 0x7FFFFFF0u;
using Prefix = std::uint32_t;

BSTR allocateBytes(const void* bytes, std::size_t len)
{
    // Checked first, so that neither the size sum below nor the cast to the 32-bit prefix can
    // overflow.
    if (len > kMaxBytes)
        return nullptr;
    // Prefix, text, then a NUL character even when `len` is odd.
    auto* block = static_cast<char*>(std::malloc(sizeof(Prefix) + len + sizeof(OLECHAR) + 1));
    if (!block)
        return nullptr;
    const Prefix prefix = static_cast<Prefix>(len);
    std::memcpy(block, &prefix, sizeof prefix);
    char* text = block + sizeof(Prefix);
    if (bytes)
        std::memcpy(text, bytes, len);
    else
        std::memset(text, 0, len);
    // Three bytes rather than two: after 3 bytes of text, bytes 3 to 5 are cleared, so the aligned
    // character at bytes 4 and 5 is NUL.
    std::memset(text + len, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(text);
}

std::size_t textLength(const OLECHAR* psz)
{
    return std::char_traits<char16_t>::length(psz);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    // The clamp keeps a huge length from wrapping in the cast to UINT. A clamped length still
    // doubles to more than kMaxBytes, so the result is null, not a truncated copy.
    return psz ? SysAllocStringLen(psz, static_cast<UINT>(std::min<std::size_t>(textLength(psz), kMaxBytes)))
               : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    return allocateBytes(strIn, std::size_t{ui} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    return allocateBytes(psz, len);
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(reinterpret_cast<char*>(bstrString) - sizeof(Prefix));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);  // before freeing: psz may point into *pbstr
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!psz) {
        if (!pbstr)
            return FALSE;
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(std::min<std::size_t>(textLength(psz), kMaxBytes)));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    Prefix prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - sizeof prefix, sizeof prefix);
    return prefix;
}

UINT SysStringLen(BSTR pbstr)
{
    // An odd trailing byte is dropped: 5 bytes count as 2 characters.
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

namespace kv::com {

Bstr::Bstr(std::u16string_view text)
    : m_str(text.size() <= kMaxBytes / sizeof(OLECHAR)
                ? SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))
                : nullptr)
{
}

Bstr Bstr::fromUtf8(std::string_view text)
{
    return Bstr(std::u16string_view(kv::text::utf8ToUtf16(text)));
}

Bstr& Bstr::operator=(const Bstr& other)
{
    if (this != &other)
        attach(other.copy());
    return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept
{
    if (this != &other)
        attach(other.detach());
    return *this;
}

std::string Bstr::utf8() const
{
    return kv::text::utf16ToUtf8(view());
}

BSTR Bstr::copy() const
{
    // Copying by byte length keeps embedded NULs and an odd last byte.
    return m_str ? SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), SysStringByteLen(m_str)) : nullptr;
}

BSTR Bstr::detach()
{
    return std::exchange(m_str, nullptr);
}

void Bstr::attach(BSTR str)
{
    // Attaching the string already held does nothing; freeing it would leave m_str dangling.
    if (str != m_str)
        SysFreeString(std::exchange(m_str, str));
}

BSTR* Bstr::out()
{
    // Frees first, because the callee overwrites the pointer and the old string would leak.
    reset();
    return &m_str;
}

}  // namespace kv::com
