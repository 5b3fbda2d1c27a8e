/*
 * Reads the XML text that selects a log source, and writes items out as an XML file. Both readers
 * parse through the same helper but treat an unreadable text differently: parseSourceControl
 * reports the null class id, while isLocalNativeSource answers yes. The export pulls items from a
 * callback until it gives none and builds the markup by hand, so free text has to pass through
 * escapeXmlAttribute on its way.
 */
#include "Diagnostics/core/SourceControl.h"

#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kv::diagnostics {

namespace {

bool load(std::u16string_view text, pugi::xml_document& doc)
{
    // load_buffer parses a copy of its own, so doc stays valid after this string is gone.
    const std::string utf8 = kv::text::utf16ToUtf8(text);
    return !utf8.empty() && doc.load_buffer(utf8.data(), utf8.size()) && doc.document_element();
}

}  // namespace

HRESULT parseSourceControl(std::u16string_view text, const CLSID& nativeAdaptor, SourceControl& out)
{
    // Set before anything can fail, so a caller that gets CO_E_CLASSSTRING finds the native
    // adaptor and no settings here.
    out = SourceControl{nativeAdaptor, {}};
    if (text.empty())
        return S_OK;
    pugi::xml_document doc;
    if (!load(text, doc)) {
        out.adaptor = CLSID{};  // no adaptor has the null class id: the request fails
        return S_OK;
    }
    const auto root = doc.document_element();
    if (const auto attribute = root.attribute("AdaptorCLSID")) {
        const auto clsid = kv::com::parseGuid(attribute.value());
        if (!clsid)
            return CO_E_CLASSSTRING;
        out.adaptor = *clsid;
    }
    // If there are several AdaptorSpecific children, the last one wins.
    for (const auto& child : root.children()) {
        if (child.type() == pugi::node_element && std::string_view(child.name()) == "AdaptorSpecific") {
            std::ostringstream xml;
            // Raw format adds no indentation or line breaks to the element.
            child.print(xml, "", pugi::format_raw);
            out.adaptorSpecific = kv::text::utf8ToUtf16(xml.str());
        }
    }
    return S_OK;
}

bool isLocalNativeSource(std::u16string_view text, const CLSID& nativeAdaptor)
{
    pugi::xml_document doc;
    if (text.empty() || !load(text, doc))
        return true;
    const auto root = doc.document_element();
    const auto attribute = root.attribute("AdaptorCLSID");
    if (!attribute)
        return true;
    // The ids are compared as text, so any spelling other than the registry form, case included,
    // counts as another adaptor.
    if (std::string_view(attribute.value()) != kv::com::toRegistryForm(nativeAdaptor))
        return false;
    // Only the first child is looked at. pugixml gives an empty name for a missing node, so an
    // absent element takes the same way out as one with another name.
    const auto specific = root.first_child();
    if (std::string_view(specific.name()) != "AdaptorSpecific")
        return true;
    const auto logs = specific.first_child();
    if (std::string_view(logs.name()) != "Logs")
        return true;
    for (const auto& log : logs.children()) {
        // Each entry must hold "localhost" in any case in its leading text. An empty entry has no
        // such text and gives false; a Logs element without entries gives true.
        if (kv::text::upperNoCase(std::string_view(log.first_child().value())).find("LOCALHOST") == std::string::npos)
            return false;
    }
    return true;
}

std::u16string escapeXmlAttribute(std::u16string_view text)
{
    std::u16string out;
    // One pass over the input, so the "&" of a replacement is not escaped again: a<b&c becomes
    // a&lt;b&amp;c.
    for (char16_t c : text) {
        switch (c) {
        case u'"': out += u"&quot;"; break;
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// A chain is built in memory by its logger; this only bounds a cycle.
constexpr int kMaxChildDepth = 4096;

std::u16string textOf(const VARIANT& value)
{
    kv::com::Variant converted;
    if (value.vt == VT_EMPTY || FAILED(converted.changeType(VT_BSTR, &value)))
        return {};
    // SysStringLen gives 0 for a null BSTR, which makes the text empty.
    return std::u16string(converted.bstrVal ? converted.bstrVal : u"", SysStringLen(converted.bstrVal));
}

std::u16string field(IQVXDiagnosticLogItemEx* item, std::u16string_view name)
{
    // The result of GetParam is not checked: a field left empty becomes an empty attribute and the
    // item is still written.
    kv::com::Variant value;
    item->GetParam(kv::com::Bstr(name).get(), &value);
    return textOf(value);
}

// Gives the start tag and the extended parameters but no end tag, so that writeExportFile can put
// the child items inside before it closes the element.
std::u16string itemLines(IQVXDiagnosticLogItemEx* item)
{
    kv::com::ComPtr<IErrorInfo> info;
    kv::com::Bstr message;
    if (SUCCEEDED(item->QueryInterface(IErrorInfo::kIid, info.putVoid())))
        info->GetDescription(message.out());
    std::u16string out = u"\t<Item datetime = \"" + field(item, u"datetime") + u"\" location = \""
        + escapeXmlAttribute(field(item, u"location")) + u"\" provider = \"" + escapeXmlAttribute(field(item, u"provider"))
        + u"\" audience = \"" + field(item, u"audience") + u"\" severity = \"" + field(item, u"kind")
        + u"\" message = \"" + escapeXmlAttribute(message.view()) + u"\" username = \""
        + escapeXmlAttribute(field(item, u"username")) + u"\" verbosity = \"" + field(item, u"verbosity")
        + u"\" userdescription = \"" + escapeXmlAttribute(field(item, u"userdescription")) + u"\">\n";
    ULONG count = 0;
    item->ExtendedParameterCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        kv::com::Bstr name;
        kv::com::Variant value;
        // A parameter that cannot be read is left out; the others still follow.
        if (FAILED(item->ParameterNameAndValue(i, name.out(), &value)))
            continue;
        out += u"\t\t<ExtendedParam Name = \"" + escapeXmlAttribute(name.view()) + u"\" Value = \""
            + escapeXmlAttribute(textOf(value)) + u"\" />\n";
    }
    return out;
}

}  // namespace

bool writeExportFile(const std::filesystem::path& file,
                     const std::function<kv::com::ComPtr<IQVXDiagnosticLogItemEx>()>& next)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    // Writes the low byte first whatever the machine's byte order, so U+FEFF becomes FF FE.
    auto write = [&out](std::u16string_view text) {
        for (char16_t c : text) {
            const char bytes[2] = {char(c & 0xFF), char(c >> 8)};
            out.write(bytes, 2);
        }
    };
    write(u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<QVXDiagnosticItems>\n");
    while (auto item = next()) {
        write(itemLines(item.get()));
        // The child chain, each child closed before the top item is.
        kv::com::ComPtr<IUnknown> unknown;
        item->GetChild(unknown.put());
        // The chain is written flat: for A with child B and grandchild C, both B and C stand
        // directly inside A.
        for (int depth = 0; unknown && depth < kMaxChildDepth; ++depth) {
            kv::com::ComPtr<IQVXDiagnosticLogItemEx> child;
            if (FAILED(unknown.as(child)))
                break;
            write(itemLines(child.get()));
            write(u"\t</Item>\n");
            // Cleared so that a GetChild that stores nothing ends the loop; child holds its own
            // reference meanwhile.
            unknown = nullptr;
            child->GetChild(unknown.put());
        }
        write(u"\t</Item>\n");
    }
    write(u"</QVXDiagnosticItems>\n");
    // Closing flushes the buffer, so a failure on the last bytes still shows in the state returned
    // below.
    out.close();
    return bool(out);
}

}  // namespace kv::diagnostics
