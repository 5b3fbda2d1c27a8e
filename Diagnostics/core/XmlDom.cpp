/*
 * Small helpers over pugixml with looser name rules. Elements are matched through localName, but
 * attributes by their whole name, so "x:id" is not found as "id".
 */
#include "Diagnostics/core/XmlDom.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

namespace kv::diagnostics::xml {

bool loadUtf16(std::u16string_view text, pugi::xml_document& doc, unsigned options)
{
    // load_buffer counts bytes, hence the factor: 10 units are 20 bytes.
    return !text.empty()
        && doc.load_buffer(text.data(), text.size() * sizeof(char16_t), options, pugi::encoding_utf16_le)
        && doc.document_element();
}

std::string_view localName(const pugi::xml_node& element)
{
    const std::string_view name = element.name();
    const auto colon = name.find(':');
    // "s:Event" gives "Event". The view points into the document and must not outlive it.
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isElement(const pugi::xml_node& node, std::string_view name)
{
    return node.type() == pugi::node_element && kv::text::equalsNoCase(localName(node), name);
}

pugi::xml_attribute attribute(const pugi::xml_node& element, std::string_view name)
{
    for (auto a : element.attributes())
        if (kv::text::equalsNoCase(a.name(), name))
            return a;
    return {};
}

std::u16string text(const pugi::xml_node& node)
{
    std::string all;
    for (const auto& d : node.select_nodes(".//text()"))
        all += d.node().value();
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = all.find_first_not_of(kBlank);
    if (first == std::string::npos)
        return {};
    // Only the ends are trimmed: for " a b " first is 1 and the last is 3, so three characters, "a
    // b", remain.
    return kv::text::utf8ToUtf16(std::string_view(all).substr(first, all.find_last_not_of(kBlank) - first + 1));
}

}  // namespace kv::diagnostics::xml
