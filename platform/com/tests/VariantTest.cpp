/*
 * Checks who owns a string, interface or array after the VARIANT and SAFEARRAY functions and the
 * kv::com::Variant wrapper copy, clear, move or convert it. CountingUnknown makes interface
 * ownership visible: tests compare its count with the number of holders they have created. Strings
 * are compared by address to prove a copy and through text() to prove equal content. Other tests
 * cover by-reference values, rejected types, a locked array and the type tag each constructor
 * picks.
 */
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

namespace {

// Counts references without ever deleting itself, so a test can read the count.
class CountingUnknown : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    // Starts at 1 for the test's own hold, so a count of 2 means one other holder. The tests keep
    // the object on the stack, which is why Release() only counts.
    ULONG refs = 1;
};

std::u16string_view text(BSTR s)
{
    // A null BSTR is a valid empty string: SysStringLen gives 0 for it, and the literal supplies a
    // non-null pointer for the view.
    return {s ? s : u"", SysStringLen(s)};
}

TEST(Variant, CopyDuplicatesBstrAndClearEmpties)
{
    kv::com::Variant source(u"text");
    VARIANT copy;
    // VariantCopy clears its destination first, so an uninitialised vt could make it free garbage.
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(text(copy.bstrVal), u"text");
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(text(source.bstrVal), u"text");
}

TEST(Variant, InterfacesAreCountedByCopyClearAndWrapper)
{
    CountingUnknown object;
    {
        kv::com::Variant held(static_cast<IUnknown*>(&object));
        EXPECT_EQ(object.refs, 2u);
        VARIANT copy;
        VariantInit(&copy);
        ASSERT_EQ(VariantCopy(&copy, &held), S_OK);
        EXPECT_EQ(object.refs, 3u);
        ASSERT_EQ(VariantClear(&copy), S_OK);
        EXPECT_EQ(object.refs, 2u);

        // A move hands the reference over without counting: held is left empty, so only moved
        // releases it and the count ends at 1.
        kv::com::Variant moved = std::move(held);
        EXPECT_EQ(held.vt, VT_EMPTY);
        EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, ArraysAreCopiedDeeply)
{
    CountingUnknown object;
    kv::com::Variant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(v.parray, nullptr);
    kv::com::Variant first(u"inner");
    kv::com::Variant second(static_cast<IUnknown*>(&object));
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(v.parray, &index, &first), S_OK);
    index = 1;
    ASSERT_EQ(SafeArrayPutElement(v.parray, &index, &second), S_OK);
    // One for the test, one for second and one for the array element, since putting a VARIANT
    // element copies it.
    EXPECT_EQ(object.refs, 3u);
    {
        kv::com::Variant copy(v);
        ASSERT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
        ASSERT_NE(copy.parray, v.parray);
        EXPECT_EQ(object.refs, 4u);
        VARIANT* elements = nullptr;
        ASSERT_EQ(SafeArrayAccessData(copy.parray, reinterpret_cast<void**>(&elements)), S_OK);
        VARIANT* originals = static_cast<VARIANT*>(v.parray->pvData);
        EXPECT_NE(elements[0].bstrVal, originals[0].bstrVal);
        EXPECT_EQ(text(elements[0].bstrVal), u"inner");
        // A locked array cannot be destroyed, so access must end before copy goes out of scope and
        // releases its element, taking the count from 4 to 3.
        EXPECT_EQ(SafeArrayUnaccessData(copy.parray), S_OK);
    }
    EXPECT_EQ(object.refs, 3u);
    ASSERT_EQ(v.clear(), S_OK);
    EXPECT_EQ(object.refs, 2u);
}

TEST(Variant, InterfaceArrayElementsAreCounted)
{
    CountingUnknown object;
    kv::com::Variant v;
    v.vt = VT_ARRAY | VT_UNKNOWN;
    // The lower bound is 1, so the valid indices are 1 and 2, not 0 and 1.
    v.parray = SafeArrayCreateVector(VT_UNKNOWN, 1, 2);
    ASSERT_NE(v.parray, nullptr);
    for (LONG index : {1, 2})
        ASSERT_EQ(SafeArrayPutElement(v.parray, &index, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.refs, 3u);

    IUnknown* out = nullptr;
    const LONG first = 1;
    // The element comes back with a reference for the caller, so out must be released: 3 rises to
    // 4 and falls back to 3.
    ASSERT_EQ(SafeArrayGetElement(v.parray, &first, &out), S_OK);
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.refs, 4u);
    out->Release();

    ASSERT_EQ(SafeArrayPutElement(v.parray, &first, nullptr), S_OK);  // releases the old one
    EXPECT_EQ(object.refs, 2u);
    ASSERT_EQ(v.clear(), S_OK);
    EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, ClearOfLockedArrayFailsAndKeepsIt)
{
    kv::com::Variant v;
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
    // Without the unlock, clearing v on destruction would fail the same way and the array would
    // leak.
    ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
}

TEST(Variant, ByRefIsCopiedAsReferenceAndDereferencedByCopyInd)
{
    CountingUnknown object;
    IUnknown* unknown = &object;
    BSTR bstr = SysAllocString(u"by ref");
    LONG number = 42;
    kv::com::Variant inner(2.5);

    struct Case {
        const char* name;
        VARTYPE vt;
        void* ref;
    };
    const Case cases[] = {
        {"I4", VT_I4, &number},
        {"BSTR", VT_BSTR, &bstr},
        {"UNKNOWN", VT_UNKNOWN, &unknown},
        {"VARIANT", VT_VARIANT, static_cast<VARIANT*>(&inner)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT ref;
        VariantInit(&ref);
        ref.vt = VT_BYREF | c.vt;
        ref.byref = c.ref;

        kv::com::Variant copy;
        ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
        EXPECT_EQ(copy.vt, VT_BYREF | c.vt);
        EXPECT_EQ(copy.byref, c.ref);
        ASSERT_EQ(copy.clear(), S_OK);  // owns nothing

        // The copy follows the pointer and owns what it finds there, so the wrapper has something
        // to release at the end of each pass.
        ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
        switch (c.vt) {
        case VT_I4:
            EXPECT_EQ(copy.vt, VT_I4);
            EXPECT_EQ(copy.lVal, 42);
            break;
        case VT_BSTR:
            EXPECT_EQ(copy.vt, VT_BSTR);
            EXPECT_NE(copy.bstrVal, bstr);
            EXPECT_EQ(text(copy.bstrVal), u"by ref");
            break;
        case VT_UNKNOWN:
            EXPECT_EQ(copy.vt, VT_UNKNOWN);
            EXPECT_EQ(object.refs, 2u);
            break;
        // A reference to a VARIANT yields the inner value's own type, here VT_R8 from 2.5, not
        // VT_VARIANT.
        default:
            EXPECT_EQ(copy.vt, VT_R8);
            EXPECT_EQ(copy.dblVal, 2.5);
            break;
        }
    }
    EXPECT_EQ(object.refs, 1u);

    // In place: the reference is replaced by its value.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &bstr;
    ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);
    EXPECT_EQ(ref.vt, VT_BSTR);
    EXPECT_NE(ref.bstrVal, bstr);
    VariantClear(&ref);
    SysFreeString(bstr);
}

TEST(Variant, InvalidTypesAreRejected)
{
    VARIANT bad;
    VariantInit(&bad);
    // VT_VARIANT is valid only with VT_BYREF or VT_ARRAY, a reference needs a type to refer to,
    // and VT_VECTOR does not belong in a VARIANT.
    for (VARTYPE vt : {VARTYPE{VT_VARIANT}, VARTYPE{0x7F}, VARTYPE{VT_BYREF | VT_EMPTY}, VARTYPE{VT_VECTOR | VT_I4}}) {
        SCOPED_TRACE(vt);
        bad.vt = vt;
        kv::com::Variant dest;
        EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
        EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
        // A constructor has no HRESULT to return, so a failed copy shows up as a VT_ERROR value
        // holding the code.
        kv::com::Variant failed(bad);
        EXPECT_EQ(failed.vt, VT_ERROR);
        EXPECT_EQ(failed.scode, DISP_E_BADVARTYPE);
    }
}

TEST(Variant, WrapperConstructorsPickTheirTypes)
{
    struct Case {
        const char* name;
        kv::com::Variant value;
        VARTYPE vt;
    };
    const Case cases[] = {
        {"bool", kv::com::Variant(true), VT_BOOL},
        {"int8", kv::com::Variant(std::int8_t{-1}), VT_I1},
        {"uint8", kv::com::Variant(std::uint8_t{1}), VT_UI1},
        {"int16", kv::com::Variant(std::int16_t{1}), VT_I2},
        {"uint16", kv::com::Variant(std::uint16_t{1}), VT_UI2},
        {"int", kv::com::Variant(1), VT_I4},
        {"error", kv::com::Variant(E_FAIL, VT_ERROR), VT_ERROR},
        {"unsigned", kv::com::Variant(1u), VT_UI4},
        {"int64", kv::com::Variant(std::int64_t{1}), VT_I8},
        {"uint64", kv::com::Variant(std::uint64_t{1}), VT_UI8},
        {"float", kv::com::Variant(1.0f), VT_R4},
        {"double", kv::com::Variant(1.0), VT_R8},
        {"date", kv::com::Variant(1.0, VT_DATE), VT_DATE},
        {"utf16", kv::com::Variant(u"x"), VT_BSTR},
        {"utf8", kv::com::Variant("x"), VT_BSTR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.vt, c.vt);
    }
    // VARIANT_TRUE is -1, all bits set, so storing a plain 1 would fail here.
    EXPECT_EQ(kv::com::Variant(true).boolVal, VARIANT_TRUE);
    // The UTF-8 bytes C3 BC become the single UTF-16 unit 00FC: five bytes in, four units out.
    EXPECT_EQ(text(kv::com::Variant("Gr\xC3\xBC" "n").bstrVal), u"Gr\u00FCn");
}

TEST(Variant, WrapperDetachAttachAndChangeType)
{
    kv::com::Variant v(u"17");
    ASSERT_EQ(v.changeType(VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 17);

    VARIANT raw;
    VariantInit(&raw);
    ASSERT_EQ(v.detach(&raw), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(raw.lVal, 17);

    ASSERT_EQ(v.attach(&raw), S_OK);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(v.lVal, 17);

    // This local hides the text() helper, so the comparison below builds its view directly from
    // the terminated string.
    kv::com::Variant text;
    ASSERT_EQ(text.changeType(VT_BSTR, &v), S_OK);
    EXPECT_EQ(std::u16string_view(text.bstrVal), u"17");
}

}  // namespace
