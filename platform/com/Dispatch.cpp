/*
 * Serves IDispatch name lookup and late-bound calls from a table of member rows. While a table is
 * being built, types() and optional() adjust a row and hand it on by move. An Invoke picks a row
 * by DISPID and call kind, turns the caller's reversed arguments into one VARIANT slot per C++
 * parameter, and calls the row's function pointer with those slots. Converted values live in
 * holders that must outlast the call, since slots only borrow from them. Results and out values
 * reach the caller only after the member succeeds.
 */
#include "platform/com/Dispatch.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/text/NoCase.h"

#include <stdexcept>

namespace kv::com {

DispatchMember DispatchMember::types(std::initializer_list<VARTYPE> vts) &&
{
    // The result counts as one more type: two parameters and a retval need three entries, the
    // retval's last.
    if (vts.size() != params.size() + (result ? 1 : 0))
        throw std::logic_error("dispatch table: types() needs one type per parameter and result");
    auto vt = vts.begin();
    // VT_BYREF is kept from the deduced type because it tells prepare() that the member takes a
    // pointer.
    for (DispatchParam& p : params)
        p.vt = static_cast<VARTYPE>(*vt++ | (p.vt & VT_BYREF));
    if (result)
        result->vt = static_cast<VARTYPE>(*vt | VT_BYREF);
    return std::move(*this);
}

DispatchMember DispatchMember::optional(std::initializer_list<Variant> values) &&
{
    if (values.size() > params.size())
        throw std::logic_error("dispatch table: more defaults than parameters");
    // Defaults align with the end of the parameter list: with three parameters and one default,
    // defaults[0] belongs to the third.
    defaults.assign(values.begin(), values.end());
    return std::move(*this);
}

Variant missingArgument() { return Variant(static_cast<std::int32_t>(DISP_E_PARAMNOTFOUND), VT_ERROR); }

namespace {

// The row that serves `flags` for `id`: a method before a property get when a caller
// sends both (as Basic does), a putref before a put.
const DispatchMember* findMember(const DispatchTable& table, DISPID id, WORD flags, bool& idKnown)
{
    idKnown = false;
    // Kinds form the outer loop, so their precedence holds whatever the order of the rows in the
    // table.
    for (WORD kind : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUTREF, DISPATCH_PROPERTYPUT})
        for (const DispatchMember& m : table)
            if (m.dispid == id) {
                idKnown = true;
                if ((flags & kind) && m.kind == kind)
                    return &m;
            }
    return nullptr;
}

bool isMissing(const VARIANT* v) { return !v || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND); }

// Prepares one argument in `slot`, converted into `holder` where needed.
HRESULT prepare(const DispatchParam& p, VARIANT* source, Variant& holder, VARIANT& slot)
{
    if (p.vt & VT_BYREF) {
        // With an exact type match the slot carries the caller's own pointer, so the member writes
        // straight into the caller's variable and nothing is copied back.
        if (source->vt == p.vt) {
            slot = *source;
            return S_OK;
        }
        // An out parameter that is a caller's VARIANT (or missing) goes through `holder`.
        VARTYPE base = p.vt & ~VT_BYREF;
        VARIANT* value = source->vt == (VT_BYREF | VT_VARIANT) ? source->pvarVal : source;
        HRESULT hr = base == VT_VARIANT ? holder.copy(value) : holder.changeType(base, value);
        if (FAILED(hr))
            return hr;
        slot.vt = p.vt;
        // The VARIANT's value members share one address, so a write through this pointer lands in
        // the holder, whose vt already names the type. For a VT_I4 out parameter, a caller's
        // VARIANT holding VT_I2 5 becomes VT_I4 5 here, and dispatchInvoke later hands the updated
        // holder back.
        slot.byref = base == VT_VARIANT ? static_cast<void*>(&holder) : static_cast<void*>(&holder.llVal);
        return S_OK;
    }
    if (p.vt == VT_VARIANT) {
        // VariantCopyInd follows a BYREF source, so a by-value VARIANT parameter receives the
        // value itself and not a reference to it.
        HRESULT hr = VariantCopyInd(&holder, source);
        slot = holder;
        return hr;
    }
    // Parameters with an iid skip this shortcut even when the vt matches, because the pointer must
    // still be queried for the declared interface.
    if (source->vt == p.vt && !p.iid) {
        slot = *source;
        return S_OK;
    }
    HRESULT hr = holder.changeType(p.vt, source);
    if (FAILED(hr))
        return hr;
    // argument() casts punkVal to the declared interface unchecked, so the pointer has to come
    // from QueryInterface. The holder gives up its old reference only once the query has
    // succeeded, then owns the new one. A null pointer is passed on as null.
    if (p.iid && holder.punkVal) {
        void* typed = nullptr;
        if (FAILED(holder.punkVal->QueryInterface(*p.iid, &typed)))
            return DISP_E_TYPEMISMATCH;
        holder.clear();
        holder.vt = VT_UNKNOWN;
        holder.punkVal = static_cast<IUnknown*>(typed);
    }
    slot = holder;
    return S_OK;
}

void fillException(EXCEPINFO* info, HRESULT hr)
{
    *info = EXCEPINFO{};
    info->scode = hr;
    ComPtr<IErrorInfo> error;
    // GetErrorInfo answers S_FALSE, a success code, when the thread has no error object, hence the
    // comparison with S_OK. The scode is already set by then.
    if (GetErrorInfo(0, error.put()) != S_OK)
        return;
    error->GetSource(&info->bstrSource);
    error->GetDescription(&info->bstrDescription);
    error->GetHelpFile(&info->bstrHelpFile);
    error->GetHelpContext(&info->dwHelpContext);
}

}  // namespace

HRESULT dispatchIdsOfNames(const DispatchTable& table, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids)
        return E_POINTER;
    if (count == 0)
        return S_OK;
    // Names that stay unresolved must read as DISPID_UNKNOWN; with two names, ids[0] may be found
    // while ids[1] keeps this value and the call still fails.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    for (const DispatchMember& m : table)
        if (names[0] && kv::text::equalsNoCase(m.name, std::u16string_view(names[0]))) {
            ids[0] = m.dispid;
            break;
        }
    // Parameter names are not known: named arguments are not supported.
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT dispatchInvoke(const DispatchTable& table, void* object, DISPID id, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (!params || params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg))
        return E_INVALIDARG;
    bool idKnown = false;
    const DispatchMember* m = findMember(table, id, flags, idKnown);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    const bool isPut = m->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    // The one named argument accepted is DISPID_PROPERTYPUT on a put or putref, which marks the
    // new value; a put that names nothing passes too.
    if (params->cNamedArgs &&
        !(isPut && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
          params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
        return DISP_E_NONAMEDARGS;

    const std::size_t count = m->params.size();
    const std::size_t required = count - m->defaults.size();
    const UINT given = params->cArgs;
    if (given < required || given > count)
        return DISP_E_BADPARAMCOUNT;
    if (result && !isPut)
        VariantInit(result);

    // Argument k of the C++ call is rgvarg[given - 1 - k]; a put's value is rgvarg[0].
    std::vector<Variant> holders(count);
    // The extra slot at the end is for the result, where callMember expects the last pointer
    // argument.
    std::vector<VARIANT> slots(count + 1);
    std::vector<VARIANT*> writeBack(count, nullptr);
    for (std::size_t k = 0; k < count; ++k) {
        const DispatchParam& p = m->params[k];
        std::size_t index = given;  // not given
        // A put's value stays at rgvarg[0] even when optional arguments before it are left out.
        // With three parameters and two arguments given, k = 0 reads index 1, k = 1 counts as not
        // given and k = 2 reads index 0.
        if (isPut && k == count - 1)
            index = 0;
        else if (k + (isPut ? 1u : 0u) < given)
            index = given - 1 - k;
        VARIANT* source = index < given ? &params->rgvarg[index] : nullptr;
        if (isMissing(source)) {
            if (k >= required)
                source = const_cast<Variant*>(&m->defaults[k - required]);
            else if (!source || p.vt != VT_VARIANT)
                return DISP_E_PARAMNOTOPTIONAL;
        }
        // Remembers the caller's VARIANT when the member will write to a holder instead. A
        // parameter that is itself a VARIANT pointer needs no copy back, as it gets the caller's
        // pointer directly.
        if ((p.vt & VT_BYREF) && source->vt == (VT_BYREF | VT_VARIANT) && p.vt != source->vt)
            writeBack[k] = source->pvarVal;
        HRESULT hr = prepare(p, source, holders[k], slots[k]);
        if (FAILED(hr)) {
            if (argErr && index < given)
                *argErr = static_cast<UINT>(index);
            return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        }
    }
    Variant value;
    if (m->result) {
        VARTYPE base = m->result->vt & ~VT_BYREF;
        slots[count].vt = m->result->vt;
        if (base == VT_VARIANT) {
            slots[count].pvarVal = &value;
        } else {
            // The member writes only the payload, so the type is set beforehand; zeroing gives a
            // pointer result a null start.
            value.vt = base;
            value.llVal = 0;
            slots[count].byref = &value.llVal;
        }
    }

    // Error information left over from an earlier call must not be taken for this one's.
    SetErrorInfo(0, nullptr);
    HRESULT hr = m->call(object, slots.data());
    if (FAILED(hr)) {
        if (excepInfo)
            fillException(excepInfo, hr);
        return DISP_E_EXCEPTION;
    }
    // Runs only after success, so a failing member leaves these caller VARIANTs as they were.
    for (std::size_t k = 0; k < count; ++k)
        if (writeBack[k])
            holders[k].detach(writeBack[k]);
    if (result && !isPut)
        value.detach(result);
    // Any success code of the member, S_FALSE included, is reported as S_OK.
    return S_OK;
}

}  // namespace kv::com
