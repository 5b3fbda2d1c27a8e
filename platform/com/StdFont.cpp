/*
 * Keeps one font description in memory and offers it through COM getters and setters, automation
 * dispatch and a binary stream. Setters funnel into set, which stores the value, marks the object
 * dirty and notifies the property sinks; Load swaps in a whole description and sends one
 * notification for it. Save and GetSizeMax both build their bytes with serialise, so the layout
 * written there and the one Load decodes have to change together. Bold is not stored: it is read
 * from and written to the weight.
 */
#include "platform/com/StdFont.h"

#include "platform/com/Bstr.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace kv::com {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kItalic = 0x02, kUnderline = 0x04, kStrikethrough = 0x08;
// 1 + 2 + 1 + 2 + 4 + 1 = 11 bytes. Load picks the fields out by fixed offsets, so a change here
// needs the same change there.
constexpr ULONG kHeaderSize = 11;  // version, charset, flags, weight, size, name length
constexpr std::size_t kMaxName = 255;
// Semi-bold and heavier count as bold.
constexpr SHORT kBoldFrom = 600;

// The name as ANSI text that fits the length byte, cut at a character boundary.
std::string storedName(const std::u16string& name)
{
    // The bytes are UTF-8, and Load decodes them as UTF-8 again.
    std::string bytes = kv::text::utf16ToUtf8(name);
    std::size_t size = std::min(bytes.size(), kMaxName);
    // Looks at the first byte to be dropped: a continuation byte (10xxxxxx) there means the cut
    // splits a character. With 254 ASCII letters and a two-byte character, the cut starts at 255,
    // finds that character's second byte and moves back to 254, dropping it whole. A name that
    // fits skips the loop.
    while (size > 0 && size < bytes.size() && (static_cast<unsigned char>(bytes[size]) & 0xC0) == 0x80)
        --size;
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> serialise(const FontValues& v)
{
    const std::string name = storedName(v.name);
    const auto size = static_cast<std::uint32_t>(v.size);
    const std::uint8_t flags =
        (v.italic ? kItalic : 0) | (v.underline ? kUnderline : 0) | (v.strikethrough ? kStrikethrough : 0);
    // Numbers go out low byte first by shifting, whatever the host's byte order. Weight 700
    // (0x02BC) becomes BC 02, and 12 points, held as 120000 (0x0001D4C0), becomes C0 D4 01 00.
    const std::uint8_t header[kHeaderSize] = {
        kVersion,
        static_cast<std::uint8_t>(v.charset),
        static_cast<std::uint8_t>(static_cast<std::uint16_t>(v.charset) >> 8),
        flags,
        static_cast<std::uint8_t>(v.weight),
        static_cast<std::uint8_t>(static_cast<std::uint16_t>(v.weight) >> 8),
        static_cast<std::uint8_t>(size),
        static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16),
        static_cast<std::uint8_t>(size >> 24),
        static_cast<std::uint8_t>(name.size()),
    };
    std::vector<std::uint8_t> bytes(kHeaderSize + name.size());
    std::copy(std::begin(header), std::end(header), bytes.begin());
    std::copy(name.begin(), name.end(), bytes.begin() + kHeaderSize);
    return bytes;
}

// A stream may deliver fewer bytes than asked and still return a success code, so the count is
// compared as well. A stream ending inside the header or the name thus fails with STG_E_READFAULT.
HRESULT readExactly(IStream* stream, void* data, ULONG size)
{
    ULONG got = 0;
    const HRESULT hr = stream->Read(data, size, &got);
    if (FAILED(hr))
        return hr;
    return got == size ? S_OK : STG_E_READFAULT;
}

}  // namespace

// The sink point registered here is the one set and Load look up by the same IID when they notify.
StdFont::StdFont(FontValues values)
    : ConnectionPointContainerImpl({{IID_IPropertyNotifySink, SinkKind::interface}}), values_(std::move(values))
{
}

const DispatchTable& StdFont::dispatchTable()
{
    // Built on the first call and shared by all font objects. A getter and a setter under the same
    // DISPID make one read-write property. The flags name VT_BOOL explicitly because VARIANT_BOOL
    // is a 16-bit integer, like the SHORT of Weight and Charset.
    static const DispatchTable table{
        propGet<&StdFont::get_Name>(DISPID_FONT_NAME, u"Name"),
        propPut<&StdFont::put_Name>(DISPID_FONT_NAME, u"Name"),
        propGet<&StdFont::get_Size>(DISPID_FONT_SIZE, u"Size"),
        propPut<&StdFont::put_Size>(DISPID_FONT_SIZE, u"Size"),
        propGet<&StdFont::getFlag<&StdFont::get_Bold>>(DISPID_FONT_BOLD, u"Bold").types({VT_BOOL}),
        propPut<&StdFont::putFlag<&StdFont::put_Bold>>(DISPID_FONT_BOLD, u"Bold").types({VT_BOOL}),
        propGet<&StdFont::getFlag<&StdFont::get_Italic>>(DISPID_FONT_ITALIC, u"Italic").types({VT_BOOL}),
        propPut<&StdFont::putFlag<&StdFont::put_Italic>>(DISPID_FONT_ITALIC, u"Italic").types({VT_BOOL}),
        propGet<&StdFont::getFlag<&StdFont::get_Underline>>(DISPID_FONT_UNDER, u"Underline").types({VT_BOOL}),
        propPut<&StdFont::putFlag<&StdFont::put_Underline>>(DISPID_FONT_UNDER, u"Underline").types({VT_BOOL}),
        propGet<&StdFont::getFlag<&StdFont::get_Strikethrough>>(DISPID_FONT_STRIKE, u"Strikethrough")
            .types({VT_BOOL}),
        propPut<&StdFont::putFlag<&StdFont::put_Strikethrough>>(DISPID_FONT_STRIKE, u"Strikethrough")
            .types({VT_BOOL}),
        propGet<&StdFont::get_Weight>(DISPID_FONT_WEIGHT, u"Weight"),
        propPut<&StdFont::put_Weight>(DISPID_FONT_WEIGHT, u"Weight"),
        propGet<&StdFont::get_Charset>(DISPID_FONT_CHARSET, u"Charset"),
        propPut<&StdFont::put_Charset>(DISPID_FONT_CHARSET, u"Charset"),
    };
    return table;
}

template <HRESULT (StdFont::*Get)(BOOL*)>
HRESULT StdFont::getFlag(VARIANT_BOOL* value)
{
    if (value == nullptr)
        return E_POINTER;
    // Starts at 0, so a getter that fails without writing yields VARIANT_FALSE. BOOL's 1 can't be
    // passed on as it is, because automation's true is -1.
    BOOL flag = 0;
    const HRESULT hr = (this->*Get)(&flag);
    *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}

template <HRESULT (StdFont::*Put)(BOOL)>
HRESULT StdFont::putFlag(VARIANT_BOOL value)
{
    return (this->*Put)(value != 0);
}

// T is deduced from both field and value, so the two must have exactly the same type. Storing
// comes before notifying: a sink that reads the property back during the call gets the new value.
// Assigning the value already held still marks the font dirty and notifies.
template <class T>
HRESULT StdFont::set(DISPID id, T& field, T value)
{
    field = std::move(value);
    dirty_ = true;
    connectionPoint(IID_IPropertyNotifySink)->firePropertyChanged(id);
    return S_OK;
}

// The length is passed explicitly, so the name needs no terminator. The caller owns the string and
// frees it with SysFreeString.
HRESULT StdFont::get_Name(BSTR* pName)
{
    if (pName == nullptr)
        return E_POINTER;
    *pName = SysAllocStringLen(values_.name.data(), static_cast<UINT>(values_.name.size()));
    return *pName != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT StdFont::put_Name(BSTR name)
{
    if (name == nullptr)
        return E_INVALIDARG;
    return set(DISPID_FONT_NAME, values_.name, std::u16string(name, SysStringLen(name)));
}

HRESULT StdFont::get_Size(CY* pSize)
{
    if (pSize == nullptr)
        return E_POINTER;
    pSize->int64 = values_.size;
    return S_OK;
}

HRESULT StdFont::put_Size(CY size)
{
    // The stream keeps 32 bits of it.
    if (size.int64 < 0 || size.int64 > 0xFFFFFFFFLL)
        return E_INVALIDARG;
    return set(DISPID_FONT_SIZE, values_.size, size.int64);
}

// Derived from the weight on each call: 550 is not bold, 600 is.
HRESULT StdFont::get_Bold(BOOL* pBold)
{
    if (pBold == nullptr)
        return E_POINTER;
    *pBold = values_.weight >= kBoldFrom;
    return S_OK;
}

// Overwrites the weight, so a finer value is lost: setting bold on a font of weight 900 leaves
// 700. The FW_ constants are SHORT, which keeps the conditional a SHORT as set requires.
HRESULT StdFont::put_Bold(BOOL bold)
{
    return set(DISPID_FONT_BOLD, values_.weight, bold ? FW_BOLD : FW_NORMAL);
}

HRESULT StdFont::get_Italic(BOOL* pItalic)
{
    if (pItalic == nullptr)
        return E_POINTER;
    *pItalic = values_.italic;
    return S_OK;
}

HRESULT StdFont::put_Italic(BOOL italic) { return set(DISPID_FONT_ITALIC, values_.italic, italic != 0); }

HRESULT StdFont::get_Underline(BOOL* pUnderline)
{
    if (pUnderline == nullptr)
        return E_POINTER;
    *pUnderline = values_.underline;
    return S_OK;
}

HRESULT StdFont::put_Underline(BOOL underline) { return set(DISPID_FONT_UNDER, values_.underline, underline != 0); }

HRESULT StdFont::get_Strikethrough(BOOL* pStrikethrough)
{
    if (pStrikethrough == nullptr)
        return E_POINTER;
    *pStrikethrough = values_.strikethrough;
    return S_OK;
}

HRESULT StdFont::put_Strikethrough(BOOL strikethrough)
{
    return set(DISPID_FONT_STRIKE, values_.strikethrough, strikethrough != 0);
}

HRESULT StdFont::get_Weight(SHORT* pWeight)
{
    if (pWeight == nullptr)
        return E_POINTER;
    *pWeight = values_.weight;
    return S_OK;
}

HRESULT StdFont::put_Weight(SHORT weight) { return set(DISPID_FONT_WEIGHT, values_.weight, weight); }

HRESULT StdFont::get_Charset(SHORT* pCharset)
{
    if (pCharset == nullptr)
        return E_POINTER;
    *pCharset = values_.charset;
    return S_OK;
}

HRESULT StdFont::put_Charset(SHORT charset) { return set(DISPID_FONT_CHARSET, values_.charset, charset); }

HRESULT StdFont::Clone(IFont** ppFont)
{
    if (ppFont == nullptr)
        return E_POINTER;
    *ppFont = nullptr;
    // The clone takes the values alone: it starts clean and without this font's sinks. The
    // reference handed out comes from queryInterface; copy drops its own on return.
    ComPtr<StdFont> copy;
    const HRESULT hr = tryMake(copy, values_);
    return FAILED(hr) ? hr : copy.queryInterface(IID_IFont, reinterpret_cast<void**>(ppFont));
}

// Asks the other font through its interface, so it may be a different implementation. Bold is left
// out because the weight decides it. A getter that fails makes the fonts unequal, not the call an
// error.
HRESULT StdFont::IsEqual(IFont* pFontOther)
{
    if (pFontOther == nullptr)
        return E_POINTER;
    FontValues other;
    Bstr name;
    CY size{};
    BOOL italic = 0, underline = 0, strikethrough = 0;
    const HRESULT results[] = {
        pFontOther->get_Name(name.out()),         pFontOther->get_Size(&size),
        pFontOther->get_Weight(&other.weight),    pFontOther->get_Charset(&other.charset),
        pFontOther->get_Italic(&italic),          pFontOther->get_Underline(&underline),
        pFontOther->get_Strikethrough(&strikethrough),
    };
    if (std::any_of(std::begin(results), std::end(results), [](HRESULT hr) { return FAILED(hr); }))
        return S_FALSE;
    other.name = std::u16string(name.view());
    other.size = size.int64;
    // Another implementation may use a nonzero value other than 1 for true, so flags are reduced
    // to bool before comparing.
    other.italic = italic != 0;
    other.underline = underline != 0;
    other.strikethrough = strikethrough != 0;
    return other == values_ ? S_OK : S_FALSE;
}

HRESULT StdFont::GetClassID(CLSID* pClassID)
{
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = CLSID_StdFont;
    return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK instead of using SUCCEEDED.
HRESULT StdFont::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT StdFont::Load(IStream* pStm)
{
    if (pStm == nullptr)
        return E_POINTER;
    std::uint8_t h[kHeaderSize];
    if (const HRESULT hr = readExactly(pStm, h, kHeaderSize); FAILED(hr))
        return hr;
    if (h[0] != kVersion)
        return E_FAIL;
    std::string name(h[10], '\0');  // the length byte bounds the read
    if (const HRESULT hr = readExactly(pStm, name.data(), static_cast<ULONG>(name.size())); FAILED(hr))
        return hr;
    // Decoded into a local first; the returns above leave the current description and dirty flag
    // untouched.
    FontValues v;
    v.charset = static_cast<SHORT>(h[1] | h[2] << 8);
    v.italic = h[3] & kItalic;
    v.underline = h[3] & kUnderline;
    v.strikethrough = h[3] & kStrikethrough;
    v.weight = static_cast<SHORT>(h[4] | h[5] << 8);
    // Widened before shifting, because a byte of 0x80 or more moved up 24 bits would reach the
    // sign bit of an int.
    v.size = static_cast<std::uint32_t>(h[6]) | static_cast<std::uint32_t>(h[7]) << 8 |
             static_cast<std::uint32_t>(h[8]) << 16 | static_cast<std::uint32_t>(h[9]) << 24;
    v.name = kv::text::utf8ToUtf16(name);
    values_ = std::move(v);
    dirty_ = false;
    // DISPID_UNKNOWN tells sinks that several properties may have changed, in place of one call
    // for each.
    connectionPoint(IID_IPropertyNotifySink)->firePropertyChanged(DISPID_UNKNOWN);
    return S_OK;
}

HRESULT StdFont::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == nullptr)
        return E_POINTER;
    const std::vector<std::uint8_t> bytes = serialise(values_);
    ULONG written = 0;
    HRESULT hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // A short write counts as failure even if the stream reported success, and the font then stays
    // dirty.
    if (SUCCEEDED(hr) && written != bytes.size())
        hr = STG_E_WRITEFAULT;
    if (SUCCEEDED(hr) && fClearDirty)
        dirty_ = false;
    return hr;
}

HRESULT StdFont::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == nullptr)
        return E_POINTER;
    // The exact size for the current values, not just a bound: a font named Arial needs 11 + 5 =
    // 16 bytes. A longer name set afterwards can make it too small.
    pcbSize->QuadPart = serialise(values_).size();
    return S_OK;
}

}  // namespace kv::com

HRESULT OleCreateFontIndirect(const FONTDESC* lpFontDesc, REFIID riid, void** lplpvObj)
{
    if (lplpvObj == nullptr)
        return E_POINTER;
    *lplpvObj = nullptr;
    // The size field must match before the other members are read. A null name further down is
    // accepted and gives an empty one.
    if (lpFontDesc == nullptr || lpFontDesc->cbSizeofstruct != sizeof(FONTDESC))
        return E_INVALIDARG;
    kv::com::FontValues v;
    if (lpFontDesc->lpstrName != nullptr)
        v.name = lpFontDesc->lpstrName;
    v.size = lpFontDesc->cySize.int64;
    v.weight = lpFontDesc->sWeight;
    v.charset = lpFontDesc->sCharset;
    v.italic = lpFontDesc->fItalic != 0;
    v.underline = lpFontDesc->fUnderline != 0;
    v.strikethrough = lpFontDesc->fStrikethrough != 0;
    kv::com::ComPtr<kv::com::StdFont> font;
    const HRESULT hr = kv::com::tryMake(font, std::move(v));
    // If the object lacks riid, the font is destroyed on return and the output stays null.
    return FAILED(hr) ? hr : font.queryInterface(riid, lplpvObj);
}
