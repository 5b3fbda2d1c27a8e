/*
 * Copies a log item and the chain of items below it into plain records. The public constructor
 * reads the head through readFields, then follows GetChild from member to member and builds each
 * one with the FieldsOnly constructor, which does not follow the chain again. The chain therefore
 * ends up flat in the head's children, with chainState marking each place in it. Values that
 * cannot be converted become 0 or empty text instead of failing the record.
 */
#include "Diagnostics/viewer/document/EventRecord.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

namespace {

Variant param(IQVXDiagnosticLogItemEx* item, std::u16string_view name)
{
    Variant value;
    item->GetParam(Bstr(name).get(), &value);
    return value;
}

LONG int32Of(const Variant& v)
{
    Variant out;
    return SUCCEEDED(VariantChangeType(&out, &v, 0, VT_I4)) ? out.lVal : 0;
}

// Does not convert: a number gives empty text. The stored length is used, so embedded null
// characters survive.
std::u16string textOf(const Variant& v)
{
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
}

}  // namespace

CEventRecord::CEventRecord(IQVXDiagnosticLogItemEx* item, FieldsOnly)
{
    readFields(item);
}

CEventRecord::CEventRecord(IQVXDiagnosticLogItemEx* item)
{
    readFields(item);
    ComPtr<IUnknown> next;
    if (FAILED(item->GetChild(next.put())) || !next)
        return;
    chainState = ChainState::HideChildren;
    while (next) {
        ComPtr<IQVXDiagnosticLogItemEx> member;
        if (FAILED(next.as(member)) || !member)
            break;
        // The rest of the chain is held in its own reference before SetChild cuts the link, so the
        // walk can go on. The cut changes the source items.
        ComPtr<IUnknown> after;
        if (FAILED(member->GetChild(after.put())))
            after.reset();
        if (after)
            member->SetChild(nullptr);
        auto child = std::shared_ptr<CEventRecord>(new CEventRecord(member.get(), FieldsOnly{}));
        child->chainState = after ? ChainState::Child : ChainState::LastChild;
        children.push_back(std::move(child));
        next = std::move(after);
    }
    // Corrects the mark when the walk broke off early: if the third item is no log item, the
    // second was marked Child but is in fact the last. With no readable member at all the head
    // counts as unchained.
    if (!children.empty())
        children.back()->chainState = ChainState::LastChild;
    else
        chainState = ChainState::None;
}

void CEventRecord::readFields(IQVXDiagnosticLogItemEx* item)
{
    severity = int32Of(param(item, u"severity"));
    audience = int32Of(param(item, u"audience"));
    provider = textOf(param(item, u"provider"));
    location = textOf(param(item, u"location"));
    userName = textOf(param(item, u"username"));
    verbosity = int32Of(param(item, u"verbosity"));
    const Variant when = param(item, u"datetime");
    if (when.vt == VT_DATE)
        dateTime = when.date;
    userDescription = textOf(param(item, u"userdescription"));

    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(item->QueryInterface(IID_IErrorInfo, info.putVoid())) && info) {
        Bstr text;
        if (SUCCEEDED(info->GetDescription(text.out())))
            message = std::u16string(text.view());
    }

    ULONG count = 0;
    if (FAILED(item->ExtendedParameterCount(&count)))
        count = 0;
    for (ULONG i = 0; i < count; ++i) {
        Bstr name;
        Variant value;
        if (FAILED(item->ParameterNameAndValue(i, name.out(), &value)))
            continue;
        // A repeated name reuses its entry, so the last value wins. If copying fails, the name
        // stays with the error code as its value.
        Variant& entry = extendedFields[std::u16string(name.view())];
        const HRESULT hr = VariantCopy(&entry, &value);
        if (FAILED(hr)) {
            VariantClear(&entry);
            entry.vt = VT_ERROR;
            entry.scode = hr;
        }
    }
}

// Appends without clearing, one value per name, so equal indexes belong together.
bool CEventRecord::GetExtendedFields(std::vector<std::u16string>& names, std::vector<std::u16string>& values) const
{
    if (extendedFields.empty())
        return false;
    for (const auto& [name, value] : extendedFields) {
        names.push_back(name);
        Variant text;
        values.push_back(SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) ? textOf(text) : std::u16string());
    }
    return true;
}

}  // namespace kv::diagnostics::viewer
