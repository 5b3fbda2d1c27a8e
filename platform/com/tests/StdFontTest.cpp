// The standard font object: its stream layout byte for byte, loading bounded input, the
// automation face with its DISPIDs and types, change notifications and copies.
#include "platform/com/StdFont.h"

#include "platform/com/Bstr.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kv::com::ComPtr;
using kv::com::FontValues;
using kv::com::StdFont;
using kv::com::Variant;
using Bytes = std::vector<std::uint8_t>;

// Writes the font to a new memory stream and returns the bytes. Passing TRUE also asks the font to
// clear its dirty flag. Failures are reported without stopping, since the function returns a value
// and cannot use ASSERT.
Bytes saved(StdFont& font)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(kv::com::createMemoryStream({}, stream.put()), S_OK);
    EXPECT_EQ(font.Save(stream.get(), TRUE), S_OK);
    Bytes bytes;
    kv::com::memoryStreamBytes(stream.get(), bytes);
    return bytes;
}

// Appends the name without a terminator; the last byte of the header has to give its length in
// bytes. The header is taken by value, so the caller's copy stays as it is.
Bytes withName(Bytes header, const std::string& name)
{
    header.insert(header.end(), name.begin(), name.end());
    return header;
}

TEST(StdFont, SavesTheStandardLayoutAndLoadsItBack)
{
    // 150 characters of two bytes each exceed what the single length byte can count. Cutting at
    // 255 would split the 128th character, so the saved name is 254 bytes, or 127 characters.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xC3\xA9";  // 300 bytes of two-byte characters
    // The expected bytes are one version byte, two for the character set, one for flags, two for
    // the weight, four for the size and one for the name length, low byte first. Weight 700 is
    // 0x02BC, stored as BC 02, and size 80000 is 0x00013880, stored as 80 38 01 00. Bold has no
    // flag: the first row has weight 700 and flags 0. Italic, underline and strikethrough together
    // give 0x0E.
    struct Case {
        const char* name;
        FontValues font;
        Bytes bytes;
        std::u16string nameAfterLoad;
    } cases[] = {
        {"Arial 8 pt bold", {u"Arial", 80000, 700, 0, false, false, false},
         withName({1, 0, 0, 0, 0xBC, 0x02, 0x80, 0x38, 0x01, 0x00, 5}, "Arial"), u"Arial"},
        {"every flag, a character set, UTF-8 name", {u"\u00DCber", 123456, 400, 2, true, true, true},
         withName({1, 2, 0, 0x0E, 0x90, 0x01, 0x40, 0xE2, 0x01, 0x00, 5}, "\xC3\x9C" "ber"), u"\u00DCber"},
        {"a long name is cut to 255 bytes at a character boundary",
         {kv::text::utf8ToUtf16(accents), 10000, 400, 0, false, false, false},
         withName({1, 0, 0, 0, 0x90, 0x01, 0x10, 0x27, 0x00, 0x00, 254}, accents.substr(0, 254)),
         kv::text::utf8ToUtf16(accents.substr(0, 254))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto font = kv::com::make<StdFont>(c.font);
        EXPECT_EQ(saved(*font), c.bytes);
        ULARGE_INTEGER max{};
        EXPECT_EQ(font->GetSizeMax(&max), S_OK);
        // The maximum is the exact size of this font's data, measured after the name is cut: 11 +
        // 254 = 265 for the long name.
        EXPECT_EQ(max.QuadPart, c.bytes.size());

        auto loaded = kv::com::make<StdFont>();
        ComPtr<IStream> stream;
        kv::com::createMemoryStream(c.bytes, stream.put());
        ASSERT_EQ(loaded->Load(stream.get()), S_OK);
        // The name is the one value that may change on the way through the stream, and only when
        // it was cut.
        FontValues expected = c.font;
        expected.name = c.nameAfterLoad;
        EXPECT_EQ(loaded->values(), expected);
    }
}

TEST(StdFont, BadStreamsLeaveTheFontAsItWas)
{
    // A valid font of 11 header bytes and 5 name bytes, from which the bad rows are made. Keeping
    // 7 bytes ends inside the size field, and dropping the last byte leaves 4 of the 5 that the
    // length byte promises.
    const Bytes good = withName({1, 0, 0, 0, 0xBC, 0x02, 0x80, 0x38, 0x01, 0x00, 5}, "Arial");
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT hr;
    } cases[] = {
        {"empty", {}, STG_E_READFAULT},
        {"header cut short", Bytes(good.begin(), good.begin() + 7), STG_E_READFAULT},
        {"name shorter than its length byte", Bytes(good.begin(), good.end() - 1), STG_E_READFAULT},
        {"another version", withName({2, 0, 0, 0, 0xBC, 0x02, 0x80, 0x38, 0x01, 0x00, 5}, "Arial"), E_FAIL},
    };
    // Differs from the font in the streams in name, size, weight and italic, so a load that stored
    // fields before it had read them all would be noticed.
    const FontValues before{u"Courier", 90000, 400, 0, true, false, false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto font = kv::com::make<StdFont>(before);
        ComPtr<IStream> stream;
        kv::com::createMemoryStream(c.bytes, stream.put());
        EXPECT_EQ(font->Load(stream.get()), c.hr);
        EXPECT_EQ(font->values(), before);
    }
}

// Records the DISPIDs in the order they arrive, so a test sees a missing, repeated or additional
// notification. Answering S_OK to OnRequestEdit lets each change go ahead.
class NotifySink : public kv::com::ComObject<NotifySink, kv::com::Entry<IPropertyNotifySink>>,
                   public IPropertyNotifySink {
public:
    HRESULT OnChanged(DISPID id) override { return changed.push_back(id), S_OK; }
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
    std::vector<DISPID> changed;
};

// Each property through IDispatch: the put's VARIANT, what the getter then gives (type and
// value) and what the weight becomes; every put is told to the sinks with its DISPID.
TEST(StdFont, PropertiesThroughAutomation)
{
    // CY counts ten-thousandths, so 120000 is the 12 expected as text below.
    CY twelve{};
    twelve.int64 = 120000;
    struct Case {
        DISPID id;
        Variant put;
        VARTYPE vt;
        std::u16string text;  // the got value as text
        SHORT weight;
    } cases[] = {
        {DISPID_FONT_NAME, Variant(u"Courier New"), VT_BSTR, u"Courier New", 700},
        {DISPID_FONT_SIZE, Variant(twelve), VT_CY, u"12", 700},
        {DISPID_FONT_BOLD, Variant(false), VT_BOOL, u"0", FW_NORMAL},
        {DISPID_FONT_ITALIC, Variant(true), VT_BOOL, u"-1", 700},
        {DISPID_FONT_UNDER, Variant(true), VT_BOOL, u"-1", 700},
        {DISPID_FONT_STRIKE, Variant(true), VT_BOOL, u"-1", 700},
        {DISPID_FONT_WEIGHT, Variant(std::int16_t{550}), VT_I2, u"550", 550},
        {DISPID_FONT_CHARSET, Variant(std::int16_t{161}), VT_I2, u"161", 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starting at weight 700 makes side effects visible: putting Bold to false has to bring it
        // down to FW_NORMAL, while size, name and the other flags must leave it alone.
        auto font = kv::com::make<StdFont>(FontValues{u"Arial", 80000, 700, 0, false, false, false});
        ComPtr<IFontDisp> disp;
        ASSERT_EQ(font.queryInterface(IID_IFontDisp, disp.putVoid()), S_OK);
        auto sink = kv::com::make<NotifySink>();
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(font->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IPropertyNotifySink*>(sink.get()), &cookie), S_OK);

        // A plain struct copy that shares the string with c.put. The Variant in the table remains
        // the owner, so arg must not be cleared.
        VARIANT arg = c.put;
        // Automation passes the new value of a property as an argument named DISPID_PROPERTYPUT,
        // hence one argument and one named argument in put.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&arg, &named, 1, 1};
        ASSERT_EQ(disp->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                               nullptr),
                  S_OK);
        Variant got;
        DISPPARAMS none{};
        ASSERT_EQ(disp->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &got, nullptr,
                               nullptr),
                  S_OK);
        EXPECT_EQ(got.vt, c.vt);
        Variant asText;
        // Converting to text lets one column check strings, currency, booleans and integers; a
        // true VARIANT_BOOL comes out as -1.
        ASSERT_EQ(asText.changeType(VT_BSTR, &got), S_OK);
        EXPECT_EQ(std::u16string(asText.bstrVal), c.text);
        EXPECT_EQ(font->values().weight, c.weight);
        // Exactly one notification is expected. Putting Bold changes the weight too, yet
        // DISPID_FONT_BOLD alone is reported.
        EXPECT_EQ(sink->changed, std::vector<DISPID>{c.id});
        EXPECT_EQ(font->IsDirty(), S_OK);
    }
}

TEST(StdFont, BoldFollowsTheWeight)
{
    struct Case {
        SHORT weight;
        // The step lies between 599 and 600: a font is bold from 600 upwards.
        BOOL bold;
    } cases[] = {{100, 0}, {400, 0}, {599, 0}, {600, 1}, {700, 1}, {900, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        auto font = kv::com::make<StdFont>();
        font->put_Weight(c.weight);
        // Neither 0 nor 1, so the getter must really write its answer to pass.
        BOOL bold = -1;
        EXPECT_EQ(font->get_Bold(&bold), S_OK);
        EXPECT_EQ(bold, c.bold);
    }
}

TEST(StdFont, CloneIsAnEqualIndependentCopy)
{
    // The name is cast because the struct has a non-const pointer. The size is left empty here and
    // filled in through int64 on the next line.
    FONTDESC desc{sizeof(FONTDESC), const_cast<LPOLESTR>(u"Arial"), {}, 700, 0, FALSE, TRUE, FALSE};
    desc.cySize.int64 = 80000;
    ComPtr<IFont> font;
    ASSERT_EQ(OleCreateFontIndirect(&desc, IID_IFont, font.putVoid()), S_OK);
    ComPtr<IFont> copy;
    ASSERT_EQ(font->Clone(copy.put()), S_OK);
    EXPECT_NE(copy.get(), font.get());
    EXPECT_EQ(font->IsEqual(copy.get()), S_OK);
    copy->put_Underline(FALSE);
    // Unequal fonts give S_FALSE, which is a success code, so a caller that tests with SUCCEEDED
    // would take them for equal.
    EXPECT_EQ(font->IsEqual(copy.get()), S_FALSE);
    BOOL underline = 0;
    font->get_Underline(&underline);
    // Underline was switched off in the copy only; the original must still have it.
    EXPECT_EQ(underline, 1);

    // The struct size is checked before a font is made. With 0 the call fails and the output
    // pointer stays null.
    desc.cbSizeofstruct = 0;
    ComPtr<IFont> refused;
    EXPECT_EQ(OleCreateFontIndirect(&desc, IID_IFont, refused.putVoid()), E_INVALIDARG);
    EXPECT_EQ(refused.get(), nullptr);
}

}  // namespace

namespace {

// The font is the runtime's own class: a stream from outside that names it creates one
// without a registration, as the standard font of the platform.
TEST(StdFont, ServedWithoutARegistration)
{
    auto font = kv::com::make<StdFont>(kv::com::FontValues{u"Courier", 100000, 700, 0, true, false, false});
    ComPtr<IStream> stream;
    ASSERT_EQ(kv::com::createMemoryStream({}, stream.put()), S_OK);
    ASSERT_EQ(OleSaveToStream(static_cast<IPersistStream*>(font.get()), stream.get()), S_OK);
    // OleSaveToStream wrote the class id and then the font's data, leaving the position at the
    // end. Without going back to the start the load would find nothing to read.
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    // The load creates only classes in this list, so the font's class must be named even though it
    // needs no registration.
    const CLSID allowed[] = {CLSID_StdFont};
    ComPtr<IFont> loaded;
    ASSERT_EQ(kv::com::loadObjectFromStream(stream.get(), allowed, IID_IFont, loaded.putVoid()), S_OK);
    kv::com::Bstr name;
    loaded->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "Courier");
}

}  // namespace
