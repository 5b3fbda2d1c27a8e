// The control's saved properties and how a property browser sees them.
#include "update_control/tests/ControlHost.h"

#include "platform/com/Memory.h"
#include "platform/com/Stream.h"

#include <cstring>

namespace kv::control {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// The fixture passes this to make, GetClassID must give it back, and MapsPropertiesToTheirPages
// also uses it as a page value that is visibly not null.
constexpr CLSID kClass = kv::com::guid("3C1F4A52-7D0B-4E8E-9A61-0B3D2C4E5F60");

// The defaults as a stream holds them: version, extent, then each property as a VARIANT.
const Bytes kDefaultBytes = {
    0x00, 0x03, 0x00, 0x00, 0xD8, 0x13, 0x00, 0x00, 0xD8, 0x13, 0x00, 0x00,  // version, _cx, _cy
    0x02, 0x00, 0x01, 0x00,                                                  // Appearance VT_I2 1
    0x13, 0x00, 0xFF, 0xFF, 0xFF, 0x00,                                      // BackColor VT_UI4
    0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                                      // BackStyle VT_I4 1
    0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                                      // BorderStyle VT_I4 1
    0x13, 0x00, 0x00, 0xC0, 0xC0, 0x00,                                      // FillColor VT_UI4
    0x09, 0x00,                                                              // Font VT_DISPATCH
    0x03, 0x52, 0xE3, 0x0B, 0x91, 0x8F, 0xCE, 0x11, 0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51,  // its class
    0x01, 0x00, 0x00, 0x00, 0xBC, 0x02, 0x80, 0x38, 0x01, 0x00,  // version, charset 0, flags, weight 700, 80000
    0x05, 'A', 'r', 'i', 'a', 'l',                               // name
    0x13, 0x00, 0x00, 0x00, 0x00, 0x00,                          // ForeColor VT_UI4 0
    0x0B, 0x00, 0x01, 0x00,                                      // ShowText VT_BOOL 1
};

// Holds one control together with the three interfaces the tests reach it through: persistence,
// property browsing and automation. Tests change properties through put, turn the state into bytes
// with save, and feed bytes to this or a second control with load, so state is mostly compared as
// whole streams against kDefaultBytes. The offsets the tests cut and patch at come from that
// array: Appearance at 12, the font's class at 42, its data at 58, ForeColor at 74, ShowText at
// 80, and 84 bytes in all.
class KelvaneCtrlProperties : public ::testing::Test {
protected:
    KelvaneCtrlProperties()
    {
        control_ = kv::com::make<KelvaneCtrlMT>(kClass);
        control_.queryInterface(IID_IPersistStreamInit, persist_.putVoid());
        control_.queryInterface(IID_IPerPropertyBrowsing, browse_.putVoid());
        control_.queryInterface(IID_IDispatch, disp_.putVoid());
    }

    // Every call writes to a new memory stream, so the result holds exactly one save. By default
    // the save also clears the dirty flag; pass FALSE where a later IsDirty check must still see
    // the earlier change.
    static Bytes save(IPersistStreamInit* p, BOOL clearDirty = TRUE)
    {
        kv::com::ComPtr<IStream> stream;
        kv::com::createMemoryStream({}, stream.put());
        EXPECT_EQ(p->Save(stream.get(), clearDirty), S_OK);
        Bytes bytes;
        kv::com::memoryStreamBytes(stream.get(), bytes);
        return bytes;
    }
    // Returns the result instead of expecting success, because the refusal tests compare the exact
    // error code.
    static HRESULT load(IPersistStreamInit* p, Bytes bytes)
    {
        kv::com::ComPtr<IStream> stream;
        kv::com::createMemoryStream(std::move(bytes), stream.put());
        return p->Load(stream.get());
    }
    // Goes through IDispatch rather than the put_ methods, so the DISPID and the VARIANT type of
    // the value are exercised as well.
    void put(DISPID id, kv::com::Variant value)
    {
        EXPECT_EQ(invoke(disp_.get(), id, DISPATCH_PROPERTYPUT, {value})->hr, S_OK);
    }

    kv::com::ComPtr<KelvaneCtrlMT> control_;
    kv::com::ComPtr<IPersistStreamInit> persist_;
    kv::com::ComPtr<IPerPropertyBrowsing> browse_;
    kv::com::ComPtr<IDispatch> disp_;
};

TEST_F(KelvaneCtrlProperties, SavesTheDefaultsInTheirOrder)
{
    CLSID clsid{};
    kv::com::ComPtr<IPersist> persist;
    ASSERT_EQ(control_.queryInterface(IID_IPersist, persist.putVoid()), S_OK);
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClass);
    EXPECT_EQ(persist_->IsDirty(), S_FALSE);
    // The size is exact, not an upper bound: 84 bytes for the defaults, the same count that Save
    // then writes.
    ULARGE_INTEGER size{};
    EXPECT_EQ(persist_->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, kDefaultBytes.size());
    EXPECT_EQ(save(persist_.get()), kDefaultBytes);
}

TEST_F(KelvaneCtrlProperties, ChangedPropertiesSurviveSaveAndLoad)
{
    put(DISPID_APPEARANCE, kv::com::Variant(std::int16_t{0}));
    put(DISPID_BACKCOLOR, kv::com::Variant(std::uint32_t{0x00123456}));
    put(DISPID_BACKSTYLE, kv::com::Variant(std::int32_t{0}));
    put(DISPID_BORDERSTYLE, kv::com::Variant(std::int32_t{0}));
    // A colour with the high bit set names a system colour. It has to come back as this same value
    // further down, not resolved to an RGB.
    put(DISPID_FILLCOLOR, kv::com::Variant(std::uint32_t{0x80000005}));
    put(DISPID_FORECOLOR, kv::com::Variant(std::uint32_t{0x000000FF}));
    // Filled in by hand so that the argument is a VT_BOOL holding 0. DISPID 1 is ShowText, as the
    // getter confirms after the load.
    kv::com::Variant hide;
    hide.vt = VT_BOOL;
    hide.boolVal = 0;
    put(1, hide);
    EXPECT_EQ(persist_->IsDirty(), S_OK);
    // The length stays the same because the changed properties have fixed sizes and the font, the
    // one part of variable length, was not touched.
    EXPECT_EQ(save(persist_.get(), FALSE).size(), kDefaultBytes.size());
    EXPECT_EQ(persist_->IsDirty(), S_OK) << "saving without clearing keeps it dirty";
    const Bytes saved = save(persist_.get());
    EXPECT_EQ(persist_->IsDirty(), S_FALSE);

    // The second control is the other build and gets no class id, so this also shows that a stream
    // saved by one build loads into the other.
    auto other = kv::com::make<KelvaneCtrlST>();
    kv::com::ComPtr<IPersistStreamInit> otherPersist;
    other.queryInterface(IID_IPersistStreamInit, otherPersist.putVoid());
    ASSERT_EQ(load(otherPersist.get(), saved), S_OK);
    EXPECT_EQ(otherPersist->IsDirty(), S_FALSE);
    // Loading leaves the control clean, and saving it again must reproduce the input byte for
    // byte.
    EXPECT_EQ(save(otherPersist.get()), saved);
    OLE_COLOR color = 0;
    other->get_FillColor(&color);
    EXPECT_EQ(color, 0x80000005u);
    // Starts as 1 so that the expected 0 can only have been written by the getter.
    VARIANT_BOOL show = 1;
    other->get_ShowText(&show);
    EXPECT_EQ(show, 0);
    EXPECT_EQ(other->font(), KelvaneCtrl::defaultFont());

    // InitNew on a control that already holds loaded values must bring back every saved default,
    // not just fill in what is unset.
    EXPECT_EQ(otherPersist->InitNew(), S_OK);
    EXPECT_EQ(save(otherPersist.get()), kDefaultBytes);
}

// A control without a font saves the null class in the font's place and loads as such.
TEST_F(KelvaneCtrlProperties, NoFontRoundTrips)
{
    ASSERT_EQ(control_->putref_Font(nullptr), S_OK);
    // The first 42 bytes run up to and including the font's VT_DISPATCH tag. Sixteen zero bytes
    // then stand for the class, no font data follows, and the last 10 bytes are ForeColor (6) and
    // ShowText (4), which makes 68 bytes.
    Bytes expected(kDefaultBytes.begin(), kDefaultBytes.begin() + 42);
    expected.insert(expected.end(), 16, 0);
    expected.insert(expected.end(), kDefaultBytes.end() - 10, kDefaultBytes.end());
    const Bytes saved = save(persist_.get());
    EXPECT_EQ(saved, expected);
    auto other = kv::com::make<KelvaneCtrlMT>(kClass);
    kv::com::ComPtr<IPersistStreamInit> otherPersist;
    other.queryInterface(IID_IPersistStreamInit, otherPersist.putVoid());
    ASSERT_EQ(load(otherPersist.get(), saved), S_OK);
    // The getter succeeds with a null font, while font() still yields the default description, so
    // code that draws has a font to use even when the property is empty.
    kv::com::ComPtr<IFontDisp> font;
    EXPECT_EQ(other->get_Font(font.put()), S_OK);
    EXPECT_EQ(font.get(), nullptr);
    EXPECT_EQ(other->font(), KelvaneCtrl::defaultFont());
}

TEST_F(KelvaneCtrlProperties, FontDescriptionRoundTrips)
{
    // The font data fills bytes 58 to 73: ten fixed bytes, a length byte and five letters. The
    // replacement is 15 bytes because its name is one letter shorter, so the stream shrinks to 83
    // and ForeColor moves down by one. Its size bytes C0 D4 01 00 are 120000, or 12 points in
    // units of 1/10000, and its flags 0x0A combine italic (2) and strikethrough (8).
    Bytes bytes = kDefaultBytes;
    // charset 2, italic and strikethrough, weight 400, 12 points, "Sans"
    const Bytes font = {0x01, 0x02, 0x00, 0x0A, 0x90, 0x01, 0xC0, 0xD4, 0x01, 0x00, 0x04, 'S', 'a', 'n', 's'};
    bytes.erase(bytes.begin() + 58, bytes.begin() + 74);
    bytes.insert(bytes.begin() + 58, font.begin(), font.end());
    ASSERT_EQ(load(persist_.get(), bytes), S_OK);
    const kv::com::FontValues expected{u"Sans", 120000, 400, 2, true, false, true};
    EXPECT_EQ(control_->font(), expected);
    EXPECT_EQ(save(persist_.get()), bytes);
}

// A stream that is short or not the control's form is refused and changes nothing.
TEST_F(KelvaneCtrlProperties, RefusesBadStreamsWithoutChange)
{
    // Gives a copy of the default stream with a single byte replaced, so each such row differs
    // from a loadable stream in one place.
    const auto changed = [](std::size_t at, std::uint8_t value) {
        Bytes b = kDefaultBytes;
        b[at] = value;
        return b;
    };
    // With the class zeroed the loader takes the font as absent and expects the next VARIANT at
    // offset 58. It finds the leftover font data there, whose first two bytes 01 02-style layout
    // does not spell VT_UI4, hence E_FAIL and not a read fault.
    Bytes noFontClass = kDefaultBytes;
    std::fill(noFontClass.begin() + 42, noFontClass.begin() + 58, 0);
    const struct {
        const char* name;
        Bytes bytes;
        HRESULT hr;
    } rows[] = {
        {"empty", {}, STG_E_READFAULT},
        {"ends inside the font name", Bytes(kDefaultBytes.begin(), kDefaultBytes.begin() + 70), STG_E_READFAULT},
        {"ends before ShowText's value", Bytes(kDefaultBytes.begin(), kDefaultBytes.end() - 2), STG_E_READFAULT},
        {"newer version", changed(1, 0x04), E_FAIL},
        {"Appearance as VT_I4", changed(12, 0x03), E_FAIL},
        {"font without a class", noFontClass, E_FAIL},
        {"font of another class", changed(44, 0x04), E_FAIL},
        {"font data of another version", changed(58, 0x02), E_FAIL},
        {"ShowText as VT_I2", changed(80, 0x02), E_FAIL},
    };
    // A value that no row carries. BackColor sits at offset 16, ahead of nearly every fault in the
    // table, so a load that stored each property as soon as it was read would replace it and fail
    // the comparison. Values may be applied only once the whole stream has been accepted.
    put(DISPID_BACKCOLOR, kv::com::Variant(std::uint32_t{0x00ABCDEF}));
    // Saved without clearing, so the control is still dirty and the loop can check that a refused
    // load leaves the flag alone too.
    const Bytes before = save(persist_.get(), FALSE);
    for (const auto& row : rows) {
        EXPECT_EQ(load(persist_.get(), row.bytes), row.hr) << row.name;
        EXPECT_EQ(save(persist_.get(), FALSE), before) << row.name;
        EXPECT_EQ(persist_->IsDirty(), S_OK) << row.name;
    }
    // Every cut of the stream is refused.
    for (std::size_t n = 0; n < kDefaultBytes.size(); ++n)
        EXPECT_EQ(load(persist_.get(), Bytes(kDefaultBytes.begin(), kDefaultBytes.begin() + n)), STG_E_READFAULT) << n;
}

// Turns the returned BSTR into a string that can be compared, with "<null>" marking a null so that
// it differs from an empty text. The text is copied before it is freed; SysFreeString accepts
// null.
std::u16string displayString(IPerPropertyBrowsing* b, DISPID id, HRESULT& hr)
{
    BSTR text = nullptr;
    hr = b->GetDisplayString(id, &text);
    std::u16string result = text ? text : u"<null>";
    SysFreeString(text);
    return result;
}

TEST_F(KelvaneCtrlProperties, DisplayStrings)
{
    put(DISPID_BORDERSTYLE, kv::com::Variant(std::int32_t{0}));
    // Appearance takes 5 without an error and is then described as "1 - 3D", the text for 1.
    put(DISPID_APPEARANCE, kv::com::Variant(std::int16_t{5}));
    // Only the three properties with named choices give a caption. Colours and ShowText answer
    // S_FALSE and leave the text null, and id 10 answers "0" although MapPropertyToPage refuses
    // that same id.
    const struct {
        DISPID id;
        HRESULT hr;
        const char16_t* text;
    } rows[] = {
        {DISPID_BORDERSTYLE, S_OK, u"0 - None"},   {DISPID_BACKSTYLE, S_OK, u"1 - Opaque"},
        {DISPID_APPEARANCE, S_OK, u"1 - 3D"},      {DISPID_FORECOLOR, S_FALSE, u"<null>"},
        {DISPID_FILLCOLOR, S_FALSE, u"<null>"},    {DISPID_BACKCOLOR, S_FALSE, u"<null>"},
        {1, S_FALSE, u"<null>"},                   {10, S_OK, u"0"},
        {2, S_FALSE, u"<null>"},
    };
    for (const auto& row : rows) {
        HRESULT hr = E_FAIL;
        // The call fills hr, so the code is compared in a statement of its own afterwards; inside
        // one expression the order would not be certain.
        EXPECT_EQ(displayString(browse_.get(), row.id, hr), row.text) << row.id;
        EXPECT_EQ(hr, row.hr) << row.id;
    }
    put(DISPID_BACKSTYLE, kv::com::Variant(std::int32_t{0}));
    put(DISPID_APPEARANCE, kv::com::Variant(std::int16_t{0}));
    HRESULT hr = E_FAIL;
    EXPECT_EQ(displayString(browse_.get(), DISPID_BACKSTYLE, hr), u"0 - Transparent");
    EXPECT_EQ(displayString(browse_.get(), DISPID_APPEARANCE, hr), u"0 - Flat");
    EXPECT_EQ(browse_->GetDisplayString(DISPID_APPEARANCE, nullptr), E_POINTER);
}

TEST_F(KelvaneCtrlProperties, PredefinedStringsAndValues)
{
    const struct {
        DISPID id;
        const char16_t* texts[2];
    } rows[] = {
        {DISPID_APPEARANCE, {u"0 - Flat", u"1 - 3D"}},
        {DISPID_BORDERSTYLE, {u"0 - None", u"1 - Fixed Single"}},
        {DISPID_BACKSTYLE, {u"0 - Transparent", u"1 - Opaque"}},
    };
    for (const auto& row : rows) {
        // The counts start at 99 so that a method which leaves its out parameters untouched is
        // caught.
        CALPOLESTR strings{99, nullptr};
        CADWORD cookies{99, nullptr};
        ASSERT_EQ(browse_->GetPredefinedStrings(row.id, &strings, &cookies), S_OK);
        ASSERT_EQ(strings.cElems, 2u);
        ASSERT_EQ(cookies.cElems, 2u);
        // Each cookie equals its index, and the value it stands for is that number as a VT_I4,
        // even for Appearance, which is saved as a VT_I2.
        for (ULONG i = 0; i < 2; ++i) {
            EXPECT_EQ(std::u16string(strings.pElems[i]), row.texts[i]) << row.id;
            EXPECT_EQ(cookies.pElems[i], i);
            kv::com::Variant value;
            EXPECT_EQ(browse_->GetPredefinedValue(row.id, cookies.pElems[i], &value), S_OK);
            EXPECT_EQ(value.vt, VT_I4);
            EXPECT_EQ(value.lVal, static_cast<LONG>(i));
            // The caller owns what it receives: every string first, then the two arrays that held
            // the pointers and cookies.
            CoTaskMemFree(strings.pElems[i]);
        }
        CoTaskMemFree(strings.pElems);
        CoTaskMemFree(cookies.pElems);
        kv::com::Variant value;
        // Two choices mean cookies 0 and 1, so 2 is the first one out of range.
        EXPECT_EQ(browse_->GetPredefinedValue(row.id, 2, &value), E_INVALIDARG);
        EXPECT_EQ(browse_->GetPredefinedValue(row.id, 0, nullptr), E_POINTER);
    }
    CALPOLESTR strings{99, nullptr};
    CADWORD cookies{99, nullptr};
    // A property without named choices is no error here: the call succeeds with two empty lists.
    // Asking for one of its values is refused with E_NOTIMPL.
    EXPECT_EQ(browse_->GetPredefinedStrings(DISPID_BACKCOLOR, &strings, &cookies), S_OK);
    EXPECT_EQ(strings.cElems, 0u);
    EXPECT_EQ(cookies.cElems, 0u);
    EXPECT_EQ(browse_->GetPredefinedStrings(DISPID_BACKCOLOR, nullptr, &cookies), E_POINTER);
    kv::com::Variant value;
    EXPECT_EQ(browse_->GetPredefinedValue(DISPID_BACKCOLOR, 0, &value), E_NOTIMPL);
}

TEST_F(KelvaneCtrlProperties, MapsPropertiesToTheirPages)
{
    const struct {
        DISPID id;
        HRESULT hr;
        CLSID page;
    } rows[] = {
        {DISPID_BACKCOLOR, S_OK, CLSID_StockColorPage},   {DISPID_FILLCOLOR, S_OK, CLSID_StockColorPage},
        {DISPID_FORECOLOR, S_OK, CLSID_StockColorPage},   {DISPID_FONT, S_OK, CLSID_StockFontPage},
        {DISPID_APPEARANCE, PERPROP_E_NOPAGEAVAILABLE, {}}, {DISPID_BACKSTYLE, PERPROP_E_NOPAGEAVAILABLE, {}},
        {DISPID_BORDERSTYLE, PERPROP_E_NOPAGEAVAILABLE, {}}, {1, PERPROP_E_NOPAGEAVAILABLE, {}},
        {2, E_INVALIDARG, {}},                             {10, E_INVALIDARG, {}},
    };
    for (const auto& row : rows) {
        // Starts as a class that is not null, so the rows expecting an empty page prove that the
        // method clears the result when it fails.
        CLSID page = kClass;
        EXPECT_EQ(browse_->MapPropertyToPage(row.id, &page), row.hr) << row.id;
        EXPECT_EQ(page, row.page) << row.id;
    }
}

}  // namespace
}  // namespace kv::control
