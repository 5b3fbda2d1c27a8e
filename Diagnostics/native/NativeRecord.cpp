/*
 * Converts a diagnostic log item into the parts of an event-log record. itemRecordOf drives the
 * work: itemTextOf collects the displayable fields, formatEventText lays them out, and the
 * severity and audience are mapped to an event type and category. The item is then saved through
 * its own IPersistStreamInit into the record's data. Fields the item does not answer stay nullopt
 * and get a default or are left out; only a failure to size or save the item fails the whole
 * record.
 */
#include "Diagnostics/native/NativeRecord.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/OleDate.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/eventlog/EventRecord.h"
#include "platform/registry/Registry.h"
#include "platform/text/TimeFormat.h"
#include "platform/text/Utf.h"

#include <string>

namespace kv::diagnostics::native {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

std::uint16_t severityToEventType(std::optional<LONG> severity)
{
    // The lowest set bit of the low byte decides: 6 has bits 2 and 4 and gives 2. A missing
    // severity counts as an error, while one with none of the three bits gives 8.
    const LONG low = severity ? (*severity & 0xFF) : QVXDiagSeverity_Error;
    if (low & 1)
        return 1;
    if (low & 2)
        return 2;
    if (low & 4)
        return 4;
    return 8;
}

std::uint16_t audienceToCategory(std::optional<LONG> audience)
{
    // Here the higher bit wins, unlike in the severity: 12 has bits 8 and 4 and gives 4. A missing
    // audience ends at 2.
    const LONG low = audience ? (*audience & 0xFF) : 0;
    if (low & 8)
        return 4;
    if (low & 4)
        return 3;
    return 2;
}

std::u16string formatLoggedDate(DATE date)
{
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return u"Invalid DateTime";
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, whereas SYSTEMTIME holds the full year and
    // months from 1.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_wday = st.wDayOfWeek;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    const std::string text = kv::text::formatTimeC("%H:%M:%S %A, %B %d, %Y", tm);
    return text.empty() ? u"Invalid DateTime" : kv::text::utf8ToUtf16(text);
}

std::u16string formatEventText(const ItemText& item, DATE now)
{
    std::u16string text;
    if (item.date) {
        const VARIANT& v = *item.date;
        DATE date = now;
        // Only a non-zero VT_DATE replaces `now`; a type other than VT_DATE or VT_EMPTY is shown
        // as invalid below, whatever `date` holds.
        if (v.vt == VT_DATE && v.date != 0)
            date = v.date;
        text += u"Logged Date: "
            + (v.vt == VT_DATE || v.vt == VT_EMPTY ? formatLoggedDate(date) : u"Invalid DateTime") + u"\n";
    }
    // Location and provider share a line, as do user name and verbosity; the second of each pair
    // carries the line end.
    if (item.location)
        text += u"Location: " + *item.location;
    if (item.provider)
        text += u"   Provider: " + *item.provider + u"\n";
    if (item.userName)
        text += u"Username: " + *item.userName;
    if (item.verbosity)
        text += u"   Verbosity: " + kv::text::utf8ToUtf16(std::to_string(*item.verbosity)) + u"\n";
    if (item.message) {
        text += u"\n";
        // The text is the record's only insertion string, which "%" would start in the
        // event viewer's formatting.
        for (char16_t c : *item.message)
            text += c == u'%' ? std::u16string(u"%%") : std::u16string(1, c);
    }
    return text;
}

namespace {

// Reads one named parameter of the item. VT_EMPTY as `type` asks for the value in its own type;
// any other type asks for a conversion, and a failed conversion looks to the caller just like a
// missing field.
bool field(IQVXDiagnosticLogItemEx* item, std::u16string_view name, VARTYPE type, Variant& out)
{
    Variant value;
    Bstr key(name);
    if (FAILED(item->GetParam(key.get(), &value)))
        return false;
    if (type == VT_EMPTY)
        return SUCCEEDED(out.copy(&value));
    return SUCCEEDED(out.changeType(type, &value));
}

std::optional<std::u16string> textField(IQVXDiagnosticLogItemEx* item, std::u16string_view name)
{
    Variant v;
    if (!field(item, name, VT_BSTR, v))
        return std::nullopt;
    // A null BSTR is a valid empty string, for which SysStringLen gives 0. Passing the length
    // keeps any embedded null characters.
    return std::u16string(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
}

std::optional<LONG> numberField(IQVXDiagnosticLogItemEx* item, std::u16string_view name)
{
    Variant v;
    if (!field(item, name, VT_I4, v))
        return std::nullopt;
    return v.lVal;
}

}  // namespace

ItemText itemTextOf(IQVXDiagnosticLogItemEx* item)
{
    ItemText out;
    Variant date;
    if (field(item, u"datetime", VT_EMPTY, date)) {
        // Reduced to a type and a number, so that the VARIANT in ItemText owns nothing that would
        // need clearing. A date held in another type, such as a string, is not converted but
        // marked VT_ERROR, which formatEventText shows as invalid.
        VARIANT plain{};
        plain.vt = date.vt == VT_DATE ? VT_DATE : (date.vt == VT_EMPTY ? VT_EMPTY : VT_ERROR);
        plain.date = date.vt == VT_DATE ? date.date : 0;
        out.date = plain;
    }
    out.location = textField(item, u"location");
    out.provider = textField(item, u"provider");
    out.userName = textField(item, u"username");
    out.verbosity = numberField(item, u"verbosity");
    // The message is no named parameter; it comes from the description of the item's IErrorInfo,
    // and stays absent when that interface or the call fails.
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (SUCCEEDED(item->QueryInterface(IErrorInfo::kIid, info.putVoid()))
        && SUCCEEDED(info->GetDescription(description.out())))
        out.message = std::u16string(description.view());
    return out;
}

namespace {

// The provider's own source when ObDiag has a subkey of that name.
std::u16string sourceOf(const std::optional<std::u16string>& provider)
{
    constexpr std::u16string_view kDefault = u"OrbisynDiagnostics";
    // A backslash would address a key below the source's own, and a longer name cannot be a
    // registry key.
    if (!provider || provider->empty() || provider->find(u'\\') != std::u16string::npos
        || provider->size() > kv::registry::kMaxKeyNameLength)
        return std::u16string(kDefault);
    kv::registry::Key key;
    const std::string path = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag\\" + kv::text::utf16ToUtf8(*provider);
    return kv::registry::Key::open(kv::registry::Hive::LocalMachine, path, key) == kv::registry::ERROR_SUCCESS
               ? *provider
               : std::u16string(kDefault);
}

}  // namespace

HRESULT itemRecordOf(IQVXDiagnosticLogItemEx* item, DATE now, ItemRecord& out)
{
    const ItemText text = itemTextOf(item);
    // The source, type, category and text are set before anything can fail, so `out` is partly
    // filled when E_FAIL is returned.
    out.source = sourceOf(text.provider);
    out.type = severityToEventType(numberField(item, u"severity"));
    out.category = audienceToCategory(numberField(item, u"audience"));
    out.text = formatEventText(text, now);

    ComPtr<IPersistStreamInit> persist;
    ULARGE_INTEGER size{};
    // The size is checked in its full 64 bits before it is used to allocate the buffer.
    if (FAILED(item->QueryInterface(IPersistStreamInit::kIid, persist.putVoid())) || FAILED(persist->GetSizeMax(&size))
        || size.QuadPart > kv::eventlog::kRecordMaxSize)
        return E_FAIL;
    ComPtr<IStream> stream;
    // FALSE tells Save not to clear the item's dirty flag.
    if (FAILED(kv::com::createMemoryStream(std::vector<std::uint8_t>(size.QuadPart), stream.put()))
        || FAILED(persist->Save(stream.get(), FALSE)) || FAILED(kv::com::memoryStreamBytes(stream.get(), out.data)))
        return E_FAIL;
    // Brings the data to exactly the announced size: zeros are added if the stream gave less, and
    // any excess is cut.
    out.data.resize(size.QuadPart);
    return S_OK;
}

}  // namespace kv::diagnostics::native
