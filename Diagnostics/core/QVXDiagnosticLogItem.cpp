/*
 * Holds one diagnostic message as a COM object whose fields are reached by name, through the
 * error-info methods or as a byte stream. Readable and writable state sits in data_, guarded by
 * mutex_, and writers that affect the shown text also drop a cached description. The description
 * is built on demand from literal text or a provider resource and the insertion arguments. A child
 * message is kept as encoded bytes rather than as a live object, so working on it means decoding a
 * copy, changing that copy and storing it again. Some methods that do so hold the mutex while
 * calling others that lock it, so the same thread must be able to lock it repeatedly.
 */
#include "Diagnostics/core/QVXDiagnosticLogItem.h"

#include "Diagnostics/core/CoreStrings.h"
#include "Diagnostics/core/LogItemStream.h"
#include "Diagnostics/core/ProviderResourceCache.h"
#include "Diagnostics/core/UserNameLookup.h"
#include "platform/com/OleDate.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Stream.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/Lcid.h"
#include "platform/text/NoCase.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace kv::diagnostics {

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Resource strings are loaded into a buffer of this many characters.
constexpr std::size_t kResourceBufferChars = 3000;
// Size prefixes such as l and h are absent on purpose of the search: in "%1!lu!" the first
// character found from this set is u.
constexpr std::u16string_view kInsertionTypes = u"cCdiouxXeEfgGnpsS";

using kv::text::equalsNoCase;

// The schema is read lower-cased (ASCII letters only), names included.
char16_t lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Takes the length from the BSTR itself, so embedded nulls survive and a null BSTR gives an empty
// view. The view owns nothing and is good only while the string lives.
std::u16string_view view(BSTR s)
{
    return {s ? s : u"", SysStringLen(s)};
}

// Ownership of the new string passes to the caller, which frees it as any BSTR.
BSTR allocate(std::u16string_view text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Writes out only when the conversion succeeds. PutParam relies on this to leave a field as it was
// when a value does not fit.
HRESULT toText(const VARIANT& v, std::u16string& out)
{
    Variant text;
    const HRESULT hr = VariantChangeType(&text, &v, 0, VT_BSTR);
    if (SUCCEEDED(hr))
        out = view(text.bstrVal);
    return hr;
}

HRESULT toI4(const VARIANT& v, LONG& out)
{
    Variant n;
    const HRESULT hr = VariantChangeType(&n, &v, 0, VT_I4);
    if (SUCCEEDED(hr))
        out = n.lVal;
    return hr;
}

DATE utcNow()
{
    return kv::com::dateFromTimePoint(std::chrono::system_clock::now());
}

// Extended stands for any name outside the standard list; whether such a parameter exists is
// decided later, against the declared ones.
enum class Field {
    Location, Provider, DateTime, UserName, Kind, Severity, Type, Audience, Verbosity, MsgText, ArgList,
    UserDescription, CeBasedMessage, Extended
};

// The standard names in the order they are compared.
Field fieldOf(std::u16string_view name)
{
    static constexpr std::pair<std::u16string_view, Field> kNames[] = {
        {u"location", Field::Location}, {u"provider", Field::Provider}, {u"datetime", Field::DateTime},
        {u"username", Field::UserName}, {u"kind", Field::Kind}, {u"severity", Field::Severity},
        {u"type", Field::Type}, {u"audience", Field::Audience}, {u"verbosity", Field::Verbosity},
        {u"msgtext", Field::MsgText}, {u"arglist", Field::ArgList}, {u"userdescription", Field::UserDescription},
        {u"ce_based_message", Field::CeBasedMessage},
    };
    for (const auto& [text, field] : kNames)
        if (equalsNoCase(name, text))
            return field;
    // Standard names win, so an extended parameter declared with one of them is reachable by
    // position through ParameterNameAndValue but not by name.
    return Field::Extended;
}

// percent(12) gives "%12", the way a message text refers to its twelfth argument; numbering starts
// at 1.
std::u16string percent(std::size_t n)
{
    std::u16string s = u"%";
    for (char c : std::to_string(n))
        s += static_cast<char16_t>(c);
    return s;
}

// The insertion type of %n in `text`: 's' unless %n is followed by "!", then the first
// character of kInsertionTypes from %n on; nullopt when %n does not occur, 0 when the
// "!" has no type character after it.
std::optional<char16_t> insertionType(std::u16string_view text, std::size_t n)
{
    const std::u16string ref = percent(n);
    const auto at = text.find(ref);
    if (at == std::u16string_view::npos)
        return std::nullopt;
    const auto after = at + ref.size();
    if (after >= text.size() || text[after] != u'!')
        return u's';
    // The search starts at the % sign, whose own reference holds no type characters. In "%1!08x!"
    // it passes %, 1, !, 0 and 8 and returns x.
    const auto type = text.find_first_of(kInsertionTypes, at);
    return type == std::u16string_view::npos ? u'\0' : text[type];
}

// Resumes behind the inserted text, so a replacement that contains the searched text is not
// expanded again without end. The searched text must not be empty, and neither view may point into
// the text being changed.
void replaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with)
{
    for (auto at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

void SetErrorInfoText(std::u16string_view description)
{
    kv::com::reportError(kDiagnosticsErrorSource, GUID_NULL, description, E_FAIL);
}

// Maps a schema type name to the type that PutParam converts values to. A name that is not listed,
// including the "Unknown" that ParseExtendedSchema uses for a missing type, becomes a string.
VARTYPE SchemaTypeNameToVarType(std::u16string_view name)
{
    static constexpr std::pair<std::u16string_view, VARTYPE> kTypes[] = {
        {u"unsigned char", VT_UI1}, {u"short", VT_I2}, {u"int", VT_I4}, {u"integer", VT_I4}, {u"long", VT_I4},
        {u"float", VT_R4}, {u"double", VT_R8}, {u"bool", VT_BOOL}, {u"boolean", VT_BOOL}, {u"scode", VT_ERROR},
        {u"cy", VT_CY}, {u"time", VT_DATE}, {u"date", VT_DATE},
    };
    for (const auto& [text, vt] : kTypes)
        if (equalsNoCase(name, text))
            return vt;
    return VT_BSTR;
}

// A new item carries the current time, so a time of 0 arises only when one is put or loaded;
// FillDefaultTime and SaveBytesWithDefaults read 0 as "not set".
CQVXDiagnosticLogItem::CQVXDiagnosticLogItem()
{
    data_.dateTime = utcNow();
}

CQVXDiagnosticLogItem::~CQVXDiagnosticLogItem()
{
    if (moduleLockReleased_)
        kv::com::moduleLock();  // given back before the base's own unlock
}

const kv::com::DispatchTable& CQVXDiagnosticLogItem::dispatchTable()
{
    // The numbers are dispatch ids, which late-bound clients may keep after looking up a name, so
    // existing entries must keep theirs. The table is built once, on first use.
    static const kv::com::DispatchTable table{
        method<&CQVXDiagnosticLogItem::PutParam>(1, u"PutParam"),
        method<&CQVXDiagnosticLogItem::GetParam>(2, u"GetParam"),
        method<&CQVXDiagnosticLogItem::ExtendedParameterCount>(3, u"ExtendedParameterCount"),
        method<&CQVXDiagnosticLogItem::ParameterNameAndValue>(4, u"ParameterNameAndValue"),
        method<&CQVXDiagnosticLogItem::SetChild>(5, u"SetChild"),
        method<&CQVXDiagnosticLogItem::GetChild>(6, u"GetChild"),
    };
    return table;
}

// Converts the value to the field's own type and stores it only if that works; a failed conversion
// returns its error with the old value in place. The cache is dropped up front, which costs at
// most one needless rebuild of the description.
HRESULT CQVXDiagnosticLogItem::PutParam(BSTR szpName, VARIANT val)
{
    std::lock_guard lock(mutex_);
    invalidateCache();
    HRESULT hr = S_OK;
    LONG n = 0;
    switch (fieldOf(view(szpName))) {
    case Field::Location: return toText(val, data_.location);
    case Field::Provider: return toText(val, data_.provider);
    case Field::UserName: return toText(val, data_.userName);
    case Field::DateTime: {
        Variant date;
        if (SUCCEEDED(hr = VariantChangeType(&date, &val, 0, VT_DATE)))
            data_.dateTime = date.date;
        return hr;
    }
    // Kind and severity are two names for one stored value, so putting either changes both.
    case Field::Kind:
    case Field::Severity:
        if (SUCCEEDED(hr = toI4(val, n)))
            data_.severity = static_cast<std::uint32_t>(n);
        return hr;
    case Field::Audience:
        if (SUCCEEDED(hr = toI4(val, n)))
            data_.audience = static_cast<std::uint32_t>(n);
        return hr;
    case Field::Type:
        // Type has no storage of its own: 1 becomes audience 1 and any other number audience 2.
        // Putting type 4 therefore reads back as type 2.
        if (SUCCEEDED(hr = toI4(val, n)))
            data_.audience = n == 1 ? 1 : 2;
        return hr;
    case Field::Verbosity:
        if (SUCCEEDED(hr = toI4(val, n)))
            data_.verbosity = n;
        return hr;
    case Field::MsgText:
        // A string is literal text and sets the resource id to -1, the mark for "no resource".
        // Another value is taken as a resource id, so the number 1001 clears the text and makes
        // describe load string 1001 from the provider. The string "1001" stays text.
        if (val.vt == VT_BSTR) {
            data_.messageText = view(val.bstrVal);
            data_.resourceId = -1;
        } else if (SUCCEEDED(hr = toI4(val, n))) {
            data_.resourceId = n;
            data_.messageText.clear();
        }
        return hr;
    case Field::ArgList: {
        // A value that is not a one-dimensional array of variants is ignored with S_OK, and the
        // old arguments stay.
        SAFEARRAY* array = val.vt == (VT_ARRAY | VT_VARIANT) ? val.parray : nullptr;
        LONG lower = 0, upper = -1;
        if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
            FAILED(SafeArrayGetUBound(array, 1, &upper)))
            return S_OK;
        // Elements are gathered aside first, so an element that cannot be read leaves the old
        // argument list whole. An empty array, whose upper bound is below its lower one, clears
        // the list.
        std::vector<Variant> arguments;
        for (LONG i = lower; i <= upper; ++i) {
            Variant element;
            if (FAILED(hr = SafeArrayGetElement(array, &i, &element)))
                return hr;
            arguments.push_back(std::move(element));
        }
        data_.arguments = std::move(arguments);
        return S_OK;
    }
    case Field::UserDescription:
        // Other types are refused rather than converted; an empty variant is accepted as well as a
        // string.
        if (val.vt != VT_EMPTY && val.vt != VT_BSTR)
            return E_INVALIDARG;
        return data_.userDescription.copy(&val);
    case Field::CeBasedMessage: {
        Variant flag;
        if (SUCCEEDED(hr = VariantChangeType(&flag, &val, 0, VT_BOOL)))
            data_.ceMark = flag.boolVal == VARIANT_TRUE;
        return hr;
    }
    case Field::Extended:
        for (auto& p : data_.extended) {
            if (!equalsNoCase(p.name, view(szpName)))
                continue;
            Variant converted;
            if (SUCCEEDED(VariantChangeType(&converted, &val, 0, p.type)))
                p.value = std::move(converted);
            return S_OK;  // a value that does not convert leaves the old one
        }
        // Putting a value never declares a parameter: the name must already be in the extended
        // list, which comes from ParseExtendedSchema, a loaded stream or a copied item.
        return E_FAIL;
    }
    return E_FAIL;
}

// Builds the value in a local first and touches the caller's variant only at the end, so a failure
// leaves it unchanged. A caller reusing a filled variant must clear it beforehand.
HRESULT CQVXDiagnosticLogItem::GetParam(BSTR szpName, VARIANT* pval)
{
    if (!pval)
        return E_FAIL;
    std::lock_guard lock(mutex_);
    Variant result;
    switch (fieldOf(view(szpName))) {
    case Field::Location: result = Variant(std::u16string_view(data_.location)); break;
    case Field::Provider: result = Variant(std::u16string_view(data_.provider)); break;
    case Field::UserName: result = Variant(std::u16string_view(data_.userName)); break;
    case Field::DateTime: result = Variant(data_.dateTime, VT_DATE); break;
    case Field::Kind:
    case Field::Severity: result = Variant(static_cast<std::int32_t>(data_.severity)); break;
    // Type is worked out from the audience: 1 gives 1, and every other audience, for example 3,
    // gives 2.
    case Field::Type: result = Variant(std::int32_t{data_.audience == 1 ? 1 : 2}); break;
    case Field::Audience: result = Variant(static_cast<std::int32_t>(data_.audience)); break;
    case Field::Verbosity: result = Variant(data_.verbosity); break;
    case Field::MsgText:
        result = data_.resourceId == -1 ? Variant(std::u16string_view(data_.messageText)) : Variant(data_.resourceId);
        break;
    case Field::ArgList: {
        // With no arguments the caller still gets an array, of length zero, not an empty variant.
        // SafeArrayPutElement copies each variant, so the caller's array is independent of the
        // item.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(data_.arguments.size()));
        if (!array)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(data_.arguments.size()); ++i)
            SafeArrayPutElement(array, &i, &data_.arguments[static_cast<std::size_t>(i)]);
        result.vt = VT_ARRAY | VT_VARIANT;
        result.parray = array;
        break;
    }
    case Field::UserDescription: result = data_.userDescription; break;
    case Field::CeBasedMessage: result = Variant(data_.ceMark); break;
    case Field::Extended: {
        const auto it = std::find_if(data_.extended.begin(), data_.extended.end(),
                                     [&](const ExtendedParameter& p) { return equalsNoCase(p.name, view(szpName)); });
        if (it == data_.extended.end())
            return E_FAIL;
        result = it->value;
        break;
    }
    }
    VariantInit(pval);  // the out value is overwritten, not cleared
    return result.detach(pval);
}

HRESULT CQVXDiagnosticLogItem::ExtendedParameterCount(ULONG* dwCount)
{
    if (!dwCount)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *dwCount = static_cast<ULONG>(data_.extended.size());
    return S_OK;
}

// Gives access by position, from 0 up to one below ExtendedParameterCount. VariantCopy clears its
// target first, so unlike in GetParam the caller's variant must be initialised. The name is
// allocated after the copy has worked, so a failure leaves no string to free.
HRESULT CQVXDiagnosticLogItem::ParameterNameAndValue(ULONG dwCount, BSTR* bstrName, VARIANT* vValue)
{
    if (!bstrName || !vValue)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (dwCount >= data_.extended.size())
        return E_INVALIDARG;
    const ExtendedParameter& p = data_.extended[dwCount];
    const HRESULT hr = VariantCopy(vValue, &p.value);
    if (FAILED(hr))
        return hr;
    *bstrName = allocate(p.name);
    return S_OK;
}

// Stores encoded bytes as the child, replacing the old one only when the chain depth is
// acceptable. The bytes are never altered afterwards, which lets copies of the item share them.
HRESULT CQVXDiagnosticLogItem::adoptChild(std::vector<std::uint8_t> bytes)
{
    if (LogItemStream::chainDepth(bytes) < 0)
        return E_FAIL;  // the chain below this item would be too deep
    std::lock_guard lock(mutex_);
    data_.child = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return S_OK;
}

// Stores a snapshot of the given object; later changes to that object do not reach this item. The
// old child goes first, so a failure leaves the item with none, and null simply removes it.
HRESULT CQVXDiagnosticLogItem::SetChild(IUnknown* pUnk)
{
    {
        std::lock_guard lock(mutex_);
        data_.child.reset();
    }
    if (!pUnk)
        return S_OK;
    ComPtr<IQVXDiagnosticLogItem> item;
    ComPtr<IErrorInfo> error;
    ComPtr<CQVXDiagnosticLogItem> made;
    // An object that is not a log item may still be an error object; its description, GUID, source
    // and help details are then carried over into a new item. An object offering neither interface
    // is refused.
    if (FAILED(pUnk->QueryInterface(IQVXDiagnosticLogItem::kIid, item.putVoid()))) {
        if (FAILED(pUnk->QueryInterface(IID_IErrorInfo, error.putVoid())))
            return E_INVALIDARG;
        made = kv::com::make<CQVXDiagnosticLogItem>();
        Bstr description, source, helpFile;
        GUID guid{};
        DWORD context = 0;
        error->GetDescription(description.out());
        error->GetGUID(&guid);
        error->GetHelpContext(&context);
        error->GetHelpFile(helpFile.out());
        error->GetSource(source.out());
        made->SetDescription(description.get() ? description.get() : const_cast<LPOLESTR>(u""));
        made->SetGUID(guid);
        made->SetHelpContext(context);
        made->SetHelpFile(helpFile.get() ? helpFile.get() : const_cast<LPOLESTR>(u""));
        made->SetSource(source.get() ? source.get() : const_cast<LPOLESTR>(u""));
        item = static_cast<IQVXDiagnosticLogItem*>(made.get());
    }
    // Default user name, as FillDefaultUserName does, through the interface.
    Bstr userNameField(u"username");
    Variant user;
    // The default name is put on the given item itself before it is saved, so the caller's object
    // changes too. If the lookup fails the name stays empty and the child is still stored.
    if (SUCCEEDED(item->GetParam(userNameField.get(), &user)) && user.vt == VT_BSTR && SysStringLen(user.bstrVal) == 0) {
        std::u16string name;
        if (SUCCEEDED(LookupUserName(name)))
            item->PutParam(userNameField.get(), Variant(std::u16string_view(name)));
    }
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    std::vector<std::uint8_t> bytes;
    ULARGE_INTEGER size{};
    // The size is checked before anything is written, so an oversized item is turned down without
    // filling the memory stream.
    if (FAILED(item.as(persist)) || FAILED(persist->GetSizeMax(&size)) || size.QuadPart > LogItemStream::kMaxSize ||
        FAILED(kv::com::createMemoryStream({}, stream.put())) || FAILED(persist->Save(stream.get(), TRUE)) ||
        FAILED(kv::com::memoryStreamBytes(stream.get(), bytes)))
        return E_FAIL;
    return adoptChild(std::move(bytes));
}

// Unlike SetChild, this fills in no user name and keeps the old child when encoding or the depth
// check fails.
HRESULT CQVXDiagnosticLogItem::ReplaceChild(CQVXDiagnosticLogItem& child)
{
    std::vector<std::uint8_t> bytes;
    const HRESULT hr = child.SaveBytes(bytes);
    return FAILED(hr) ? hr : adoptChild(std::move(bytes));
}

// Decodes a fresh item on each call, so changes to it reach this item only when it is stored
// again. The lock covers just the copy of the pointer, which keeps the bytes alive during
// decoding. Null means either no child or bytes that do not decode.
ComPtr<CQVXDiagnosticLogItem> CQVXDiagnosticLogItem::loadChild()
{
    std::shared_ptr<const std::vector<std::uint8_t>> child;
    {
        std::lock_guard lock(mutex_);
        child = data_.child;
    }
    if (!child)
        return nullptr;
    auto item = kv::com::make<CQVXDiagnosticLogItem>();
    if (FAILED(item->LoadBytes(*child)))
        return nullptr;
    return item;
}

HRESULT CQVXDiagnosticLogItem::GetChild(IUnknown** ppUnk)
{
    if (!ppUnk)
        return E_POINTER;
    *ppUnk = nullptr;
    // loadChild returns null in two cases, so the presence of a child is checked first: none gives
    // S_OK with a null result, an unreadable one gives E_FAIL.
    bool hasChild;
    {
        std::lock_guard lock(mutex_);
        hasChild = data_.child != nullptr;
    }
    if (!hasChild)
        return S_OK;
    auto child = loadChild();
    if (!child)
        return E_FAIL;
    return static_cast<IQVXDiagnosticLogItemEx*>(child.get())->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
}

// No class id is given, so helpers that write one ahead of the data, such as OleSaveToStream, do
// not work with this class; Save is called directly, as SetChild does.
HRESULT CQVXDiagnosticLogItem::GetClassID(CLSID*) { return E_NOTIMPL; }
HRESULT CQVXDiagnosticLogItem::IsDirty() { return E_NOTIMPL; }
HRESULT CQVXDiagnosticLogItem::InitNew() { return E_NOTIMPL; }

HRESULT CQVXDiagnosticLogItem::LoadBytes(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    std::size_t consumed = 0;
    const HRESULT hr = LogItemStream::decode(bytes, data_, consumed);
    invalidateCache();
    // Here the bytes must hold exactly one item, so anything left over is an error, whereas Load
    // lets other data follow. data_ has already been decoded into by then.
    if (SUCCEEDED(hr) && consumed != bytes.size())
        return E_FAIL;
    return hr;
}

HRESULT CQVXDiagnosticLogItem::SaveBytes(std::vector<std::uint8_t>& out)
{
    std::lock_guard lock(mutex_);
    return LogItemStream::encode(data_, out);
}

// Encodes the item with the current time and user name supplied for unset fields, without storing
// them in data_. An item with a child gives nullopt and the caller needs another route;
// FillDefaultTime is the method that reaches into children.
std::optional<HRESULT> CQVXDiagnosticLogItem::SaveBytesWithDefaults(std::vector<std::uint8_t>& out)
{
    std::u16string userName;
    std::lock_guard lock(mutex_);
    if (data_.child)
        return std::nullopt;
    LogItemStream::Defaults defaults;
    if (data_.dateTime == 0)
        defaults.dateTime = utcNow();
    if (data_.userName.empty() && SUCCEEDED(LookupUserName(userName)))
        defaults.userName = userName;
    return LogItemStream::encode(data_, out, defaults);
}

HRESULT CQVXDiagnosticLogItem::Load(IStream* pStm)
{
    if (!pStm)
        return E_POINTER;
    // The item is read from the bytes left in the stream (at most the largest item), and
    // the stream is then placed just after it.
    STATSTG stat{};
    ULARGE_INTEGER start{};
    LARGE_INTEGER zero{};
    HRESULT hr = pStm->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr))
        hr = pStm->Seek(zero, STREAM_SEEK_CUR, &start);
    if (FAILED(hr))
        return hr;
    // A position at or past the end counts as nothing left, which also keeps the unsigned
    // subtraction from wrapping round.
    const ULONGLONG left = stat.cbSize.QuadPart > start.QuadPart ? stat.cbSize.QuadPart - start.QuadPart : 0;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<ULONGLONG>(left, LogItemStream::kMaxSize)));
    ULONG read = 0;
    if (FAILED(hr = pStm->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)))
        return hr;
    bytes.resize(read);
    std::size_t consumed = 0;
    {
        std::lock_guard lock(mutex_);
        hr = LogItemStream::decode(bytes, data_, consumed);
        invalidateCache();
    }
    // The read may have run past the item, so the position is set from the bytes decoded. Starting
    // at 100 with 400 bytes read and 250 used, the stream ends at 350; if decoding fails it ends
    // at 500.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(start.QuadPart + (SUCCEEDED(hr) ? consumed : read));
    pStm->Seek(end, STREAM_SEEK_SET, nullptr);
    return hr;
}

HRESULT CQVXDiagnosticLogItem::Save(IStream* pStm, BOOL)
{
    if (!pStm)
        return E_POINTER;
    std::vector<std::uint8_t> bytes;
    HRESULT hr = SaveBytes(bytes);
    if (FAILED(hr))
        return hr;
    ULONG written = 0;
    hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // A stream may report success after a short write; that is turned into an error because a
    // truncated item could not be read back.
    if (SUCCEEDED(hr) && written != bytes.size())
        hr = STG_E_MEDIUMFULL;
    return hr;
}

// Encodes the whole item to measure it, so the size is exact for that moment. The lock is released
// in between, so a change before Save can alter the size.
HRESULT CQVXDiagnosticLogItem::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (!pcbSize)
        return E_POINTER;
    std::vector<std::uint8_t> bytes;
    const HRESULT hr = SaveBytes(bytes);
    if (FAILED(hr))
        return hr;
    pcbSize->QuadPart = bytes.size();
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::GetGUID(GUID* pGUID)
{
    if (!pGUID)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *pGUID = data_.errorGuid;
    return S_OK;
}

// The source of the error-info view and the provider field are the same value, so SetSource also
// changes which provider's resources are used.
HRESULT CQVXDiagnosticLogItem::GetSource(BSTR* pBstrSource)
{
    if (!pBstrSource)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *pBstrSource = allocate(data_.provider);
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::GetHelpFile(BSTR* pBstrHelpFile)
{
    if (!pBstrHelpFile)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *pBstrHelpFile = allocate(data_.helpFile);
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::GetHelpContext(DWORD* pdwHelpContext)
{
    if (!pdwHelpContext)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *pdwHelpContext = data_.helpContext;
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::GetDescription(BSTR* pBstrDescription)
{
    if (!pBstrDescription)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // The low 16 bits of an LCID are its language id, so 0x00010407 and 0x00000407 share a cached
    // text. Another language rebuilds it, since resource strings may differ.
    const unsigned language = kv::text::currentLcid() & 0xFFFF;
    // An empty cache means "not built", so a description that is itself empty is worked out again
    // on every call.
    if (descriptionCache_.empty() || cacheLanguage_ != language) {
        descriptionCache_ = describe();
        cacheLanguage_ = language;
    }
    *pBstrDescription = allocate(descriptionCache_);
    return S_OK;
}

// Builds the shown text in three steps: find the base text, neutralise references that have no
// argument, then expand the rest. It reads data_ without locking, so the caller must hold the
// mutex, as GetDescription does.
std::u16string CQVXDiagnosticLogItem::describe()
{
    std::u16string base;
    if (data_.resourceId == -1) {
        base = data_.messageText;
    } else if (auto text = ProviderResourceCache::instance().loadString(
                   data_.provider, static_cast<std::uint32_t>(data_.resourceId), kResourceBufferChars)) {
        // An empty string means the provider's resources were found but not this id, so id 1001
        // shows as "ID = 1001". The branch below is for resources that could not be loaded at all.
        base = !text->empty() ? *text : kv::text::formatMessage(std::u16string_view(u"ID = %1!i!"), {data_.resourceId});
    } else {
        base = kv::text::formatMessage(std::u16string_view(coreStrings().loadUtf16(kIdsNoProviderResources)),
                                       {std::u16string_view(data_.provider), data_.resourceId});
    }
    const std::size_t count = data_.arguments.size();
    // References beyond the arguments show "(null)" where a type follows them.
    for (std::size_t k = count + 1; base.find(percent(k)) != std::u16string::npos; ++k) {
        const std::u16string ref = percent(k) + u"!";
        for (auto at = base.find(ref); at != std::u16string::npos;) {
            // With one argument, "%2!s!" matches here: the reference, its type character and the
            // character after it are replaced by "(null)". In "%2!08x!" the character after "!" is
            // 0, which is no type, so that reference is left and the search moves on.
            if (at + ref.size() + 1 < base.size() && kInsertionTypes.find(base[at + ref.size()]) != std::u16string_view::npos) {
                // A copy: the reference would point into the text that replaceAll changes.
                const std::u16string reference = base.substr(at, ref.size() + 2);
                replaceAll(base, reference, u"(null)");
                at = base.find(ref);
            } else {
                at = base.find(ref, at + 1);
            }
        }
    }
    // Without arguments the text is not run through formatMessage, so a plain "%1" in it stays as
    // written.
    if (count == 0)
        return base;
    std::vector<std::u16string> texts(count);  // converted strings live until the expansion is done
    std::vector<kv::text::FormatArg> args;
    args.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Short integers, characters and strings are passed on as they are. Other values are
        // shaped by the type their reference asks for: a VT_I4 of 255 becomes the text "255" for
        // "%1" but stays the number 255 for "%1!x!". An empty argument counts as 0.
        const VARIANT& a = data_.arguments[i];
        if (a.vt == VT_I2) {
            args.emplace_back(std::int32_t{a.iVal});
        } else if (a.vt == VT_I1) {
            args.emplace_back(std::int32_t{static_cast<std::int8_t>(a.cVal)});
        } else if (a.vt == VT_BSTR) {
            args.emplace_back(view(a.bstrVal));
        } else {
            const Variant zero(std::int32_t{0});
            const VARIANT& value = a.vt == VT_EMPTY ? static_cast<const VARIANT&>(zero) : a;
            const auto type = insertionType(base, i + 1).value_or(u's');
            LONG n = 0;
            if (type == u's' || type == u'S' || type == u'\0') {
                if (SUCCEEDED(toText(value, texts[i])))
                    args.emplace_back(std::u16string_view(texts[i]));
                else
                    args.emplace_back(static_cast<const char16_t*>(nullptr));  // shown as a bad insert
            } else if (SUCCEEDED(toI4(value, n))) {
                args.emplace_back(std::int32_t{n});
            } else {
                args.emplace_back(static_cast<const char16_t*>(nullptr));
            }
        }
    }
    return kv::text::formatMessage(std::u16string_view(base), std::span<const kv::text::FormatArg>(args));
}

HRESULT CQVXDiagnosticLogItem::SetGUID(REFGUID rguid)
{
    std::lock_guard lock(mutex_);
    data_.errorGuid = rguid;
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::SetSource(LPOLESTR szSource)
{
    std::lock_guard lock(mutex_);
    data_.provider = szSource ? szSource : u"";
    invalidateCache();
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::SetDescription(LPOLESTR szDescription)
{
    std::lock_guard lock(mutex_);
    data_.messageText = szDescription ? szDescription : u"";
    // Text set here replaces a resource message, so the id must go back to -1 or describe would go
    // on loading the resource.
    data_.resourceId = -1;
    invalidateCache();
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::SetHelpFile(LPOLESTR szHelpFile)
{
    std::lock_guard lock(mutex_);
    data_.helpFile = szHelpFile ? szHelpFile : u"";
    return S_OK;
}

HRESULT CQVXDiagnosticLogItem::SetHelpContext(DWORD dwHelpContext)
{
    std::lock_guard lock(mutex_);
    data_.helpContext = dwHelpContext;
    return S_OK;
}

// Takes the snapshot under the source's lock and releases it before locking this item, so two
// items copying each other cannot deadlock. Only data_ is carried over; the result, the wait event
// and the module lock state stay with each item.
void CQVXDiagnosticLogItem::CopyItem(CQVXDiagnosticLogItem& source)
{
    LogItemData copy = source.Data();
    std::lock_guard lock(mutex_);
    data_ = std::move(copy);
    invalidateCache();
}

// Returns a snapshot that can be read without the lock. Child bytes are shared with the item, not
// duplicated.
LogItemData CQVXDiagnosticLogItem::Data()
{
    std::lock_guard lock(mutex_);
    return data_;
}

// Scans the text for keywords and quoted strings instead of parsing XML. From <element name="Size"
// dt:type="int"/> it takes the first quoted string, "size", as the name and the one after dt:type
// as the type, giving an integer parameter. The new list replaces the old one together with its
// values.
void CQVXDiagnosticLogItem::ParseExtendedSchema(std::u16string_view schema)
{
    std::u16string text(schema);
    std::transform(text.begin(), text.end(), text.begin(), lower);
    const auto quoted = [&](std::size_t from, std::size_t& end) -> std::optional<std::u16string> {
        const auto open = text.find(u'"', from);
        if (open == std::u16string::npos)
            return std::nullopt;
        end = text.find(u'"', open + 1);
        if (end == std::u16string::npos)
            return std::nullopt;
        std::u16string value = text.substr(open + 1, end - open - 1);
        // Where the schema's quotes are escaped, as in name=\"size\", the backslash before the
        // closing quote ends up in the value and is dropped here.
        if (!value.empty() && value.back() == u'\\')
            value.pop_back();
        return value;
    };
    std::vector<ExtendedParameter> declared;
    std::size_t at = text.find(u"element");
    while (at != std::u16string::npos && at > 0) {
        std::size_t scan = 0;
        const auto name = quoted(at, scan);
        if (!name)
            break;
        std::u16string type = u"Unknown";
        auto typeAt = text.find(u"dt:type", scan);
        if (typeAt == std::u16string::npos)
            typeAt = text.find(u"type", scan);
        const auto next = text.find(u"element", scan);
        std::size_t typeEnd = 0;
        // A type found beyond the next "element" belongs to that one, so the current parameter
        // keeps "Unknown" and becomes a string.
        if (typeAt != std::u16string::npos && (next == std::u16string::npos || typeAt < next)) {
            if (auto t = quoted(typeAt, typeEnd)) {
                type = *t;
                scan = typeEnd;
            }
        }
        declared.push_back({*name, SchemaTypeNameToVarType(type), Variant()});
        at = text.find(u"element", scan);
    }
    std::lock_guard lock(mutex_);
    data_.extended = std::move(declared);
    invalidateCache();
}

// Names and types stay declared, so new values can be put without parsing the schema again.
void CQVXDiagnosticLogItem::ClearExtendedValues()
{
    std::lock_guard lock(mutex_);
    for (auto& p : data_.extended)
        p.value.clear();
}

// Checks that the message can be expanded with its arguments; it produces no text. References are
// tested from %1 upwards until a number does not occur in the text, which ends the check with
// S_OK.
HRESULT CQVXDiagnosticLogItem::FormatMessageText()
{
    std::lock_guard lock(mutex_);
    std::u16string base;
    if (data_.resourceId == -1) {
        if (data_.messageText.empty()) {
            SetErrorInfoText(u"The message text is an empty string");
            return E_FAIL;
        }
        base = data_.messageText;
    } else {
        const auto text = ProviderResourceCache::instance().loadString(
            data_.provider, static_cast<std::uint32_t>(data_.resourceId), kResourceBufferChars);
        if (!text) {
            SetErrorInfoText(u"Failed to load the resource DLL");
            return E_FAIL;
        }
        if (text->empty()) {
            SetErrorInfoText(u"Failed to load the resource ID from the resource DLL");
            return E_FAIL;
        }
        base = *text;
    }
    for (std::size_t n = 1;; ++n) {
        const auto type = insertionType(base, n);
        if (!type)
            return S_OK;
        // Floating-point insertions are refused whatever the argument, and without setting an
        // error text.
        if (std::u16string_view(u"eEfgG").find(*type) != std::u16string_view::npos)
            return E_FAIL;
        VARTYPE expected = VT_EMPTY;  // no type character after "!": nothing fits
        if (*type == u'c' || *type == u'C')
            expected = VT_I2;
        else if (*type == u's' || *type == u'S')
            expected = VT_BSTR;
        else if (*type != u'\0')
            expected = VT_I4;
        if (n > data_.arguments.size()) {
            SetErrorInfoText(u"The message required more insertion arguments");
            return E_FAIL;
        }
        const VARTYPE vt = data_.arguments[n - 1].vt;
        // The listed types must equal the expected one, while any other type fits only an integer
        // insertion. So VT_BSTR fits "%1", VT_I2 fits "%1!c!" and VT_I4 fits "%1!d!", but VT_I4
        // does not fit "%1".
        const bool exact = vt == VT_EMPTY || vt == VT_I2 || vt == VT_BSTR || vt == VT_I1;
        if (expected == VT_EMPTY || (exact ? vt != expected : expected != VT_I4)) {
            SetErrorInfoText(u"An insertion argument was an incorrect type");
            return E_FAIL;
        }
    }
}

// Cuts audit items out of the whole chain below this one. For a chain of audit A, B, audit C, D,
// the loop skips A and stops at B, the recursive call makes D the child of B, and B is then stored
// here. If only audit items follow, the child is removed.
void CQVXDiagnosticLogItem::RemoveAuditChildren()
{
    std::lock_guard lock(mutex_);
    auto current = loadChild();
    while (current && (current->Data().severity & QVXDiagSeverity_Audit))
        current = current->loadChild();
    if (!current) {
        data_.child.reset();
        return;
    }
    current->RemoveAuditChildren();
    // The cleaned item is a decoded copy, so without storing it the removal would be lost.
    SetChild(static_cast<IQVXDiagnosticLogItemEx*>(current.get()));
}

// Works down the chain: each child is decoded, filled in and stored again. The description does
// not depend on the time, so the cache can stay.
void CQVXDiagnosticLogItem::FillDefaultTime()
{
    std::lock_guard lock(mutex_);
    if (data_.dateTime == 0)
        data_.dateTime = utcNow();
    if (auto child = loadChild()) {
        child->FillDefaultTime();
        SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get()));
    }
}

// Fills in this item only; SetChild gives a child its default name when it is stored. A failed
// lookup leaves the name empty.
void CQVXDiagnosticLogItem::FillDefaultUserName()
{
    std::lock_guard lock(mutex_);
    std::u16string name;
    if (data_.userName.empty() && SUCCEEDED(LookupUserName(name)))
        data_.userName = name;
}

// The result is kept outside data_, so it is neither saved to a stream nor passed on by CopyItem.
void CQVXDiagnosticLogItem::SetResult(HRESULT hr)
{
    std::lock_guard lock(mutex_);
    result_ = hr;
}

HRESULT CQVXDiagnosticLogItem::GetResult()
{
    std::lock_guard lock(mutex_);
    return result_;
}

void CQVXDiagnosticLogItem::SetWaitEvent(std::shared_ptr<kv::threads::Event> event)
{
    std::lock_guard lock(mutex_);
    waitEvent_ = std::move(event);
}

// Hands out shared ownership, so a waiter can go on using the event after the item is gone or has
// been given another one.
std::shared_ptr<kv::threads::Event> CQVXDiagnosticLogItem::GetWaitEvent()
{
    std::lock_guard lock(mutex_);
    return waitEvent_;
}

// Lets the module unload count ignore this item while it still exists. The flag makes repeated
// calls release only once, and it tells the destructor to take the lock back, so that the base's
// own unlock leaves the count balanced.
void CQVXDiagnosticLogItem::ReleaseModuleLock()
{
    std::lock_guard lock(mutex_);
    if (!moduleLockReleased_) {
        moduleLockReleased_ = true;
        kv::com::moduleUnlock();
    }
}

}  // namespace kv::diagnostics
