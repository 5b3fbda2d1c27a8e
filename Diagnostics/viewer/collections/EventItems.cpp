/*
 * Hands the report's selected events to automation clients. Creating the collection takes a
 * snapshot of the selected row numbers in a two-dimensional array, which also becomes the host's
 * current event array. An item keeps only its place in that array; reading a field looks up the
 * row number there and asks the host for the text, so texts are fetched at the time of the call.
 */
#include "Diagnostics/viewer/collections/EventItems.h"

#include "Diagnostics/viewer/collections/CollectionErrors.h"

#include "platform/com/Enumerators.h"

namespace kv::viewer {

using kv::com::ComPtr;
using kv::com::Variant;

namespace {

// Entries lie along the second dimension: bounds 0 to 2 give 3, and an upper bound of -1 gives 0.
// A null array or one of another shape counts as empty.
LONG entryCount(SAFEARRAY* events)
{
    LONG lower = 0, upper = -1;
    if (!events || SafeArrayGetDim(events) != 2 || FAILED(SafeArrayGetLBound(events, 2, &lower)) ||
        FAILED(SafeArrayGetUBound(events, 2, &upper)))
        return 0;
    return upper - lower + 1;
}

}  // namespace

CEventItems::CEventItems(ComPtr<IUnknown> control, CollectionHost& host, SharedArray events)
    : control_(std::move(control)), host_(host), events_(std::move(events))
{
}

HRESULT CEventItems::create(IUnknown* control, CollectionHost& host, std::optional<LONG> clickedRow, IEventItems** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    std::vector<LONG> rows = host.selectedRows();
    // The clicked row is only a fallback; an existing selection wins, even if it does not contain
    // that row.
    if (rows.empty() && clickedRow)
        rows.push_back(*clickedRow);
    SharedArray events = makeSharedArray({2, ULONG(rows.size())});
    if (!events)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < LONG(rows.size()); ++i) {
        // Element 0 of each entry holds the row number; element 1 is not filled here.
        const LONG indices[] = {0, i};
        Variant row(std::int32_t{rows[std::size_t(i)]});
        SafeArrayPutElement(events.get(), indices, &row);
    }
    ComPtr<CEventItems> collection;
    if (HRESULT hr = kv::com::tryMake(collection, ComPtr<IUnknown>(control), host, events); FAILED(hr))
        return hr;
    // Done only once the collection exists, so after a failure the host still has its former
    // array.
    host.replaceEventArray(std::move(events));
    *out = collection.detach();
    return S_OK;
}

const kv::com::DispatchTable& CEventItems::dispatchTable()
{
    using C = CEventItems;
    static const kv::com::DispatchTable table{
        method<&C::Item>(0, u"Item"),
        propGet<&C::get_Count>(2, u"Count"),
        propGet<&C::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
    };
    return table;
}

HRESULT CEventItems::get_Count(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = entryCount(events_.get());
    return S_OK;
}

std::optional<LONG> CEventItems::row(LONG i) const
{
    const LONG indices[] = {0, i};
    void* slot = nullptr;
    // The pointer leads into the array itself, which events_ keeps alive, so nothing is to be
    // freed.
    if (FAILED(SafeArrayPtrOfIndex(events_.get(), indices, &slot)))
        return std::nullopt;
    const auto* value = static_cast<const VARIANT*>(slot);
    if (value->vt != VT_I4)
        return std::nullopt;
    return value->lVal;
}

HRESULT CEventItems::Item(LONG Index, IEventItem** EventItem)
{
    if (!EventItem)
        return E_POINTER;
    *EventItem = nullptr;
    if (Index < 1 || Index > entryCount(events_.get()))
        return reportCollectionError(IEventItems::kIid, kIdsIndexOutOfRange);
    ComPtr<CEventItem> item;
    // Callers count from 1 and the array from 0, so Item(1) refers to entry 0.
    if (HRESULT hr = kv::com::tryMake(item, ComPtr<CEventItems>(this), Index - 1); FAILED(hr))
        return hr;
    *EventItem = item.detach();
    return S_OK;
}

HRESULT CEventItems::get__NewEnum(IUnknown** ppUnk)
{
    ComPtr<CEventItems> self(this);
    return kv::com::IndexEnumerator::create(
        {ComPtr<IUnknown>(static_cast<IEventItems*>(this)), [self](LONG* count) { return self->get_Count(count); },
         [self](LONG index, IDispatch** item) {
             // Item hands out an IEventItem, so a local pointer takes it, and its reference passes
             // on to the enumerator as an IDispatch. The 1 below is the first index, matching
             // Item.
             IEventItem* event = nullptr;
             const HRESULT hr = self->Item(index, &event);
             *item = event;
             return hr;
         },
         1},
        ppUnk);
}

// --- CEventItem ---

const kv::com::DispatchTable& CEventItem::dispatchTable()
{
    using C = CEventItem;
    static const kv::com::DispatchTable table{
        method<&C::GetFieldValue>(1, u"GetFieldValue"),
    };
    return table;
}

HRESULT CEventItem::GetFieldValue(BSTR FieldName, VARIANT* FieldValue)
{
    if (!FieldValue)
        return E_POINTER;
    const std::u16string_view name(FieldName ? FieldName : u"", SysStringLen(FieldName));
    const std::optional<LONG> row = events_->row(index_);
    if (!row)
        return reportCollectionError(IEventItem::kIid, kIdsIndexOutOfRange);
    const EventFieldText field = events_->host().eventFieldText(*row, name);
    switch (field.kind) {
    case EventFieldText::Kind::notCached:
        // An event that is not cached is no error: the caller's variant stays as it was.
        return S_OK;
    case EventFieldText::Kind::unknownField:
        return reportCollectionError(IEventItem::kIid, kIdsNotAFieldName, name);
    case EventFieldText::Kind::text:
        break;
    }
    // The new text is allocated before the old value is cleared, so running out of memory leaves
    // the caller's variant intact.
    BSTR text = SysAllocStringLen(field.text.data(), UINT(field.text.size()));
    if (!text)
        return E_OUTOFMEMORY;
    // Frees what the variant held before, so the caller must pass an initialized one.
    VariantClear(FieldValue);
    FieldValue->vt = VT_BSTR;
    FieldValue->bstrVal = text;
    return S_OK;
}

}  // namespace kv::viewer
