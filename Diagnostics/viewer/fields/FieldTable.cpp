/*
 * Builds the table of message fields from XML group definitions, or from saved arrays, and answers
 * from it which groups are selected, what type a field has and how a value is shown.
 * LoadFieldGroups parses each definition into its slot of groups_ and then writes the table back
 * to arrays; if no names come, the saved arrays fill the table instead. setPersistedArrays has to
 * run before that, because both the saved table and the committed selection come from it.
 * Selection changes live in the groups' selected flags until CommitSelection copies them to
 * selectGroups_; RevertSelection restores the flags from there.
 */
#include "Diagnostics/viewer/fields/FieldTable.h"

#include "Diagnostics/core/XmlDom.h"
#include "Diagnostics/viewer/fields/BaseFields.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/NoCase.h"
#include "platform/text/Number.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <set>

namespace kv::viewer {

namespace {

namespace xml = kv::diagnostics::xml;
using kv::com::Bstr;
using kv::text::equalsNoCase;

constexpr std::u16string_view kBlank = u" ";
constexpr std::u16string_view kMissing = u"_";

// Takes the length from the BSTR itself, so embedded zeros are kept, and a null BSTR gives an
// empty view. The view is valid only as long as the string.
std::u16string_view view(BSTR text)
{
    return {text ? text : u"", SysStringLen(text)};
}

std::u16string utf16(std::string_view utf8)
{
    return kv::text::utf8ToUtf16(utf8);
}

// The text of `element`'s first child element named `name`, or nullopt.
std::optional<std::u16string> childText(const pugi::xml_node& element, std::string_view name)
{
    // The first match among the direct children wins. An element that is present but empty still
    // counts as found, so callers can tell it from an absent one.
    for (const auto& child : element.children())
        if (xml::isElement(child, name))
            return xml::text(child);
    return std::nullopt;
}

// Goes through the text once, so an ampersand it has written is not escaped again. Apostrophes can
// stay, because WriteEnumMapXml puts attributes in double quotes.
std::u16string escapeXml(std::u16string_view text)
{
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Maps the spellings a definition may use to one name, ignoring case: "INT" and "long" both give
// "number". A type not listed comes back unchanged, case included.
std::u16string normaliseFieldType(std::u16string_view type)
{
    if (equalsNoCase(type, u"bool"))
        return u"boolean";
    if (equalsNoCase(type, u"enum"))
        return u"enumeration";
    if (equalsNoCase(type, u"date") || equalsNoCase(type, u"time"))
        return u"datetime";
    if (equalsNoCase(type, u"long") || equalsNoCase(type, u"int") || equalsNoCase(type, u"integer"))
        return u"number";
    return std::u16string(type);
}

// Writes one element for each value. A bitmap or text list that is shorter just leaves out that
// part, and an empty map gives the bare outer element.
std::u16string WriteEnumMapXml(const EnumMap& map)
{
    // Escaped, so that a value or text with markup characters keeps the map well-formed.
    std::u16string out = u"<Enummap>\n";
    for (std::size_t i = 0; i < map.values.size(); ++i) {
        out += u"\t<element value=\"" + escapeXml(map.values[i]) + u"\">\n";
        if (i < map.bitmaps.size())
            out += u"\t\t<bitmap>" + escapeXml(map.bitmaps[i]) + u"</bitmap>\n";
        if (i < map.texts.size())
            out += u"\t\t<text>" + escapeXml(map.texts[i]) + u"</text>\n";
        out += u"\t</element>\n";
    }
    return out + u"</Enummap>\n";
}

// Null if either step fails; the query runs only once the manager exists. The display holds its
// own reference, so the local manager can go when the function returns.
kv::com::ComPtr<IQVXDiagnosticLogDisplay> OpenLogDisplay()
{
    kv::com::ComPtr<IUnknown> manager;
    kv::com::ComPtr<IQVXDiagnosticLogDisplay> display;
    if (FAILED(CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                manager.putVoid()))
        || FAILED(manager->QueryInterface(IQVXDiagnosticLogDisplay::kIid, display.putVoid())))
        return nullptr;
    return display;
}

// Gives an empty list while no table is loaded, so lookups can loop without a check. Methods that
// must tell "not loaded" from "no groups" test groups_ itself.
const std::vector<FieldGroup>& FieldTable::groups() const
{
    static const std::vector<FieldGroup> none;
    return groups_ ? *groups_ : none;
}

void FieldTable::reportError(std::u16string_view text) const
{
    if (logError_)
        logError_(text);
}

// A null display leaves the table as it is. Otherwise the names and types arrive as parallel
// arrays, and each pair fetches one definition.
void FieldTable::LoadFieldGroups(IQVXDiagnosticLogDisplay* display, kv::text::Lcid lcid)
{
    if (!display)
        return;
    kv::com::Variant names, types;
    display->GetReaderFieldGroupNames(lcid, &names, &types);
    // Without a usable name array the saved image is tried. ReadStateArrays does nothing if a
    // table is already loaded, so a failed refresh keeps the old one.
    if (names.vt != (VT_ARRAY | VT_VARIANT) || !names.parray) {
        if (groupImage_)
            ReadStateArrays();
        else
            createEmptyImages();
        return;
    }
    // These defaults make an empty range, so the loop does not run if the bounds cannot be read.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(names.parray, 1, &lower);
    SafeArrayGetUBound(names.parray, 1, &upper);
    const bool typesUsable = types.vt == (VT_ARRAY | VT_VARIANT) && types.parray;
    // One slot for each name, made before parsing. A definition that cannot be read leaves its
    // slot blank, so the other groups keep their places: with bounds 1 to 3, name 2 always goes to
    // slot 1.
    groups_.emplace(static_cast<std::size_t>(std::max<LONG>(upper - lower + 1, 0)));
    extendedCount_ = 0;
    std::set<std::u16string> seen;
    for (LONG i = lower; i <= upper; ++i) {
        kv::com::Variant name, type;
        SafeArrayGetElement(names.parray, &i, &name);
        if (typesUsable)
            SafeArrayGetElement(types.parray, &i, &type);
        // A name or type that is not text counts as an empty one.
        const Bstr nameText(name.vt == VT_BSTR ? view(name.bstrVal) : std::u16string_view());
        const Bstr typeText(type.vt == VT_BSTR ? view(type.bstrVal) : std::u16string_view());
        Bstr definition;
        display->GetGroupDefinition(lcid, nameText.get(), typeText.get(), definition.out());
        // A repeated name is reported but still parsed into its own slot.
        if (!seen.insert(std::u16string(nameText.view())).second)
            reportError(u"");
        ParseGroupDefinition(definition.view(), static_cast<std::size_t>(i - lower));
    }
    // Only after the last group, since parsing a later group can change the shared markers of an
    // earlier one.
    BuildStateArrays();
}

// Fills one slot from its definition. For each field it appends to the parallel lists, so entry f
// of each list describes the same field. Unreadable XML leaves the slot untouched; a child that is
// neither a display name nor a field with a name ends the parsing, and what was read before it
// stays.
void FieldTable::ParseGroupDefinition(std::u16string_view definition, std::size_t index)
{
    if (!groups_ || index >= groups_->size())
        return;
    pugi::xml_document doc;
    // Comments and instructions are children of the root as for the DOM: they end a group.
    if (!xml::loadUtf16(definition, doc, pugi::parse_default | pugi::parse_comments | pugi::parse_pi))
        return;
    const pugi::xml_node root = doc.document_element();
    if (xml::isElement(root, "group")) {
        FieldGroup& group = (*groups_)[index];
        group.name = utf16(xml::attribute(root, "Name").value());
        // The selection is restored by internal name, not by the display name that users choose
        // from.
        group.selected = isCommittedGroup(group.name);
    }
    for (const auto& child : root.children()) {
        // Looked up again each time: FindFieldDefinition may touch other records.
        auto record = [&]() -> FieldGroup& { return (*groups_)[index]; };
        bool complete = false;
        if (xml::isElement(child, "displayname")) {
            record().displayName = xml::text(child);
            complete = true;
        } else if (xml::isElement(child, "field")) {
            // One field of type Base makes the whole group the base group, whatever display name
            // it had.
            const bool base = equalsNoCase(xml::attribute(child, "type").value(), "Base");
            if (base)
                record().displayName = kBaseGroup;
            // Starts anew for each field. Once set, the field's own column, type and width are
            // passed over, because the earlier definition has already supplied them. The fieldname
            // therefore has to come first among the field's parts.
            bool takenOver = false;
            for (const auto& part : child.children()) {
                if (xml::isElement(part, "fieldname")) {
                    const std::u16string name = xml::text(part);
                    std::u16string shared(kNotShared);
                    // A name seen before is shared. If group "A" defines "host" and "B" names it
                    // again, B's marker becomes "A", and FindFieldDefinition turns A's marker from
                    // "_" into "host".
                    if (const auto earlier = findField(name)) {
                        std::u16string displayName, column, type, width;
                        FindFieldDefinition(name, displayName, column, type, width);
                        shared = displayName;
                        record().columnNames.push_back(column);
                        record().dataTypes.push_back(type);
                        record().defaultWidths.push_back(width);
                        if (equalsNoCase(type, u"enumeration"))
                            record().map = (*groups_)[earlier->group].map;
                        takenOver = true;
                    }
                    record().sharedMarkers.push_back(shared);
                    record().fieldNames.push_back(name);
                    ++record().fieldCount;
                    // Base fields have fixed columns and are not counted among the extended ones.
                    if (!base)
                        ++extendedCount_;
                    complete = true;
                } else if (takenOver) {
                    if (xml::isElement(part, "enummap"))
                        record().map.emplace();
                } else if (xml::isElement(part, "columnname")) {
                    record().columnNames.push_back(xml::text(part));
                } else if (xml::isElement(part, "datatype")) {
                    record().dataTypes.push_back(xml::text(part));
                } else if (xml::isElement(part, "defaultcolumnwidth")) {
                    record().defaultWidths.push_back(xml::text(part));
                } else if (xml::isElement(part, "enummap")) {
                    // A group has one map for all its fields, so a later enumeration in the same
                    // group replaces the earlier one.
                    EnumMap& map = record().map.emplace();
                    for (const auto& entry : part.children()) {
                        if (!xml::isElement(entry, "element"))
                            continue;
                        const std::u16string value = utf16(xml::attribute(entry, "value").value());
                        // An entry without a value could not be looked up, so it is left out of
                        // all three lists.
                        if (value.empty())
                            continue;
                        map.values.push_back(value);
                        // Text and bitmap are pushed even when absent, as "_", to keep their
                        // indexes equal to those of the values.
                        map.texts.push_back(childText(entry, "text").value_or(std::u16string(kMissing)));
                        map.bitmaps.push_back(childText(entry, "bitmap").value_or(std::u16string(kMissing)));
                    }
                }
            }
        }
        if (!complete) {
            reportError(kv::text::formatMessage(u"Fieldname missing for group %1", {record().displayName}));
            return;
        }
        // Runs after each child, so with one name to a field a list is at most one entry short,
        // and a single blank brings it level before the next field is added.
        FieldGroup& group = record();
        for (auto* list : {&group.columnNames, &group.dataTypes, &group.defaultWidths})
            if (list->size() < group.fieldNames.size())
                list->emplace_back(kBlank);
    }
}

// Exact match, first group first. During parsing this also finds names from the group being
// parsed.
std::optional<FieldTable::FieldRef> FieldTable::findField(std::u16string_view name) const
{
    for (std::size_t g = 0; g < groups().size(); ++g) {
        const auto& names = groups()[g].fieldNames;
        for (std::size_t f = 0; f < names.size(); ++f)
            if (names[f] == name)
                return FieldRef{g, f};
    }
    return std::nullopt;
}

// Unlike findField it passes over fields without a type entry, so callers may index dataTypes with
// the result unchecked.
std::optional<FieldTable::FieldRef> FieldTable::findFieldNoCase(std::u16string_view name) const
{
    for (std::size_t g = 0; g < groups().size(); ++g) {
        const auto& group = groups()[g];
        for (std::size_t f = 0; f < group.fieldNames.size() && f < group.dataTypes.size(); ++f)
            if (equalsNoCase(group.fieldNames[f], name))
                return FieldRef{g, f};
    }
    return std::nullopt;
}

// Not just a lookup: it also marks the found field as shared, by setting its marker to its own
// name. The outputs stay untouched when the name is unknown.
bool FieldTable::FindFieldDefinition(std::u16string_view name, std::u16string& displayName,
                                     std::u16string& columnName, std::u16string& type, std::u16string& width)
{
    const auto found = findField(name);
    if (!found)
        return false;
    FieldGroup& group = (*groups_)[found->group];
    const auto at = [&](const std::vector<std::u16string>& list) {
        return found->field < list.size() ? list[found->field] : std::u16string();
    };
    displayName = group.displayName;
    columnName = at(group.columnNames);
    type = at(group.dataTypes);
    width = at(group.defaultWidths);
    if (found->field < group.sharedMarkers.size())
        group.sharedMarkers[found->field] = group.fieldNames[found->field];
    return true;
}

// Numbers the fields of the non-base groups in one run. With groups of 3 and 2 fields, k = 4
// passes the first, leaving 1, and gives field 1 of the second. Unselected groups count too, so an
// index keeps its meaning when the selection changes.
std::optional<FieldTable::FieldRef> FieldTable::extendedField(std::size_t k) const
{
    for (std::size_t g = 0; g < groups().size(); ++g) {
        const FieldGroup& group = groups()[g];
        if (group.isBase())
            continue;
        if (k < group.fieldCount)
            return FieldRef{g, k};
        k -= group.fieldCount;
    }
    return std::nullopt;
}

// nullopt means an unknown attribute; an empty string means a known one whose list has no entry
// for this field.
std::optional<std::u16string> FieldTable::attributeOf(const FieldGroup& group, std::size_t field,
                                                      std::u16string_view attribute)
{
    const std::vector<std::u16string>* list = nullptr;
    if (equalsNoCase(attribute, u"fieldname"))
        list = &group.fieldNames;
    else if (equalsNoCase(attribute, u"type"))
        list = &group.dataTypes;
    else if (equalsNoCase(attribute, u"width"))
        list = &group.defaultWidths;
    else if (equalsNoCase(attribute, u"columnname"))
        list = &group.columnNames;
    if (!list)
        return std::nullopt;
    return field < list->size() ? (*list)[field] : std::u16string();
}

// False, with text left alone, for an index past the end or a group not selected. An unknown
// attribute still succeeds and gives empty text.
bool FieldTable::GetExtendedFieldAttribute(std::size_t k, std::u16string_view attribute, std::u16string& text) const
{
    const auto found = extendedField(k);
    if (!found || !groups()[found->group].selected)
        return false;
    text = attributeOf(groups()[found->group], found->field, attribute).value_or(std::u16string());
    return true;
}

// Gives the value itself when no map translates it. The search does not stop at a match, so if
// several groups map the same field and value, the last one decides.
std::u16string FieldTable::GetEnumText(std::u16string_view fieldName, std::u16string_view value) const
{
    std::u16string text(value);
    for (const FieldGroup& group : groups()) {
        if (!group.map)
            continue;
        for (const auto& name : group.fieldNames) {
            if (name != fieldName)
                continue;
            for (std::size_t e = 0; e < group.map->values.size(); ++e)
                if (group.map->values[e] == value && e < group.map->texts.size())
                    text = group.map->texts[e];
        }
    }
    return text;
}

// Fetches one value of an event and puts it into display form. The field is named by fieldName or
// else found through its column, where column 12 means extended field 2. Without fieldName, a base
// column has no name here.
bool FieldTable::FormatFieldValue(const ParameterLookup& event, int column, std::u16string& text,
                                  std::optional<std::u16string_view> fieldName) const
{
    const auto extended = [&](std::u16string_view attribute) {
        std::u16string value;
        if (column >= static_cast<int>(kBaseFieldCount))
            GetExtendedFieldAttribute(static_cast<std::size_t>(column) - kBaseFieldCount, attribute, value);
        return value;
    };
    const std::u16string name = fieldName ? std::u16string(*fieldName) : extended(u"fieldname");
    const auto value = event ? event(name) : std::nullopt;
    // With no value, text is untouched, and true tells the caller only that the named field exists
    // in the table.
    if (!value)
        return fieldName && findField(*fieldName).has_value();
    text = *value;
    std::u16string type;
    // A negative column means the caller has just a name, so the type comes from the table even
    // for unselected groups. Otherwise the column supplies it, as written in the definition, which
    // is why both spellings of the boolean type are checked below.
    if (column < 0) {
        if (const auto found = findFieldNoCase(name))
            type = normaliseFieldType(groups()[found->group].dataTypes[found->field]);
    } else {
        type = extended(u"type");
    }
    if (equalsNoCase(type, u"bool") || equalsNoCase(type, u"boolean"))
        text = kv::text::strToL32(text.c_str(), nullptr, 10) != 0 ? u"TRUE" : u"FALSE";
    else if (equalsNoCase(type, u"enumeration"))
        text = GetEnumText(name, *value);
    return true;
}

// Takes over the arrays without touching a loaded table; they matter at the next load, read or
// selection check.
void FieldTable::setPersistedArrays(SafeArrayPtr selectGroups, SafeArrayPtr groupImage, SafeArrayPtr enumImage)
{
    selectGroups_ = std::move(selectGroups);
    groupImage_ = std::move(groupImage);
    enumImage_ = std::move(enumImage);
}

void FieldTable::createEmptyImages()
{
    auto image = emptyFieldTableImage();
    groupImage_ = std::move(image.groups);
    enumImage_ = std::move(image.enums);
}

void FieldTable::BuildStateArrays()
{
    auto image = writeFieldTableImage(groups());
    groupImage_ = std::move(image.groups);
    enumImage_ = std::move(image.enums);
}

// S_FALSE when there is nothing to do: a table is loaded already or no image is saved. On a bad
// image the table stays unloaded.
HRESULT FieldTable::ReadStateArrays()
{
    if (groups_ || !groupImage_)
        return S_FALSE;
    auto table = readFieldTableImage(groupImage_.get(), enumImage_.get(), stringElements(selectGroups_.get()));
    if (!table)
        return E_INVALIDARG;
    groups_ = std::move(*table);
    return S_OK;
}

// Reads the array afresh on each call, so the answer follows the latest commit. The comparison is
// exact, case included.
bool FieldTable::isCommittedGroup(std::u16string_view name) const
{
    for (const auto& committed : stringElements(selectGroups_.get()))
        if (committed == name)
            return true;
    return false;
}

// True only when a changed selection was written. Clearing the flag makes a second call do nothing
// until put_SelectedGroups runs again.
bool FieldTable::CommitSelection()
{
    if (!groups_ || !selectionChanged_)
        return false;
    selectionChanged_ = false;
    std::vector<std::u16string_view> names;
    for (const FieldGroup& group : *groups_)
        if (group.selected)
            names.push_back(group.name);
    selectGroups_ = stringVector(names, 1);
    return true;
}

void FieldTable::RevertSelection()
{
    if (!groups_)
        return;
    for (FieldGroup& group : *groups_)
        group.selected = isCommittedGroup(group.name);
}

// Lists the display names and leaves out groups without one. With no table loaded it succeeds and
// leaves pVal as the caller set it.
HRESULT FieldTable::get_Groups(VARIANT* pVal) const
{
    if (!pVal)
        return E_POINTER;
    if (!groups_)
        return S_OK;
    std::vector<std::u16string_view> names;
    for (const FieldGroup& group : *groups_)
        if (!group.displayName.empty())
            names.push_back(group.displayName);
    SafeArrayPtr array = stringVector(names);
    if (!array)
        return E_OUTOFMEMORY;
    pVal->vt = VT_ARRAY | VT_VARIANT;
    // The caller owns the array from here on and has to clear the VARIANT.
    pVal->parray = array.release();
    return S_OK;
}

// Replaces the whole selection: a group not in the list is deselected. Names are display names,
// compared without case, and groups that share one are selected together. The array is checked
// before any flag changes, so a bad argument keeps the old selection.
HRESULT FieldTable::put_SelectedGroups(VARIANT* newVal)
{
    if (!newVal)
        return E_POINTER;
    if (!groups_)
        return S_OK;
    if (newVal->vt != (VT_ARRAY | VT_VARIANT) || !newVal->parray)
        return E_INVALIDARG;
    const auto chosen = stringElements(newVal->parray);
    for (FieldGroup& group : *groups_) {
        group.selected = false;
        for (const auto& name : chosen)
            if (equalsNoCase(group.displayName, name))
                group.selected = true;
    }
    selectionChanged_ = true;
    return S_OK;
}

// Works for unselected groups too, unlike GetExtendedFieldAttribute. An index past the end gives
// an empty string, which the caller has to free like any other result.
HRESULT FieldTable::get_AttributeValue(ULONG dwId, BSTR bstrAttribute, BSTR* pVal) const
{
    if (!pVal)
        return E_POINTER;
    if (!groups_)
        return S_OK;
    std::u16string text;
    if (const auto found = extendedField(dwId))
        text = attributeOf(groups()[found->group], found->field, view(bstrAttribute)).value_or(std::u16string());
    *pVal = Bstr(text).detach();
    return S_OK;
}

HRESULT FieldTable::get_ExtendedParameterCount(ULONG* pVal) const
{
    if (!pVal)
        return E_POINTER;
    *pVal = static_cast<ULONG>(extendedCount_);
    return S_OK;
}

// Accepts a group's display name or a column name and walks the groups in order, trying the
// display name before the columns. The outputs are written only on some paths, so the caller has
// to set both to 0 first.
HRESULT FieldTable::get_IsSelectedGroup(BSTR bstrColumn, VARIANT_BOOL* pVal, VARIANT_BOOL* pVal2) const
{
    if (!pVal || !pVal2)
        return E_POINTER;
    const std::u16string_view name = view(bstrColumn);
    if (!groups_) {
        *pVal = 1;
        return S_OK;
    }
    bool matchedColumn = false;
    for (const FieldGroup& group : *groups_) {
        if (group.fieldCount == 0)
            continue;
        if (name == group.displayName) {
            *pVal = group.selected ? 1 : 0;
            return S_OK;
        }
        for (std::size_t j = 0; j < group.columnNames.size(); ++j) {
            if (group.columnNames[j] != name)
                continue;
            matchedColumn = true;
            // An unselected group does not settle the matter, since a later selected group may
            // hold the same column. If none does, pVal keeps the caller's value.
            if (group.selected || group.isBase()) {
                *pVal = 1;
                if (j < group.sharedMarkers.size() && group.sharedMarkers[j] != kNotShared)
                    *pVal2 = 1;
                return S_OK;
            }
        }
    }
    // A name that matches no group or column counts as selected.
    if (!matchedColumn)
        *pVal = 1;
    return S_OK;
}

// Succeeds without writing anything when the field is unknown, so the caller has to set both
// strings to null first. The schema is filled only for enumerations, with an empty map if the
// group has none.
HRESULT FieldTable::GetFieldType(BSTR bstrFieldName, BSTR* bstrFieldType, BSTR* bstrEnumSchema) const
{
    if (!bstrFieldType || !bstrEnumSchema)
        return E_POINTER;
    const auto found = findFieldNoCase(view(bstrFieldName));
    if (!found)
        return S_OK;
    const FieldGroup& group = groups()[found->group];
    const std::u16string type = normaliseFieldType(group.dataTypes[found->field]);
    *bstrFieldType = Bstr(type).detach();
    if (type == u"enumeration")
        *bstrEnumSchema = Bstr(WriteEnumMapXml(group.map.value_or(EnumMap{}))).detach();
    return S_OK;
}

// Answers for two field names, matched exactly; with another name it returns S_OK and leaves
// bstrSchema as it was.
HRESULT FieldTable::GetStandardEnum(BSTR bstrFieldName, BSTR* bstrSchema)
{
    if (!bstrSchema)
        return E_POINTER;
    const std::u16string_view name = view(bstrFieldName);
    if (name == u"severity")
        *bstrSchema = Bstr(u"<EnumMap><element value = \"1\"><Text>Error</Text></element><element value = \"2\">"
                           u"<Text>Warning</Text></element><element value = \"4\"><Text>Info</Text></element>"
                           u"<element value = \"8\"><Text>Audit</Text></element></EnumMap> ")
                          .detach();
    else if (name == u"audience")
        *bstrSchema = Bstr(u"<EnumMap><element value = \"2\"><Text>Developer</Text></element><element value = \"4\">"
                           u"<Text>Engineer</Text></element><element value = \"8\"><Text>Operator</Text></element>"
                           u"</EnumMap> ")
                          .detach();
    return S_OK;
}

}  // namespace kv::viewer
