// What the diagnostics read of an XML document, as the DOM they were written against saw
// it: element and attribute names compared without case, element names without their
// namespace prefix, and an element's text as the text of all its descendants.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace kv::diagnostics::xml {

// Loads UTF-16 text; false when it is not a well-formed document with a root element.
// `options` are pugixml's parse options (comments, for one, are left out by default).
bool loadUtf16(std::u16string_view text, pugi::xml_document& doc, unsigned options = pugi::parse_default);

// The element's name without its namespace prefix.
std::string_view localName(const pugi::xml_node& element);

// Whether `node` is an element whose local name is `name`, compared without case.
bool isElement(const pugi::xml_node& node, std::string_view name);

// The attribute named `name` (the whole name, prefix included), compared without case;
// empty when there is none.
pugi::xml_attribute attribute(const pugi::xml_node& element, std::string_view name);

// The text of every text and CDATA node below `node`, in document order, without the
// white space at both ends.
std::u16string text(const pugi::xml_node& node);

}  // namespace kv::diagnostics::xml
