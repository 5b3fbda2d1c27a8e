// BSTR: UTF-16 text with a 4-byte byte-length prefix just before the characters and a
// terminating NUL after them. The text may hold NULs; its length comes from the prefix.
// A null BSTR is an empty string to every function here.
#pragma once

#include "platform/com/ComTypes.h"

#include <string>
#include <string_view>

using BSTR = OLECHAR*;

// Null from null text; otherwise a copy up to the first NUL.
BSTR SysAllocString(const OLECHAR* psz);
// `ui` characters copied from `strIn` (zeroed when null).
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// `len` bytes copied from `psz` (zeroed when null), followed by a NUL character.
BSTR SysAllocStringByteLen(const char* psz, UINT len);
void SysFreeString(BSTR bstrString);
// Replace *pbstr by a new copy; FALSE (and *pbstr untouched) when out of memory.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
UINT SysStringLen(BSTR pbstr);      // characters
UINT SysStringByteLen(BSTR bstr);  // bytes

namespace kv::com {

// Owns one BSTR (which may be null: the empty string).
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OLECHAR* text) : m_str(SysAllocString(text)) {}
    explicit Bstr(std::u16string_view text);
    // UTF-8 text.
    static Bstr fromUtf8(std::string_view text);

    Bstr(const Bstr& other) : m_str(other.copy()) {}
    Bstr(Bstr&& other) noexcept : m_str(other.detach()) {}
    Bstr& operator=(const Bstr& other);
    Bstr& operator=(Bstr&& other) noexcept;
    ~Bstr() { SysFreeString(m_str); }

    BSTR get() const { return m_str; }
    UINT length() const { return SysStringLen(m_str); }
    bool empty() const { return length() == 0; }
    std::u16string_view view() const { return {m_str ? m_str : u"", length()}; }
    std::string utf8() const;

    // A new BSTR with the same text, owned by the caller.
    BSTR copy() const;
    // Gives up ownership.
    BSTR detach();
    // Takes ownership of `str`, freeing the current string.
    void attach(BSTR str);
    // Frees the current string and returns where an out-parameter writes a new one.
    BSTR* out();
    void reset() { attach(nullptr); }

    friend bool operator==(const Bstr& a, const Bstr& b) { return a.view() == b.view(); }
    friend bool operator==(const Bstr& a, std::u16string_view b) { return a.view() == b; }

private:
    BSTR m_str = nullptr;
};

}  // namespace kv::com
