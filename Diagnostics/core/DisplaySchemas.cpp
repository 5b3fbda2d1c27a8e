/*
 * Turns the schema files into a list of group names in one language and the definition text of one
 * chosen group. The file texts are loaded at the first request and kept under the mutex, while the
 * XML is parsed again for each request, so no parsed tree outlives a call. A name given by
 * groupNames can be passed to groupDefinition, which looks it up whatever its language and copies
 * the fields behind it. toVariantArrays packs the list into arrays that the caller then owns.
 */
#include "Diagnostics/core/DisplaySchemas.h"

#include "Diagnostics/core/SchemaLanguage.h"
#include "Diagnostics/core/SourceControl.h"
#include "Diagnostics/core/XmlDom.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/fs/Fs.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kv::diagnostics {

namespace {

// The name for a child without a usable display name, and also the name that makes groupDefinition
// collect the fields directly under the root.
constexpr std::u16string_view kNoGroup = u"No Group";

// Element text: the three characters that would end or open markup.
std::u16string escapeXmlText(std::u16string_view text)
{
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::u16string utf16(std::string_view utf8)
{
    return kv::text::utf8ToUtf16(utf8);
}

std::string_view langOf(const pugi::xml_node& element)
{
    return xml::attribute(element, "xml:lang").value();
}

// "\t\t<name>text</name>\n" with the given indent.
void writeElement(const pugi::xml_node& element, std::u16string_view indent, std::u16string& out)
{
    const std::u16string name = utf16(xml::localName(element));
    out += indent;
    out += u"<" + name + u">" + escapeXmlText(xml::text(element)) + u"</" + name + u">\n";
}

void writeEnumMap(const pugi::xml_node& map, std::string_view tag, std::u16string& out)
{
    out += u"\t\t<EnumMap>\n";
    for (const auto& entry : map.children()) {
        if (entry.type() != pugi::node_element)
            continue;
        const std::u16string name = utf16(xml::localName(entry));
        const std::string_view value = xml::attribute(entry, "value").value();
        if (value.empty())
            out += u"\t\t\t<" + name + u">\n";
        else
            out += u"\t\t\t<" + name + u" value=\"" + escapeXmlAttribute(utf16(value)) + u"\">\n";
        for (const auto& y : entry.children()) {
            if (y.type() != pugi::node_element)
                continue;
            // A Text is written only in the asked language; any other element always.
            if (!xml::isElement(y, "Text") || xmlLangMatches(langOf(y), tag))
                writeElement(y, u"\t\t\t\t", out);
        }
        out += u"\t\t\t</" + name + u">\n";
    }
    out += u"\t\t</EnumMap>\n";
}

// The display name of a root child in language `tag`: the matching displayname's text,
// else an English one's, else "No Group".
std::u16string displayName(const pugi::xml_node& child, std::string_view tag)
{
    std::u16string matched, fallback;
    for (const auto& d : child.children()) {
        if (!xml::isElement(d, "displayname"))
            continue;
        const std::string_view lang = langOf(d);
        // There is no early exit, so the last match wins. An English name may fill both variables,
        // and a match with empty text counts as none, which lets the fallback through.
        if (xmlLangMatches(lang, tag))
            matched = xml::text(d);
        if (isEnglishFallback(lang))
            fallback = xml::text(d);
    }
    return !matched.empty() ? matched : !fallback.empty() ? fallback : std::u16string(kNoGroup);
}

}  // namespace

std::filesystem::path schemaFolder()
{
    return kv::fs::knownFolder(kv::fs::KnownFolder::CommonFiles) / "Halvern";
}

std::vector<std::u16string> readSchemaTexts(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (kv::text::endsWithNoCase(it->path().string(), ".obds"))
            files.push_back(it->path());
    // Directory order is unspecified, and the order matters later: the first file to give a group
    // name decides its spelling and type, and fields are written file by file.
    std::sort(files.begin(), files.end());

    std::vector<std::u16string> texts;
    for (const auto& file : files) {
        // A successful call clears ec, so one unreadable file does not affect the next.
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || size > kMaxSchemaFileSize)
            continue;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            continue;
        // Text mode: CR LF reads as LF.
        std::string text;
        text.reserve(bytes.size());
        // Only a CR directly before an LF is dropped. A lone CR stays, and CR CR LF becomes CR LF,
        // because the first CR is followed by a CR.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != '\r' || i + 1 >= bytes.size() || bytes[i + 1] != '\n')
                text += bytes[i];
        // Empty texts are not stored because groupNames takes an empty vector to mean that there
        // are no schemas.
        if (auto converted = kv::text::utf8ToUtf16(text); !converted.empty())
            texts.push_back(std::move(converted));
    }
    return texts;
}

void WriteFieldDefinition(const pugi::xml_node& field, std::string_view tag, std::u16string& out)
{
    out += kv::text::equalsNoCase(xml::attribute(field, "type").value(), "base") ? u"\t<Field type=\"Base\">\n"
                                                                                 : u"\t<Field>\n";
    for (const auto& child : field.children()) {
        if (child.type() != pugi::node_element)
            continue;
        // Enum maps come before the language test because they filter their Text elements
        // themselves. Other children are written when they have no xml:lang at all or when it
        // matches.
        if (xml::isElement(child, "enummap"))
            writeEnumMap(child, tag, out);
        else if (const auto lang = xml::attribute(child, "xml:lang"); !lang || xmlLangMatches(lang.value(), tag))
            writeElement(child, u"\t\t", out);
    }
    out += u"\t</Field>\n";
}

const std::vector<std::u16string>& DisplaySchemas::textsLocked()
{
    // A flag is used instead of testing texts_ for emptiness, so a folder without schemas is read
    // once and not at every request. Files added later are not seen by this object.
    if (!loaded_) {
        texts_ = readSchemaTexts(folder_ ? *folder_ : schemaFolder());
        loaded_ = true;
    }
    return texts_;
}

std::optional<FieldGroupList> DisplaySchemas::groupNames(std::uint32_t lcid)
{
    std::lock_guard lock(mutex_);
    const auto& texts = textsLocked();
    if (texts.empty())
        return std::nullopt;
    const std::string_view tag = LcidToXmlLang(lcid);
    FieldGroupList list;
    for (const auto& text : texts) {
        pugi::xml_document doc;
        if (!xml::loadUtf16(text, doc))
            continue;
        for (const auto& child : doc.document_element().children()) {
            if (child.type() != pugi::node_element)
                continue;
            std::u16string type;
            if (xml::isElement(child, "Group")) {
                type = utf16(xml::attribute(child, "Name").value());
                // A Group without a Name gets a single space, which keeps it distinct from the
                // empty type of children that are not a Group.
                if (type.empty())
                    type = u" ";
            }
            std::u16string name = displayName(child, tag);
            // The first occurrence wins with its spelling and type: "Disk" in one file and "DISK"
            // in a later one give a single entry. Both vectors grow together to keep their indexes
            // paired.
            const bool listed = std::any_of(list.names.begin(), list.names.end(),
                                            [&](const auto& n) { return kv::text::equalsNoCase(n, name); });
            if (!listed) {
                list.names.push_back(std::move(name));
                list.types.push_back(std::move(type));
            }
        }
    }
    return list;
}

std::u16string DisplaySchemas::groupDefinition(std::uint32_t lcid, std::u16string_view groupName,
                                               std::u16string_view groupType)
{
    std::lock_guard lock(mutex_);
    const auto& texts = textsLocked();
    // The type is only copied into the Name attribute and plays no part in the search. A group
    // found in no file still gives an element, without fields.
    std::u16string out = u"<Group Name=\"" + escapeXmlAttribute(groupType) + u"\">\n\t<DisplayName>"
        + escapeXmlText(groupName) + u"</DisplayName>\n";
    const std::string_view tag = LcidToXmlLang(lcid);
    const bool noGroup = kv::text::equalsNoCase(groupName, kNoGroup);
    for (const auto& text : texts) {
        pugi::xml_document doc;
        if (!xml::loadUtf16(text, doc))
            continue;
        for (const auto& child : doc.document_element().children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (noGroup && xml::isElement(child, "field")) {
                WriteFieldDefinition(child, "en", out);
                continue;
            }
            // The fields that follow the first display name equal to the group's name.
            auto it = child.begin();
            // Language is ignored in this search because the name may be one that groupNames took
            // from the English fallback. Fields placed before the matching display name are not
            // written.
            while (it != child.end()
                   && !(xml::isElement(*it, "displayname") && kv::text::equalsNoCase(xml::text(*it), groupName)))
                ++it;
            if (it == child.end())
                continue;
            for (++it; it != child.end(); ++it)
                if (xml::isElement(*it, "field"))
                    WriteFieldDefinition(*it, tag, out);
        }
    }
    return out + u"</Group>\n";
}

HRESULT toVariantArrays(const FieldGroupList& list, VARIANT* names, VARIANT* types)
{
    if (!names || !types)
        return E_POINTER;
    const auto fill = [](const std::vector<std::u16string>& values, SAFEARRAY*& array) -> HRESULT {
        array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
        if (!array)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
            // SafeArrayPutElement stores its own copy of the VARIANT and its string, so v can go
            // at the end of each pass.
            kv::com::Variant v{std::u16string_view(values[i])};
            if (const HRESULT hr = SafeArrayPutElement(array, &i, &v); FAILED(hr)) {
                SafeArrayDestroy(array);
                return hr;
            }
        }
        return S_OK;
    };
    SAFEARRAY* nameArray = nullptr;
    SAFEARRAY* typeArray = nullptr;
    if (const HRESULT hr = fill(list.names, nameArray); FAILED(hr))
        return hr;
    // The name array has no other owner yet, so it is released here.
    if (const HRESULT hr = fill(list.types, typeArray); FAILED(hr)) {
        SafeArrayDestroy(nameArray);
        return hr;
    }
    // The outputs change only after both arrays exist, so a failure leaves them as they were.
    // VariantClear frees what they held, so both must come in as initialised VARIANTs.
    VariantClear(names);
    VariantClear(types);
    names->vt = VT_ARRAY | VT_VARIANT;
    names->parray = nameArray;
    types->vt = VT_ARRAY | VT_VARIANT;
    types->parray = typeArray;
    return S_OK;
}

}  // namespace kv::diagnostics
