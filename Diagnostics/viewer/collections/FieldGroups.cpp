/*
 * Exposes the field table's groups, apart from the base group and groups without a display name,
 * as COM items to look up, enumerate and switch on or off. The array fixes how many entries there
 * are; names and selection are read from the table at each call. An item holds an index and a
 * reference to its collection, and group() turns that index into a table group by repeating the
 * filter that create() used, so the two walks must stay alike. Setting IncludeFields sends the
 * table a complete list of selected display names.
 */
#include "Diagnostics/viewer/collections/FieldGroups.h"

#include "Diagnostics/viewer/collections/CollectionErrors.h"

#include "platform/com/Enumerators.h"
#include "platform/com/Bstr.h"

namespace kv::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

namespace {

HRESULT copyOut(std::u16string_view text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Entries lie along the second dimension, and an empty one has an upper bound just below its lower
// bound, so 0 and -1 give 0. A null array, another number of dimensions or a failed bound call
// also counts as empty.
LONG entryCount(SAFEARRAY* groups)
{
    LONG lower = 0, upper = -1;
    if (!groups || SafeArrayGetDim(groups) != 2 || FAILED(SafeArrayGetLBound(groups, 2, &lower)) ||
        FAILED(SafeArrayGetUBound(groups, 2, &upper)))
        return 0;
    return upper - lower + 1;
}

// The pVal of the table's IsSelectedGroup for a display name.
bool isSelected(const FieldTable& table, std::u16string_view displayName)
{
    const Bstr name(displayName);
    VARIANT_BOOL selected = 0, shared = 0;
    // A failed lookup counts as not selected; `shared` is there because the call takes two
    // results.
    return SUCCEEDED(table.get_IsSelectedGroup(name.get(), &selected, &shared)) && selected != 0;
}

}  // namespace

// Folds A to Z by hand, independent of locale. The constant is compared as it stands, so it has to
// be in lower case to match.
bool isBaseGroupName(std::u16string_view displayName)
{
    if (displayName.size() != kBaseGroup.size())
        return false;
    for (std::size_t i = 0; i < displayName.size(); ++i) {
        char16_t c = displayName[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != kBaseGroup[i])
            return false;
    }
    return true;
}

CFieldGroups::CFieldGroups(ComPtr<IUnknown> control, CollectionHost& host, SharedArray groups)
    : control_(std::move(control)), host_(host), groups_(std::move(groups))
{
}

HRESULT CFieldGroups::create(IUnknown* control, CollectionHost& host, IFieldGroups** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    SharedArray groups = host.groupArray();
    if (!groups)
        return E_OUTOFMEMORY;
    // An array that already has entries is taken over unchanged, so a later read does not rebuild
    // its flags.
    if (entryCount(groups.get()) == 0) {
        const FieldTable& table = host.fields();
        LONG n = 0;
        for (const FieldGroup& group : table.groups()) {
            if (group.displayName.empty() || isBaseGroupName(group.displayName))
                continue;
            // SafeArrayRedim can change just the last dimension, which is why the entries lie
            // there and the two elements in the first. With Pumps and a selected Tanks beside the
            // base group, the array grows to one entry, then two, holding {0, 0} and {1, 1}.
            const SAFEARRAYBOUND bound{ULONG(n + 1), 0};
            if (HRESULT hr = SafeArrayRedim(groups.get(), &bound); FAILED(hr))
                return hr;
            const LONG ordinal[] = {0, n}, flag[] = {1, n};
            Variant index(std::int32_t{n});
            Variant include(std::int16_t(isSelected(table, group.displayName) ? 1 : 0));
            SafeArrayPutElement(groups.get(), ordinal, &index);
            SafeArrayPutElement(groups.get(), flag, &include);
            ++n;
        }
    }
    ComPtr<CFieldGroups> collection;
    if (HRESULT hr = kv::com::tryMake(collection, ComPtr<IUnknown>(control), host, std::move(groups)); FAILED(hr))
        return hr;
    *out = collection.detach();
    return S_OK;
}

const kv::com::DispatchTable& CFieldGroups::dispatchTable()
{
    using C = CFieldGroups;
    static const kv::com::DispatchTable table{
        propGet<&C::get_Count>(1, u"Count"),
        method<&C::Item>(0, u"Item"),
        propGet<&C::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
    };
    return table;
}

HRESULT CFieldGroups::get_Count(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = entryCount(groups_.get());
    return S_OK;
}

// The pointer leads into the array itself, so a write through it changes the stored entry, and it
// must not be kept across a resize. A bad index gives null, which the items use as their test for
// existence.
VARIANT* CFieldGroups::entry(LONG i, LONG element) const
{
    const LONG indices[] = {element, i};
    void* slot = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(groups_.get(), indices, &slot)))
        return nullptr;
    return static_cast<VARIANT*>(slot);
}

const FieldGroup* CFieldGroups::group(LONG i) const
{
    if (i < 0)
        return nullptr;
    for (const FieldGroup& group : host_.fields().groups()) {
        if (group.displayName.empty() || isBaseGroupName(group.displayName))
            continue;
        // Counts down over the groups that pass the filter: for i = 1, Pumps brings it to 0 and
        // Tanks, the next one, is returned.
        if (i-- == 0)
            return &group;
    }
    return nullptr;
}

HRESULT CFieldGroups::itemAt(LONG i, IFieldGroup** item)
{
    ComPtr<CFieldGroup> object;
    // The item gets a counted reference to this collection, so the array outlives the caller's own
    // reference to it.
    if (HRESULT hr = kv::com::tryMake(object, ComPtr<CFieldGroups>(this), i); FAILED(hr))
        return hr;
    *item = object.detach();
    return S_OK;
}

HRESULT CFieldGroups::Item(VARIANT Index, IFieldGroup** ppVal)
{
    if (!ppVal)
        return E_POINTER;
    *ppVal = nullptr;
    Variant value;
    // Resolves an index passed by reference, as scripts do with variables, so the type tests below
    // see the value itself.
    if (HRESULT hr = VariantCopyInd(&value, &Index); FAILED(hr))
        return hr;
    const LONG count = entryCount(groups_.get());
    // Strings are tested before any conversion, so "2" is looked up as a name and not as the
    // second item. The match is with `name`, not the display name, and is case-sensitive; a null
    // BSTR counts as empty text.
    if (value.vt == VT_BSTR) {
        const std::u16string_view wanted(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
        for (LONG i = 0; i < count; ++i)
            if (const FieldGroup* g = group(i); g && g->name == wanted)
                return itemAt(i, ppVal);
        return reportCollectionError(IFieldGroups::kIid, kIdsNoSuchFieldGroup, wanted);
    }
    if (HRESULT hr = value.changeType(VT_I4); FAILED(hr))
        return hr;
    const LONG i = value.lVal - 1;
    if (value.lVal < 1 || i >= count)
        return reportCollectionError(IFieldGroups::kIid, kIdsIndexOutOfRange);
    return itemAt(i, ppVal);
}

HRESULT CFieldGroups::get__NewEnum(IUnknown** ppUnk)
{
    // Both callbacks hold this reference, which keeps the collection alive while the enumerator
    // exists. The closing 1 fits Item, which refuses 0.
    ComPtr<CFieldGroups> self(this);
    return kv::com::IndexEnumerator::create(
        {ComPtr<IUnknown>(static_cast<IFieldGroups*>(this)), [self](LONG* count) { return self->get_Count(count); },
         [self](LONG index, IDispatch** item) {
             Variant v(std::int32_t{index});
             IFieldGroup* group = nullptr;
             // The reference that Item hands out passes on to the enumerator without another
             // AddRef; on failure `group` is still null.
             const HRESULT hr = self->Item(v, &group);
             *item = group;
             return hr;
         },
         1},
        ppUnk);
}

// --- CFieldGroup ---

const kv::com::DispatchTable& CFieldGroup::dispatchTable()
{
    using C = CFieldGroup;
    static const kv::com::DispatchTable table{
        propGet<&C::get_Name>(1, u"Name"),
        propGet<&C::get_DisplayName>(2, u"DisplayName"),
        propGet<&C::get_IncludeFields>(3, u"IncludeFields").types({VT_BOOL}),
        propPut<&C::put_IncludeFields>(3, u"IncludeFields").types({VT_BOOL}),
    };
    return table;
}

HRESULT CFieldGroup::get_Name(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    // Without an entry the result is left untouched and the call succeeds; an entry whose group is
    // gone from the table gives an empty string.
    if (!groups_->entry(index_, 0))
        return S_OK;
    const FieldGroup* group = groups_->group(index_);
    return copyOut(group ? std::u16string_view(group->name) : std::u16string_view(), pVal);
}

HRESULT CFieldGroup::get_DisplayName(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    if (!groups_->entry(index_, 0))
        return S_OK;
    const FieldGroup* group = groups_->group(index_);
    return copyOut(group ? std::u16string_view(group->displayName) : std::u16string_view(), pVal);
}

HRESULT CFieldGroup::get_IncludeFields(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_POINTER;
    // The stored flag is not consulted: the entry just has to exist, and the answer comes from the
    // table's current selection.
    if (!groups_->entry(index_, 0))
        return S_OK;
    const FieldGroup* group = groups_->group(index_);
    *pVal = group && isSelected(groups_->host().fields(), group->displayName) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The entries count the non-base groups, so the walk passes over the base group (which
// keeps its own state) and gives every other group's state to SelectedGroups.
HRESULT CFieldGroup::put_IncludeFields(VARIANT_BOOL newVal)
{
    VARIANT* flag = groups_->entry(index_, 1);
    if (!flag)
        return S_OK;
    FieldTable& table = groups_->host().fields();
    const FieldGroup* chosen = groups_->group(index_);
    if (!chosen)
        return S_OK;
    std::vector<std::u16string_view> selected;
    for (const FieldGroup& group : table.groups()) {
        if (group.displayName.empty())
            continue;
        // Comparing addresses works because group() returns a pointer into this same list. The
        // chosen group takes the new value and the others keep their current one.
        const bool include = &group == chosen ? newVal != 0 : isSelected(table, group.displayName);
        if (include)
            selected.push_back(group.displayName);
    }
    SafeArrayPtr names = stringVector(selected);
    if (!names)
        return E_OUTOFMEMORY;
    // Done after the name list exists, so running out of memory above leaves the old flag in
    // place.
    VariantClear(flag);
    flag->vt = VT_I2;
    flag->iVal = newVal ? 1 : 0;
    VARIANT list;
    VariantInit(&list);
    list.vt = VT_ARRAY | VT_VARIANT;
    // Borrowed: `names` still owns the array and frees it, so `list` must not be cleared with
    // VariantClear.
    list.parray = names.get();
    return table.put_SelectedGroups(&list);
}

}  // namespace kv::viewer
