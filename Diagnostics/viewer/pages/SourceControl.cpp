/*
 * Converts a MessageSource to SourceControl XML and back: the writer joins strings, while the
 * reader parses UTF-8 with pugixml and prints the settings nodes again.
 */
#include "Diagnostics/viewer/pages/SourceControl.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "platform/com/Guid.h"
#include "platform/text/Utf.h"

#include <pugixml.hpp>

#include <sstream>

namespace kv::diagnostics::viewer {

std::u16string sourceControlText(const MessageSource& source)
{
    // Neither part is escaped, so the settings must already be well-formed XML.
    return u"<?xml version=\"1.0\"?> <SourceControl AdaptorCLSID=\"" + source.clsid + u"\" > <AdaptorSpecific>" +
           source.specific + u"</AdaptorSpecific> </SourceControl>";
}

MessageSource readSourceControl(std::u16string_view text)
{
    MessageSource source;
    pugi::xml_document document;
    const std::string utf8 = kv::text::utf16ToUtf8(text);
    // A failed parse leaves a null node, whose attributes are null too, so bad XML takes the same
    // fallback as a missing AdaptorCLSID.
    const pugi::xml_node root =
        document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8) ? document.document_element()
                                                                                                   : pugi::xml_node();
    const pugi::xml_attribute clsid = root.attribute("AdaptorCLSID");
    // Tests presence only: an empty AdaptorCLSID is kept as an empty clsid.
    if (!clsid) {
        source.clsid = kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog));
        return source;
    }
    source.clsid = kv::text::utf8ToUtf16(clsid.value());
    // The element's content as XML, without its own tags.
    std::ostringstream content;
    // Raw format adds no indentation; without the element the loop does not run and the settings
    // stay empty.
    for (const pugi::xml_node child : root.child("AdaptorSpecific").children())
        child.print(content, "", pugi::format_raw, pugi::encoding_utf8);
    source.specific = kv::text::utf8ToUtf16(content.str());
    return source;
}

}  // namespace kv::diagnostics::viewer
