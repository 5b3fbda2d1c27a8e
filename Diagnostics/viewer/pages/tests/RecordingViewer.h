// A viewer that offers only IDiagnosticsViewer and records the members a page calls, in
// order, with the values put; its properties hold what was put, and a height above
// `maxHeight` is refused as the control refuses it.
#pragma once

#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "platform/com/ComObject.h"

#include <string>
#include <vector>

namespace kv::diagnostics::viewer::testing {

// Setters and LoadMessages add a line to `calls`, while getters only hand out the fields. A test
// can therefore give several of these to one page and compare exactly what was written to each,
// and in which order.
class RecordingViewer : public kv::com::ComObject<RecordingViewer, Entry<IDiagnosticsViewer>>,
                        public NoTypeInfo<IDiagnosticsViewer> {
public:
    // Grows until a test clears it. Getters and the members that return E_NOTIMPL leave no entry.
    std::vector<std::string> calls;
    bool detailVisible = false, preview = false, locked = false;
    SHORT height = 33;
    // Tests lower this to make a later put fail: with 30, a put of 40 returns E_INVALIDARG and
    // `height` keeps its old value.
    SHORT maxHeight = 100;
    ObdvMessagePositionConstants position = obdvMessagePostionNewest;
    // Tests may set these directly, which leaves no entry in `calls`.
    std::u16string connection, filter;

    HRESULT get_DetailViewVisible(VARIANT_BOOL* v) override { return get(detailVisible, v); }
    HRESULT put_DetailViewVisible(VARIANT_BOOL v) override { return put("DetailViewVisible", detailVisible, v); }
    HRESULT get_MessagePreviewVisible(VARIANT_BOOL* v) override { return get(preview, v); }
    HRESULT put_MessagePreviewVisible(VARIANT_BOOL v) override { return put("MessagePreviewVisible", preview, v); }
    HRESULT get_LayoutLocked(VARIANT_BOOL* v) override { return get(locked, v); }
    HRESULT put_LayoutLocked(VARIANT_BOOL v) override { return put("LayoutLocked", locked, v); }
    HRESULT get_DetailViewHeight(SHORT* v) override
    {
        *v = height;
        return S_OK;
    }
    HRESULT put_DetailViewHeight(SHORT v) override
    {
        // Noted before the range check, so that a refused height is seen as well.
        calls.push_back("DetailViewHeight=" + std::to_string(v));
        // Both ends are allowed: by default 0 and 100 are taken, -1 and 101 are refused.
        if (v < 0 || v > maxHeight)
            return E_INVALIDARG;
        height = v;
        return S_OK;
    }
    HRESULT get_Columns(IColumns**) override { return E_NOTIMPL; }
    // detach() gives the string up to the caller, who has to free it, as COM requires for a
    // returned BSTR.
    HRESULT get_Filter(BSTR* v) override
    {
        *v = Bstr(filter).detach();
        return S_OK;
    }
    HRESULT put_Filter(BSTR v) override
    {
        filter = Bstr(v).view();
        // Only the name is noted; the text itself is in `filter`.
        calls.push_back("Filter");
        return S_OK;
    }
    HRESULT LoadMessages() override
    {
        // Nothing is loaded; the entry shows where in the order the page asked for it.
        calls.push_back("LoadMessages");
        return S_OK;
    }
    HRESULT get_ConnectionString(BSTR* v) override
    {
        *v = Bstr(connection).detach();
        return S_OK;
    }
    HRESULT put_ConnectionString(BSTR v) override
    {
        connection = Bstr(v).view();
        // As with the filter, the entry leaves out the text, which is found in `connection`.
        calls.push_back("ConnectionString");
        return S_OK;
    }
    HRESULT get_InitialMessagePosition(ObdvMessagePositionConstants* v) override
    {
        *v = position;
        return S_OK;
    }
    HRESULT put_InitialMessagePosition(ObdvMessagePositionConstants v) override
    {
        position = v;
        // The enum is written as its number, so newest appears as "InitialMessagePosition=0".
        calls.push_back("InitialMessagePosition=" + std::to_string(v));
        return S_OK;
    }
    HRESULT get_AutomaticUpdate(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_AutomaticUpdate(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_LoadingMessages(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_LoadingMessages(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_LoadMessagesOnInitialize(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_LoadMessagesOnInitialize(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CancelMessageLoad() override { return E_NOTIMPL; }
    HRESULT ExportMessages(BSTR) override { return E_NOTIMPL; }
    HRESULT ShowPropertyPages() override { return E_NOTIMPL; }
    // There is no field behind this one, so the value can be seen only in `calls`.
    HRESULT put_OptionsChanged(VARIANT_BOOL v) override
    {
        calls.push_back(std::string("OptionsChanged=") + (v ? "true" : "false"));
        return S_OK;
    }

private:
    // VARIANT_TRUE is -1, so the bool is mapped and not simply assigned, which would give 1.
    static HRESULT get(bool value, VARIANT_BOOL* out)
    {
        *out = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Takes the field by reference so that the three flags share it. Any value but 0 counts as
    // true, and the entry shows the stored result, such as "LayoutLocked=true".
    HRESULT put(const char* name, bool& value, VARIANT_BOOL v)
    {
        value = v != 0;
        calls.push_back(std::string(name) + (value ? "=true" : "=false"));
        return S_OK;
    }
};

}  // namespace kv::diagnostics::viewer::testing
