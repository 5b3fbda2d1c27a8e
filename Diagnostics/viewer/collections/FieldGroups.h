// The FieldGroups collection and its FieldGroup items: the field groups other than the
// base group, in table order, with the control's `_groups` array (2 by one element per
// entry: the ordinal and the include flag as last read or set). Items count from 1.
#pragma once

#include "Diagnostics/viewer/collections/CollectionHost.h"
#include "Diagnostics/viewer/control/ViewerInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"

#include <string>

namespace kv::viewer {

class CFieldGroups
    : public kv::com::ComObject<CFieldGroups, kv::com::Entry<IFieldGroups>, kv::com::Entry<IDispatch, IFieldGroups>>,
      public kv::com::DispatchImpl<CFieldGroups, IFieldGroups> {
public:
    static constexpr bool kAggregatable = false;

    CFieldGroups(kv::com::ComPtr<IUnknown> control, CollectionHost& host, SharedArray groups);

    // The collection as a read of the control's `FieldGroups` makes it (after the field
    // table was loaded): an empty `_groups` is filled with one entry per non-base group.
    static HRESULT create(IUnknown* control, CollectionHost& host, IFieldGroups** out);

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_Count(LONG* pVal) override;
    HRESULT Item(VARIANT Index, IFieldGroup** ppVal) override;
    HRESULT get__NewEnum(IUnknown** ppUnk) override;

    // For the items: entry i of `_groups`; null when the array has no such entry.
    VARIANT* entry(LONG i, LONG element) const;
    // The group that entry i stands for: the i-th group with a display name that is not
    // the base group; null when there is none.
    const FieldGroup* group(LONG i) const;
    CollectionHost& host() const { return host_; }

private:
    HRESULT itemAt(LONG i, IFieldGroup** item);

    kv::com::ComPtr<IUnknown> control_;
    CollectionHost& host_;
    SharedArray groups_;
};

class CFieldGroup
    : public kv::com::ComObject<CFieldGroup, kv::com::Entry<IFieldGroup>, kv::com::Entry<IDispatch, IFieldGroup>>,
      public kv::com::DispatchImpl<CFieldGroup, IFieldGroup> {
public:
    static constexpr bool kAggregatable = false;

    CFieldGroup(kv::com::ComPtr<CFieldGroups> groups, LONG index) : groups_(std::move(groups)), index_(index) {}

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_Name(BSTR* pVal) override;
    HRESULT get_DisplayName(BSTR* pVal) override;
    HRESULT get_IncludeFields(VARIANT_BOOL* pVal) override;
    HRESULT put_IncludeFields(VARIANT_BOOL newVal) override;

private:
    kv::com::ComPtr<CFieldGroups> groups_;
    LONG index_;
};

// A display name that names the base group (without case).
bool isBaseGroupName(std::u16string_view displayName);

}  // namespace kv::viewer
