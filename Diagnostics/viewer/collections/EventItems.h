// The EventItems collection and its EventItem items: the events of the report's selected
// rows (or of one clicked row), with an event list of its own (2 by one element per event:
// the row, and an unused element) that replaces the control's `_events` when it is made.
// Items count from 1.
#pragma once

#include "Diagnostics/viewer/collections/CollectionHost.h"
#include "Diagnostics/viewer/control/ViewerInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"

#include <optional>

namespace kv::viewer {

class CEventItems
    : public kv::com::ComObject<CEventItems, kv::com::Entry<IEventItems>, kv::com::Entry<IDispatch, IEventItems>>,
      public kv::com::DispatchImpl<CEventItems, IEventItems> {
public:
    static constexpr bool kAggregatable = false;

    CEventItems(kv::com::ComPtr<IUnknown> control, CollectionHost& host, SharedArray events);

    // One entry per selected row in the order of selection; with no row selected and a
    // `clickedRow`, that row alone.
    static HRESULT create(IUnknown* control, CollectionHost& host, std::optional<LONG> clickedRow, IEventItems** out);

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT Item(LONG Index, IEventItem** EventItem) override;
    HRESULT get_Count(LONG* pVal) override;
    HRESULT get__NewEnum(IUnknown** ppUnk) override;

    // For the items: the row of entry i; nullopt when the list has no such entry.
    std::optional<LONG> row(LONG i) const;
    CollectionHost& host() const { return host_; }

private:
    kv::com::ComPtr<IUnknown> control_;
    CollectionHost& host_;
    SharedArray events_;
};

class CEventItem
    : public kv::com::ComObject<CEventItem, kv::com::Entry<IEventItem>, kv::com::Entry<IDispatch, IEventItem>>,
      public kv::com::DispatchImpl<CEventItem, IEventItem> {
public:
    static constexpr bool kAggregatable = false;

    CEventItem(kv::com::ComPtr<CEventItems> events, LONG index) : events_(std::move(events)), index_(index) {}

    static const kv::com::DispatchTable& dispatchTable();

    // A row whose event is not cached yet leaves FieldValue as it is (S_OK).
    HRESULT GetFieldValue(BSTR FieldName, VARIANT* FieldValue) override;

private:
    kv::com::ComPtr<CEventItems> events_;
    LONG index_;
};

}  // namespace kv::viewer
