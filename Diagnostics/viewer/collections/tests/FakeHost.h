// A control stand-in for the collections: its arrays, a field table over the fixture
// groups, the layout changes it was told of, the report's selection and cached texts.
#pragma once

#include "Diagnostics/viewer/collections/CollectionHost.h"
#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"

#include "platform/com/ComObject.h"

#include <map>

namespace kv::viewer::testing {

class FakeHost : public kv::com::ComObject<FakeHost, kv::com::Entry<IUnknown, IDispatch>>,
                 public IDispatch,
                 public CollectionHost {
public:
    SharedArray columns;
    SharedArray groups;
    SharedArray events;
    FieldTable table;
    int layoutChanges = 0;
    std::vector<LONG> selection;
    // Cached events by row: field name -> text.
    std::map<LONG, std::map<std::u16string, std::u16string>> cached;

    // Loads the fixture groups (base, Pumps, Tanks) and selects the named ones.
    void loadGroups(std::vector<std::u16string> selected)
    {
        auto display = kv::com::make<FakeDisplay>();
        display->groups = fixtureGroups();
        table.LoadFieldGroups(display.get(), kv::text::kLcidEnglishUs);
        SafeArrayPtr names = stringVector({selected.begin(), selected.end()});
        VARIANT list;
        VariantInit(&list);
        list.vt = VT_ARRAY | VT_VARIANT;
        list.parray = names.get();
        table.put_SelectedGroups(&list);
    }

    SharedArray columnArray() override
    {
        if (!columns)
            columns = makeSharedArray({4, 0});
        return columns;
    }
    SharedArray groupArray() override
    {
        if (!groups)
            groups = makeSharedArray({2, 0});
        return groups;
    }
    void replaceEventArray(SharedArray list) override { events = std::move(list); }
    FieldTable& fields() override { return table; }
    void columnLayoutChanged() override { ++layoutChanges; }
    std::vector<LONG> selectedRows() override { return selection; }
    EventFieldText eventFieldText(LONG row, std::u16string_view fieldName) override
    {
        const auto event = cached.find(row);
        if (event == cached.end())
            return {};
        const auto field = event->second.find(std::u16string(fieldName));
        if (field == event->second.end())
            return {EventFieldText::Kind::unknownField, {}};
        return {EventFieldText::Kind::text, field->second};
    }

    // IDispatch: only the identity matters here.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

}  // namespace kv::viewer::testing
