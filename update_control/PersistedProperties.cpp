/*
 * Writes the control's persisted values to a stream and reads them back, field by field in one
 * fixed order that bytes and Load must keep in step. The two stream helpers carry a sticky
 * HRESULT, so a run of puts or gets needs only one check at the end. Save builds the whole image
 * in memory and then writes it in one call, while Load fills a local copy and assigns it to the
 * members after the last field has succeeded.
 */
#include "update_control/PersistedProperties.h"

#include "platform/com/Persist.h"

namespace kv::control {

namespace {

// The version word that leads the saved properties; a newer one is refused.
constexpr DWORD kPropertiesVersion = 0x0300;

// Little-endian values into a stream; the first failure sticks.
class StreamWriter {
public:
    // The stream is borrowed without a reference, so the caller must keep it alive as long as the
    // writer.
    explicit StreamWriter(IStream* stream) : stream_(stream) {}
    template <class T>
    void put(T value)
    {
        std::uint8_t bytes[sizeof(T)];
        // Shifting fixes the byte order whatever the machine's own is: the DWORD 0x0300 becomes 00
        // 03 00 00. A negative value is sign-extended first, so a LONG of -1 gives four FF bytes.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        write(bytes, sizeof(T));
    }
    void write(const void* data, ULONG size)
    {
        ULONG written = 0;
        // After a failure the stream is no longer touched. A write that succeeds but takes fewer
        // bytes than asked counts as a failure too.
        if (SUCCEEDED(hr) && SUCCEEDED(hr = stream_->Write(data, size, &written)) && written != size)
            hr = STG_E_WRITEFAULT;
    }
    HRESULT hr = S_OK;

private:
    IStream* stream_;
};

// Little-endian values from a stream; a short stream is STG_E_READFAULT.
class StreamReader {
public:
    explicit StreamReader(IStream* stream) : stream_(stream) {}
    template <class T>
    T get()
    {
        // Zeroed because a get after a failure reads nothing and then returns 0. The result means
        // something only while hr is a success.
        std::uint8_t bytes[sizeof(T)] = {};
        read(bytes, sizeof(T));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= std::uint64_t{bytes[i]} << (8 * i);
        return static_cast<T>(value);
    }
    void read(void* data, ULONG size)
    {
        ULONG got = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = stream_->Read(data, size, &got)) && got != size)
            hr = STG_E_READFAULT;
    }
    // A VARIANT of the type `vt`, as the control saved it; any other type is refused.
    template <class T>
    void property(VARTYPE vt, T& field)
    {
        // The get runs before hr is tested, so a failed read keeps its own code and only a type
        // word that was really read gives E_FAIL. Either failure makes the next get read nothing
        // and leaves the field as it was.
        if (get<VARTYPE>() != vt && SUCCEEDED(hr))
            hr = E_FAIL;
        const T value = get<T>();
        if (SUCCEEDED(hr))
            field = value;
    }
    HRESULT hr = S_OK;

private:
    IStream* stream_;
};

}  // namespace

void PersistedProperties::setExtent(ControlExtent extent)
{
    if (extent == values_.extent)
        return;
    values_.extent = extent;
    dirty_ = true;
}

std::vector<std::uint8_t> PersistedProperties::bytes() const
{
    kv::com::ComPtr<IStream> stream;
    kv::com::createMemoryStream({}, stream.put());
    StreamWriter w(stream.get());
    const Values& p = values_;
    w.put(kPropertiesVersion);
    w.put(p.extent.cx);
    w.put(p.extent.cy);
    // The explicit VARTYPE fixes the type word at two bytes whatever type the constant has. The
    // value follows in its own size, so Appearance takes 2 + 2 bytes and BackColor 2 + 4.
    w.put<VARTYPE>(VT_I2), w.put(p.appearance);
    w.put<VARTYPE>(VT_UI4), w.put(p.backColor);
    w.put<VARTYPE>(VT_I4), w.put(p.backStyle);
    w.put<VARTYPE>(VT_I4), w.put(p.borderStyle);
    w.put<VARTYPE>(VT_UI4), w.put(p.fillColor);
    // The font as a persisted object: its class and its own data; no font, the null class.
    w.put<VARTYPE>(VT_DISPATCH);
    kv::com::ComPtr<IPersistStream> font;
    if (p.font)
        p.font->QueryInterface(IID_IPersistStream, font.putVoid());
    // The font writes itself at the stream's current position, directly after its type word. Its
    // result goes into w.hr, so that the later puts stop if it failed; a font that cannot persist
    // itself counts as a failure.
    if (SUCCEEDED(w.hr))
        w.hr = p.font && !font ? E_NOINTERFACE : OleSaveToStream(font.get(), stream.get());
    w.put<VARTYPE>(VT_UI4), w.put(p.foreColor);
    w.put<VARTYPE>(VT_BOOL), w.put(p.showText);
    std::vector<std::uint8_t> bytes;
    kv::com::memoryStreamBytes(stream.get(), bytes);
    return bytes;
}

HRESULT PersistedProperties::Save(IStream* stream, bool clearDirty)
{
    if (stream == nullptr)
        return E_POINTER;
    const std::vector<std::uint8_t> saved = bytes();
    StreamWriter w(stream);
    w.write(saved.data(), static_cast<ULONG>(saved.size()));
    // The flag survives a failed write, and also a successful one when the caller only wants a
    // copy.
    if (SUCCEEDED(w.hr) && clearDirty)
        dirty_ = false;
    return w.hr;
}

HRESULT PersistedProperties::Load(IStream* stream)
{
    if (stream == nullptr)
        return E_POINTER;
    Values p;
    StreamReader r(stream);
    // Versions up to the current one are read with the same layout. A failed read does not return
    // here; its code stays in r.hr and comes out at the end.
    if (r.get<DWORD>() > kPropertiesVersion && SUCCEEDED(r.hr))
        return E_FAIL;
    p.extent.cx = r.get<std::uint32_t>();
    p.extent.cy = r.get<std::uint32_t>();
    r.property(VT_I2, p.appearance);
    r.property(VT_UI4, p.backColor);
    r.property(VT_I4, p.backStyle);
    r.property(VT_I4, p.borderStyle);
    r.property(VT_UI4, p.fillColor);
    if (r.get<VARTYPE>() != VT_DISPATCH && SUCCEEDED(r.hr))
        return E_FAIL;
    // Only the standard font is created from a stream (or no font, saved as the null class).
    CLSID fontClass{};
    // This call bypasses the reader, so the sticky result has to be tested and set by hand.
    if (SUCCEEDED(r.hr))
        r.hr = ReadClassStm(stream, &fontClass);
    if (SUCCEEDED(r.hr) && fontClass != CLSID_StdFont && fontClass != CLSID{})
        return E_FAIL;
    // A fresh Values already holds the default font. It is dropped here so that a saved null class
    // loads as no font.
    p.font = nullptr;
    if (SUCCEEDED(r.hr) && fontClass == CLSID_StdFont) {
        auto font = kv::com::make<kv::com::StdFont>();
        r.hr = font->Load(stream);
        p.font = kv::com::ComPtr<IFontDisp>(font.get());
    }
    r.property(VT_UI4, p.foreColor);
    r.property(VT_BOOL, p.showText);
    if (FAILED(r.hr))
        return r.hr;
    // The only place where Load changes the object; each earlier return leaves the old values and
    // the dirty flag alone.
    values_ = p;
    dirty_ = false;
    return S_OK;
}

void PersistedProperties::InitNew()
{
    values_ = Values{};
    dirty_ = false;
}

// The size is a CY, which counts ten-thousandths: 80000 is 8 points.
kv::com::FontValues PersistedProperties::defaultFont() { return {u"Arial", 80000, 700, 0, false, false, false}; }

kv::com::ComPtr<IFontDisp> PersistedProperties::newFont(kv::com::FontValues values)
{
    return kv::com::ComPtr<IFontDisp>(kv::com::make<kv::com::StdFont>(std::move(values)).get());
}

kv::com::FontValues PersistedProperties::font() const
{
    kv::com::ComPtr<IFont> f;
    kv::com::FontValues v;
    kv::com::Bstr name;
    CY size{};
    BOOL italic = 0, underline = 0, strikethrough = 0;
    const auto& font = values_.font;
    // One failing getter discards the whole description, so the result never mixes the font's
    // values with the defaults.
    if (!font || FAILED(font->QueryInterface(IID_IFont, f.putVoid())) || FAILED(f->get_Name(name.out())) ||
        FAILED(f->get_Size(&size)) || FAILED(f->get_Weight(&v.weight)) || FAILED(f->get_Charset(&v.charset)) ||
        FAILED(f->get_Italic(&italic)) || FAILED(f->get_Underline(&underline)) ||
        FAILED(f->get_Strikethrough(&strikethrough)))
        return defaultFont();
    v.name = std::u16string(name.view());
    v.size = size.int64;
    v.italic = italic != 0;
    v.underline = underline != 0;
    v.strikethrough = strikethrough != 0;
    return v;
}

}  // namespace kv::control
