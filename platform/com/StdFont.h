// The standard font object: a font description (name, size in points as currency, weight,
// character set, italic, underline, strikethrough) seen through IFont and, for scripts and
// containers, through IFontDisp. It tells its IPropertyNotifySink sinks of every change and
// saves itself in the standard font stream layout:
//
//   BYTE version (1), SHORT charset, BYTE flags (italic 0x02, underline 0x04,
//   strikethrough 0x08), SHORT weight, ULONG size (points x 10000), BYTE name length,
//   the name (ANSI, at most 255 bytes), all little-endian.
//
// Rendering members of the Windows interface (font handles, device contexts, ratios) have
// no counterpart here; users build their toolkit font from the description.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Persist.h"

#include <string>

inline constexpr CLSID CLSID_StdFont = kv::com::guid("0BE35203-8F91-11CE-9DE3-00AA004BB851");

inline constexpr DISPID DISPID_FONT_NAME = 0;
inline constexpr DISPID DISPID_FONT_SIZE = 2;
inline constexpr DISPID DISPID_FONT_BOLD = 3;
inline constexpr DISPID DISPID_FONT_ITALIC = 4;
inline constexpr DISPID DISPID_FONT_UNDER = 5;
inline constexpr DISPID DISPID_FONT_STRIKE = 6;
inline constexpr DISPID DISPID_FONT_WEIGHT = 7;
inline constexpr DISPID DISPID_FONT_CHARSET = 8;

inline constexpr SHORT FW_NORMAL = 400;
inline constexpr SHORT FW_BOLD = 700;

struct IFont : IUnknown {
    KV_INTERFACE_IID("BEF6E002-A874-101A-8BBA-00AA00300CAB");
    virtual HRESULT get_Name(BSTR* pName) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Size(CY* pSize) = 0;
    virtual HRESULT put_Size(CY size) = 0;
    virtual HRESULT get_Bold(BOOL* pBold) = 0;
    virtual HRESULT put_Bold(BOOL bold) = 0;
    virtual HRESULT get_Italic(BOOL* pItalic) = 0;
    virtual HRESULT put_Italic(BOOL italic) = 0;
    virtual HRESULT get_Underline(BOOL* pUnderline) = 0;
    virtual HRESULT put_Underline(BOOL underline) = 0;
    virtual HRESULT get_Strikethrough(BOOL* pStrikethrough) = 0;
    virtual HRESULT put_Strikethrough(BOOL strikethrough) = 0;
    virtual HRESULT get_Weight(SHORT* pWeight) = 0;
    virtual HRESULT put_Weight(SHORT weight) = 0;
    virtual HRESULT get_Charset(SHORT* pCharset) = 0;
    virtual HRESULT put_Charset(SHORT charset) = 0;
    virtual HRESULT Clone(IFont** ppFont) = 0;
    virtual HRESULT IsEqual(IFont* pFontOther) = 0;

protected:
    ~IFont() = default;
};
inline constexpr const IID& IID_IFont = IFont::kIid;

// The font's dispatch interface: its properties by DISPID, no vtable members of its own.
struct IFontDisp : IDispatch {
    KV_INTERFACE_IID("BEF6E003-A874-101A-8BBA-00AA00300CAB");

protected:
    ~IFontDisp() = default;
};
inline constexpr const IID& IID_IFontDisp = IFontDisp::kIid;

struct FONTDESC {
    UINT cbSizeofstruct;
    LPOLESTR lpstrName;
    CY cySize;
    SHORT sWeight;
    SHORT sCharset;
    BOOL fItalic;
    BOOL fUnderline;
    BOOL fStrikethrough;
};

// A new font object with the description (cbSizeofstruct must be sizeof(FONTDESC)),
// queried for `riid`.
HRESULT OleCreateFontIndirect(const FONTDESC* lpFontDesc, REFIID riid, void** lplpvObj);

namespace kv::com {

// The description a font object holds.
struct FontValues {
    std::u16string name;
    LONGLONG size = 0;  // points x 10000
    SHORT weight = FW_NORMAL;
    SHORT charset = 0;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    bool operator==(const FontValues&) const = default;
};

class StdFont : public ComObject<StdFont, Entry<IFont>, Entry<IFontDisp>, Entry<IDispatch, IFontDisp>,
                                 Entry<IPersistStream>, Entry<IPersist, IPersistStream>,
                                 Entry<IConnectionPointContainer>>,
                public IFont,
                public DispatchImpl<StdFont, IFontDisp>,
                public IPersistStream,
                public ConnectionPointContainerImpl {
public:
    explicit StdFont(FontValues values = {});

    static const DispatchTable& dispatchTable();

    const FontValues& values() const { return values_; }

    HRESULT get_Name(BSTR* pName) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT get_Size(CY* pSize) override;
    HRESULT put_Size(CY size) override;
    HRESULT get_Bold(BOOL* pBold) override;
    HRESULT put_Bold(BOOL bold) override;
    HRESULT get_Italic(BOOL* pItalic) override;
    HRESULT put_Italic(BOOL italic) override;
    HRESULT get_Underline(BOOL* pUnderline) override;
    HRESULT put_Underline(BOOL underline) override;
    HRESULT get_Strikethrough(BOOL* pStrikethrough) override;
    HRESULT put_Strikethrough(BOOL strikethrough) override;
    HRESULT get_Weight(SHORT* pWeight) override;
    HRESULT put_Weight(SHORT weight) override;
    HRESULT get_Charset(SHORT* pCharset) override;
    HRESULT put_Charset(SHORT charset) override;
    HRESULT Clone(IFont** ppFont) override;
    HRESULT IsEqual(IFont* pFontOther) override;

    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

private:
    // The boolean properties through automation, as VARIANT_BOOL.
    template <HRESULT (StdFont::*Get)(BOOL*)>
    HRESULT getFlag(VARIANT_BOOL* value);
    template <HRESULT (StdFont::*Put)(BOOL)>
    HRESULT putFlag(VARIANT_BOOL value);

    template <class T>
    HRESULT set(DISPID id, T& field, T value);

    FontValues values_;
    bool dirty_ = false;
};

}  // namespace kv::com
