/*
 * Turns the viewer control's settings into one byte stream and back, driven in both directions by
 * the order of kPropertyMap. For a save, writePropertyStream takes each array from the caller and
 * each property from the control's IDispatch, and passes it to Writer. Loading needs two calls:
 * readPropertyStream decodes the stream through Reader into a list of entries, and
 * applyPropertyStream then hands that list to the control. Reader keeps a running count of the
 * bytes left, which its size checks use before strings and arrays are allocated.
 */
#include "Diagnostics/viewer/persist/PropertyStream.h"

#include "platform/com/ComPtr.h"
#include "platform/com/Persist.h"
#include "platform/com/StdFont.h"

#include <cstring>
#include <limits>

namespace kv::viewer {

using kv::com::ComPtr;
using kv::com::Variant;

namespace {

constexpr DISPID kPrinterFont = 20;
// The bytes a stream is taken to hold when it cannot say (Stat fails).
constexpr ULONGLONG kUnknownStreamBytes = 64ull << 20;

// The dispid stays 0 because an array entry never goes through IDispatch.
constexpr PropertyMapEntry array(std::u16string_view name, ArrayEntry entry, USHORT dimensions, ULONG first = 0)
{
    return {name, true, entry, 0, dimensions, first};
}
// ArrayEntry::columns is a filler here; with isArray false the array fields are not consulted.
constexpr PropertyMapEntry property(std::u16string_view name, DISPID dispid)
{
    return {name, false, ArrayEntry::columns, dispid, 0, 0};
}

// The byte width of a value of type vt written as raw bytes; 0 for the other forms.
ULONG rawWidth(VARTYPE vt)
{
    // Writer and Reader both choose the raw form by this table, so a type added here changes the
    // layout in both directions at once.
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
        return 2;
    case VT_I4:
    case VT_R4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return 8;
    default:
        return 0;
    }
}

bool isObject(VARTYPE vt)
{
    return vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// The types that are written as their text; a stream with another type is refused.
bool writtenAsText(VARTYPE vt)
{
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_DECIMAL;
}

class Writer {
public:
    explicit Writer(IStream* stream) : stream_(stream) {}

    HRESULT bytes(const void* data, ULONG size)
    {
        ULONG written = 0;
        if (HRESULT hr = stream_->Write(data, size, &written); FAILED(hr))
            return hr;
        // A stream may report success after taking fewer bytes, which would shift whatever
        // follows, so a short write counts as a failure.
        return written == size ? S_OK : STG_E_WRITEFAULT;
    }

    template <class T>
    HRESULT number(T value)
    {
        // Shifting, not copying, fixes the byte order whatever the host uses: the DWORD 0x0710
        // becomes 10 07 00 00.
        std::uint8_t le[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i)
            le[i] = std::uint8_t(std::uint64_t(value) >> (8 * i));
        return bytes(le, sizeof(T));
    }

    HRESULT string(BSTR text)
    {
        if (!text)
            return number<ULONG>(0);
        // The count includes the two-byte terminator: "ab" gives 2 * 2 + 2 = 6, then 61 00 62 00
        // 00 00. An empty string that is not null therefore has count 2, which keeps it apart from
        // a null one.
        const ULONG size = SysStringByteLen(text) + sizeof(OLECHAR);
        if (HRESULT hr = number(size); FAILED(hr))
            return hr;
        std::vector<std::uint8_t> le;
        le.reserve(size);
        for (UINT i = 0; i < SysStringLen(text); ++i) {
            le.push_back(std::uint8_t(text[i]));
            le.push_back(std::uint8_t(text[i] >> 8));
        }
        le.push_back(0);
        le.push_back(0);
        return bytes(le.data(), size);
    }

    HRESULT variant(const VARIANT& value)
    {
        const VARTYPE vt = value.vt;
        if (HRESULT hr = number<VARTYPE>(vt); FAILED(hr))
            return hr;
        if (const ULONG width = rawWidth(vt)) {
            std::uint64_t raw = 0;
            // The members of a VARIANT's value share one address, so copying width bytes from
            // llVal picks up whichever member vt selects.
            std::memcpy(&raw, &value.llVal, width);
            return bytes(&raw, width);
        }
        if (isObject(vt)) {
            ComPtr<IPersistStream> persist;
            // A null object skips the query and reaches OleSaveToStream as a null pointer.
            if (value.punkVal) {
                if (HRESULT hr = value.punkVal->QueryInterface(IID_IPersistStream, persist.putVoid()); FAILED(hr))
                    return hr;
            }
            return OleSaveToStream(persist.get(), stream_);
        }
        if (vt == VT_BSTR)
            return string(value.bstrVal);
        Variant text;
        if (vt != VT_EMPTY)
            if (HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR); FAILED(hr))
                return hr;
        // An empty value had no conversion and text is still without a string, so it gets an empty
        // one: the reader expects a string after this type word.
        if (text.vt != VT_BSTR)
            text = Variant(std::u16string_view());
        return string(text.bstrVal);
    }

    HRESULT safeArray(SAFEARRAY* array)
    {
        VARTYPE type = VT_EMPTY;
        // The elements are read below as VARIANTs straight from pvData, so an array of another
        // element type must not get past this point.
        if (!array || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_VARIANT)
            return E_INVALIDARG;
        const UINT dimensions = SafeArrayGetDim(array);
        if (HRESULT hr = number<ULONG>(dimensions); FAILED(hr))
            return hr;
        std::size_t elements = 1;
        for (UINT d = 1; d <= dimensions; ++d) {
            // These defaults give a count of -1 - 0 + 1 = 0 if a bound cannot be read. Only counts
            // are written, not lower bounds, and the reader builds its arrays from 0.
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(array, d, &lower);
            SafeArrayGetUBound(array, d, &upper);
            const ULONG count = ULONG(upper - lower + 1);
            elements *= count;
            if (HRESULT hr = number(count); FAILED(hr))
                return hr;
        }
        // Elements go out in memory order, where dimension 1 runs fastest: in the 4 by n columns
        // array the four attributes of one column lie next to each other.
        const auto* data = static_cast<const VARIANT*>(array->pvData);
        for (std::size_t i = 0; i < elements; ++i)
            if (HRESULT hr = variant(data[i]); FAILED(hr))
                return hr;
        return S_OK;
    }

private:
    IStream* stream_;
};

class Reader {
public:
    explicit Reader(IStream* stream) : stream_(stream) { left_ = bytesLeft(); }

    HRESULT bytes(void* data, ULONG size)
    {
        // Tested before the read, so a request larger than the rest of the stream leaves the
        // position where it was.
        if (size > left_)
            return E_FAIL;
        ULONG got = 0;
        if (HRESULT hr = stream_->Read(data, size, &got); FAILED(hr))
            return hr;
        // Lowered by what really arrived, so the count still matches the position after a short
        // read.
        left_ -= got;
        return got == size ? S_OK : E_FAIL;
    }

    template <class T>
    HRESULT number(T& value)
    {
        std::uint8_t le[sizeof(T)] = {};
        if (HRESULT hr = bytes(le, sizeof(T)); FAILED(hr))
            return hr;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= std::uint64_t(le[i]) << (8 * i);
        value = T(v);
        return S_OK;
    }

    // A string in BSTR form; a count past the bytes left sets the stream back to it.
    HRESULT string(Variant& out)
    {
        ULONG size = 0;
        if (HRESULT hr = number(size); FAILED(hr))
            return hr;
        // Count 0 is a null string, kept as a VT_BSTR with a null pointer; an empty string arrives
        // with count 2 and takes the path below.
        if (size == 0) {
            out.clear();
            out.vt = VT_BSTR;
            out.bstrVal = nullptr;
            return S_OK;
        }
        // UTF-16 text has an even byte count, and the check against left_ comes before le is
        // allocated, so a huge count costs no memory.
        if (size % 2 != 0 || size > left_) {
            LARGE_INTEGER back;
            // The cast comes before the minus because sizeof is unsigned; the seek goes back 4
            // bytes, and left_ grows by the same 4 once it succeeds.
            back.QuadPart = -LONGLONG(sizeof size);
            if (SUCCEEDED(stream_->Seek(back, STREAM_SEEK_CUR, nullptr)))
                left_ += sizeof size;
            return E_FAIL;
        }
        std::vector<std::uint8_t> le(size);
        if (HRESULT hr = bytes(le.data(), size); FAILED(hr))
            return hr;
        // The count is even and not 0 here, so size - 2 cannot wrap. A count of 6 gives two
        // characters; the terminator is dropped without being looked at.
        std::u16string text((size - 2) / 2, u'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(le[2 * i] | le[2 * i + 1] << 8);
        out = Variant(std::u16string_view(text));
        // The count was valid, so a result without a string means that its allocation failed.
        return out.vt == VT_BSTR ? S_OK : E_OUTOFMEMORY;
    }

    // One VARIANT; an object only where `objectAllowed`, and only of the standard font.
    HRESULT variant(Variant& out, bool objectAllowed)
    {
        VARTYPE vt = 0;
        if (HRESULT hr = number(vt); FAILED(hr))
            return hr;
        // Cleared before the value is read, so that a failure further down does not leave the
        // caller's old value under a new type.
        out.clear();
        if (const ULONG width = rawWidth(vt)) {
            std::uint64_t raw = 0;
            if (HRESULT hr = bytes(&raw, width); FAILED(hr))
                return hr;
            out.vt = vt;
            std::memcpy(&out.llVal, &raw, width);
            return S_OK;
        }
        if (isObject(vt)) {
            if (!objectAllowed)
                return E_FAIL;
            // The loader receives the list of permitted classes along with the stream, so the
            // class named in the stream is judged there and not after the object is returned.
            const CLSID allowed[] = {CLSID_StdFont};
            IUnknown* object = nullptr;
            const HRESULT hr = kv::com::loadObjectFromStream(stream_, allowed, vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                             reinterpret_cast<void**>(&object));
            // The object reads its own data directly from stream_, past bytes(), so left_ has to
            // be measured again, also after a failure.
            left_ = bytesLeft();
            if (FAILED(hr))
                return hr;
            out.vt = vt;
            // The reference from the loader passes to out without another AddRef. punkVal and
            // pdispVal share storage, so this one assignment serves both types.
            out.punkVal = object;
            return S_OK;
        }
        // An unknown type is refused here because its length is unknown too, and nothing after it
        // could be found.
        if (vt != VT_BSTR && !writtenAsText(vt))
            return E_FAIL;
        Variant text;
        if (HRESULT hr = string(text); FAILED(hr))
            return hr;
        if (vt == VT_BSTR) {
            // Moves the string into out instead of copying it, leaving text with nothing to free.
            out.attach(&text);
            return S_OK;
        }
        return VariantChangeType(&out, &text, 0, vt);
    }

    HRESULT safeArray(const PropertyMapEntry& entry, SafeArrayPtr& out)
    {
        ULONG dimensions = 0;
        if (HRESULT hr = number(dimensions); FAILED(hr))
            return hr;
        if (dimensions == 0)
            return E_INVALIDARG;
        // Compared with the map before bounds is sized, so the stream's number does not decide
        // that allocation.
        if (dimensions != entry.dimensions)
            return E_FAIL;
        std::vector<SAFEARRAYBOUND> bounds(dimensions);
        // Kept in 64 bits so that the product of the counts does not wrap: 4 times 0xFFFFFFFF is
        // 17179869180 here, but would be 0xFFFFFFFC in 32 bits. The limit is tested after each
        // factor, before the next one is multiplied in. Once a count is 0 the product stays 0.
        ULONGLONG elements = 1;
        for (auto& bound : bounds) {
            if (HRESULT hr = number(bound.cElements); FAILED(hr))
                return hr;
            bound.lLbound = 0;
            // Every element takes at least its type word: more than the bytes left cannot be.
            elements = bound.cElements == 0 || elements == 0 ? 0 : elements * bound.cElements;
            if (elements > left_ / sizeof(VARTYPE))
                return E_FAIL;
        }
        // bounds[0] is dimension 1, the attributes of one item: a _columns array must have 4
        // there, while the number of columns in bounds[1] is free.
        if (entry.firstDimension && bounds[0].cElements != entry.firstDimension)
            return E_FAIL;
        // SafeArrayCreate zeroes the elements, so each one starts as an empty VARIANT. If a later
        // element fails to load, the half-filled array can still be destroyed normally.
        SafeArrayPtr array(SafeArrayCreate(VT_VARIANT, dimensions, bounds.data()));
        if (!array)
            return E_OUTOFMEMORY;
        auto* data = static_cast<VARIANT*>(array->pvData);
        for (ULONGLONG i = 0; i < elements; ++i) {
            Variant element;
            if (HRESULT hr = variant(element, false); FAILED(hr))
                return hr;
            // Moves the value into its slot; element no longer owns it, so its destructor does not
            // free what the array now holds.
            element.detach(&data[i]);
        }
        // Assigned last, so a failure on the way leaves out as the caller passed it.
        out = std::move(array);
        return S_OK;
    }

private:
    ULONGLONG bytesLeft() const
    {
        STATSTG stat{};
        ULARGE_INTEGER position{};
        LARGE_INTEGER none{};
        // Seeking by zero from the current position reports where the stream stands without moving
        // it.
        if (FAILED(stream_->Stat(&stat, STATFLAG_NONAME)) ||
            FAILED(stream_->Seek(none, STREAM_SEEK_CUR, &position)))
            return kUnknownStreamBytes;
        // A position past the end would make the unsigned difference wrap to a huge number, so it
        // counts as 0 bytes left.
        return stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
    }

    IStream* stream_;
    ULONGLONG left_ = 0;
};

// A property get or put through IDispatch; a member's failure as its own HRESULT.
HRESULT invoke(IDispatch* control, DISPID dispid, WORD flags, VARIANT* argument, VARIANT* result)
{
    // IDispatch wants the new value of a put passed as a named argument with this identifier; a
    // get has no argument and passes neither array.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{argument, argument ? &named : nullptr, argument ? 1u : 0u, argument ? 1u : 0u};
    EXCEPINFO info{};
    HRESULT hr = control->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, nullptr);
    // DISP_E_EXCEPTION says just that the member failed; the reason is in scode. If that holds no
    // failure code, E_FAIL is used so that the call still fails.
    if (hr == DISP_E_EXCEPTION)
        hr = FAILED(info.scode) ? info.scode : E_FAIL;
    // The caller owns these strings after Invoke; they are null when none were set, which
    // SysFreeString accepts.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return hr;
}

}  // namespace

// The row order is the file format. Moving, adding or removing a row makes existing streams
// unreadable, as the names are neither written nor compared.
const std::array<PropertyMapEntry, 14> kPropertyMap{{
    array(u"_columns", ArrayEntry::columns, 2, 4),
    property(u"Filter", 6),
    property(u"ConnectionString", 8),
    property(u"InitialMessagePosition", 9),
    property(u"DetailViewVisible", 1),
    property(u"DetailViewHeight", 4),
    property(u"MessagePreviewVisible", 2),
    property(u"LayoutLocked", 3),
    property(u"DefaultPrinterFont", kPrinterFont),
    array(u"_groups", ArrayEntry::groups, 2, 2),
    array(u"_events", ArrayEntry::events, 2, 2),
    array(u"_selectgroups", ArrayEntry::selectGroups, 1),
    array(u"_persistgroupxml", ArrayEntry::groupImage, 3),
    array(u"_persistenumxml", ArrayEntry::enumImage, 3),
}};

SafeArrayPtr emptyArrayFor(ArrayEntry entry)
{
    const auto make = [](std::initializer_list<SAFEARRAYBOUND> bounds) {
        return SafeArrayPtr(SafeArrayCreate(VT_VARIANT, UINT(bounds.size()), bounds.begin()));
    };
    switch (entry) {
    case ArrayEntry::columns:
        // Each bound is an element count and a lower bound: four attributes, no columns. Writer
        // turns this into the numbers 2, 4, 0 with no elements after them.
        return make({{4, 0}, {0, 0}});
    case ArrayEntry::groups:
    case ArrayEntry::events:
        return make({{2, 0}, {0, 0}});
    case ArrayEntry::selectGroups:
        // One element, not zero: the array holds a single empty VARIANT, so unlike the
        // two-dimensional ones it also writes an element.
        return make({{1, 0}});
    case ArrayEntry::groupImage:
        return emptyFieldTableImage().groups;
    case ArrayEntry::enumImage:
        return emptyFieldTableImage().enums;
    }
    return nullptr;
}

HRESULT writePropertyStream(IStream* stream, IDispatch* control, const SavedArrays& arrays)
{
    if (!stream || !control)
        return E_POINTER;
    Writer w(stream);
    if (HRESULT hr = w.number(kPropertyStreamVersion); FAILED(hr))
        return hr;
    for (const PropertyMapEntry& entry : kPropertyMap) {
        HRESULT hr = S_OK;
        if (entry.isArray) {
            // Indexed by the kind of array, not by the row in the map, which also counts the
            // properties.
            SAFEARRAY* array = arrays[std::size_t(entry.array)];
            // Owns the substitute array until the write below is done; array is a plain pointer
            // into it.
            SafeArrayPtr empty;
            if (!array) {
                empty = emptyArrayFor(entry.array);
                array = empty.get();
            }
            hr = array ? w.safeArray(array) : E_OUTOFMEMORY;
        } else {
            Variant value;
            hr = invoke(control, entry.dispid, DISPATCH_PROPERTYGET, nullptr, &value);
            if (SUCCEEDED(hr))
                hr = w.variant(value);
        }
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT readPropertyStream(IStream* stream, std::vector<LoadedEntry>& entries)
{
    if (!stream)
        return E_POINTER;
    // Emptied before the first read, so after a failed read the caller holds no entries from an
    // earlier stream.
    entries.clear();
    Reader r(stream);
    DWORD version = 0;
    if (HRESULT hr = r.number(version); FAILED(hr))
        return hr;
    // Lower versions pass and are read in the same layout.
    if (version > kPropertyStreamVersion)
        return E_FAIL;
    // Entries collect in a local list and reach the caller once the last one has been read, so a
    // bad final entry discards the whole load.
    std::vector<LoadedEntry> read(kPropertyMap.size());
    for (std::size_t i = 0; i < kPropertyMap.size(); ++i) {
        const PropertyMapEntry& entry = kPropertyMap[i];
        read[i].entry = &entry;
        const HRESULT hr = entry.isArray ? r.safeArray(entry, read[i].array)
                                         : r.variant(read[i].value, entry.dispid == kPrinterFont);
        if (FAILED(hr))
            return hr;
    }
    entries = std::move(read);
    return S_OK;
}

HRESULT applyPropertyStream(std::vector<LoadedEntry>& entries, IDispatch* control,
                            const std::function<void(ArrayEntry, SafeArrayPtr)>& takeArray)
{
    if (!control)
        return E_POINTER;
    for (LoadedEntry& loaded : entries) {
        if (loaded.entry->isArray) {
            // The array is moved out of its entry, so the list can be applied once; a second pass
            // would hand over null arrays.
            takeArray(loaded.entry->array, std::move(loaded.array));
            continue;
        }
        VARIANT& value = loaded.value;
        const bool byReference = isObject(value.vt) || (value.vt & (VT_ARRAY | VT_BYREF));
        // Starting as a failure sends a plain value straight to the put below, which is also the
        // second attempt for an object whose put-reference was refused.
        HRESULT hr = E_FAIL;
        if (byReference)
            hr = invoke(control, loaded.entry->dispid, DISPATCH_PROPERTYPUTREF, &value, nullptr);
        if (FAILED(hr))
            hr = invoke(control, loaded.entry->dispid, DISPATCH_PROPERTYPUT, &value, nullptr);
        if (FAILED(hr))
            return E_FAIL;
    }
    return S_OK;
}

}  // namespace kv::viewer
