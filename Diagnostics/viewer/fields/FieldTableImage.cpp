/*
 * Turns the field table into two three-dimensional arrays of VARIANTs and builds it again from
 * them. One array is indexed by group, field and slot, the other by enumeration map, entry and
 * slot; a map number kept in the group records links the two. Writing sizes both arrays by the
 * largest group and map, so shorter ones leave empty slots that reading must recognise. Reading
 * checks the shape and the field counts before it builds groups, then takes the selection from the
 * committed names passed in. Two further helpers convert between string lists and VARIANT arrays.
 */
#include "Diagnostics/viewer/fields/FieldTableImage.h"

#include <algorithm>
#include <array>

namespace kv::viewer {

namespace {

// The length comes from the BSTR's own prefix, so embedded nulls survive. A null BSTR has length 0
// and becomes an empty view with a valid pointer. The view borrows the text and must not outlive
// the BSTR.
std::u16string_view view(BSTR text)
{
    return {text ? text : u"", SysStringLen(text)};
}

// Every lower bound is 0, which imageShape demands on reading. New elements start as VT_EMPTY, and
// the reader relies on that to tell unwritten slots from written ones.
SafeArrayPtr createImage(LONG first, LONG second, LONG third)
{
    const SAFEARRAYBOUND bounds[3] = {{static_cast<ULONG>(first), 0}, {static_cast<ULONG>(second), 0},
                                      {static_cast<ULONG>(third), 0}};
    return SafeArrayPtr(SafeArrayCreate(VT_VARIANT, 3, bounds));
}

// Points into the array's own storage, so the result is valid only while the array lives. An index
// out of range gives null, which put, stringAt and numberAt each tolerate.
VARIANT* element(SAFEARRAY* array, LONG a, LONG b, LONG c)
{
    const LONG indices[3] = {a, b, c};
    void* p = nullptr;
    return SUCCEEDED(SafeArrayPtrOfIndex(array, indices, &p)) ? static_cast<VARIANT*>(p) : nullptr;
}

void put(SAFEARRAY* array, LONG a, LONG b, LONG c, kv::com::Variant value)
{
    if (VARIANT* e = element(array, a, b, c))
        value.detach(e);
}

// Anything but a BSTR reads as an empty string, so a caller that must tell an absent value from an
// empty one has to look at the VARIANT type itself.
std::u16string stringAt(SAFEARRAY* array, LONG a, LONG b, LONG c)
{
    const VARIANT* e = element(array, a, b, c);
    return e && e->vt == VT_BSTR ? std::u16string(view(e->bstrVal)) : std::u16string();
}

// The type must be exactly VT_I4; no conversion is tried, so an unwritten slot gives nullopt
// rather than 0.
std::optional<LONG> numberAt(SAFEARRAY* array, LONG a, LONG b, LONG c)
{
    const VARIANT* e = element(array, a, b, c);
    return e && e->vt == VT_I4 ? std::optional<LONG>(e->lVal) : std::nullopt;
}

// The element counts of a three-dimensional VARIANT array with every lower bound 0.
std::optional<std::array<LONG, 3>> imageShape(SAFEARRAY* array)
{
    VARTYPE vt = VT_EMPTY;
    if (!array || SafeArrayGetDim(array) != 3 || FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_VARIANT)
        return std::nullopt;
    std::array<LONG, 3> counts{};
    for (UINT d = 1; d <= 3; ++d) {
        LONG lower = 0, upper = 0;
        if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper)) || lower != 0)
            return std::nullopt;
        // An empty dimension has upper bound -1 and so counts as 0.
        counts[d - 1] = upper + 1;
    }
    return counts;
}

}  // namespace

// Walks the raw storage, so the number of dimensions and their lower bounds do not matter: a 2 by
// 3 array is read as 6 elements. Elements that are not strings are skipped, so the result can be
// shorter than the array and positions need not match.
std::vector<std::u16string> stringElements(SAFEARRAY* array)
{
    std::vector<std::u16string> out;
    VARTYPE vt = VT_EMPTY;
    if (!array || FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_VARIANT)
        return out;
    std::size_t count = 1;
    for (UINT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return out;
    const auto* elements = static_cast<const VARIANT*>(data);
    for (std::size_t i = 0; i < count; ++i)
        if (elements[i].vt == VT_BSTR)
            out.emplace_back(view(elements[i].bstrVal));
    SafeArrayUnaccessData(array);
    return out;
}

// Elements beyond the texts stay VT_EMPTY: no texts with a minimum of 1 gives one empty element,
// which stringElements skips when reading back. The result is null when the array cannot be
// created.
SafeArrayPtr stringVector(const std::vector<std::u16string_view>& texts, ULONG minimum)
{
    SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, std::max(static_cast<ULONG>(texts.size()), minimum)));
    for (LONG i = 0; array && i < static_cast<LONG>(texts.size()); ++i) {
        kv::com::Variant text(texts[static_cast<std::size_t>(i)]);
        // SafeArrayPutElement stores a copy, so the local VARIANT still owns its own text.
        SafeArrayPutElement(array.get(), &i, &text);
    }
    return array;
}

FieldTableImage emptyFieldTableImage()
{
    return {createImage(0, 0, 0), createImage(0, 0, 0)};
}

FieldTableImage writeFieldTableImage(const std::vector<FieldGroup>& groups)
{
    LONG maps = 0, largestMap = 0, largestGroup = 0;
    for (const FieldGroup& group : groups) {
        if (group.map) {
            ++maps;
            largestMap = std::max(largestMap, static_cast<LONG>(group.map->values.size()));
        }
        largestGroup = std::max(largestGroup, static_cast<LONG>(group.fieldCount));
    }
    // With no fields in any group there is no record to hold a group's name, so the image is the
    // empty one even when groups exist.
    if (largestGroup == 0)
        return emptyFieldTableImage();
    const auto groupCount = static_cast<LONG>(groups.size());
    // Groups of 2 and 5 fields share a second dimension of 5, and fields 2 to 4 of the first stay
    // VT_EMPTY.
    FieldTableImage out{createImage(groupCount, largestGroup, kGroupImageSlots),
                        maps ? createImage(maps, largestMap, kEnumImageSlots) : createImage(0, 0, 0)};
    SAFEARRAY* image = out.groups.get();
    LONG mapNumber = 0;
    for (LONG g = 0; g < groupCount; ++g) {
        const FieldGroup& group = groups[static_cast<std::size_t>(g)];
        // The lists may be shorter than the field count; a missing entry is written as empty text.
        const auto at = [](const std::vector<std::u16string>& list, std::size_t i) {
            return kv::com::Variant(i < list.size() ? std::u16string_view(list[i]) : std::u16string_view());
        };
        for (std::size_t f = 0; f < group.fieldCount; ++f) {
            const auto field = static_cast<LONG>(f);
            put(image, g, field, kSlotFieldName, at(group.fieldNames, f));
            put(image, g, field, kSlotColumnName, at(group.columnNames, f));
            put(image, g, field, kSlotDataType, at(group.dataTypes, f));
            put(image, g, field, kSlotWidth, at(group.defaultWidths, f));
            // The group's own values are repeated in each of its field records; the reader takes
            // them from field 0.
            put(image, g, field, kSlotDisplayName, kv::com::Variant(std::u16string_view(group.displayName)));
            put(image, g, field, kSlotGroupName, kv::com::Variant(std::u16string_view(group.name)));
            put(image, g, field, kSlotShared, at(group.sharedMarkers, f));
            put(image, g, field, kSlotSelected, kv::com::Variant(std::int32_t(group.selected ? 1 : 0)));
            // Without a map the slot stays VT_EMPTY, which the reader takes as "no map".
            if (group.map)
                put(image, g, field, kSlotMapNumber, kv::com::Variant(std::int32_t(mapNumber)));
            put(image, g, field, kSlotFieldCount, kv::com::Variant(static_cast<std::int32_t>(group.fieldCount)));
        }
        if (!group.map)
            continue;
        const EnumMap& map = *group.map;
        for (std::size_t e = 0; e < map.values.size(); ++e) {
            const auto entry = static_cast<LONG>(e);
            put(out.enums.get(), mapNumber, entry, kSlotMap, kv::com::Variant(std::int32_t(mapNumber)));
            put(out.enums.get(), mapNumber, entry, kSlotValue, at(map.values, e));
            put(out.enums.get(), mapNumber, entry, kSlotText, at(map.texts, e));
            put(out.enums.get(), mapNumber, entry, kSlotBitmap, at(map.bitmaps, e));
        }
        // Advances only past groups that have a map, so numbers are dense: if groups 0 and 2 of
        // three have maps, they get 0 and 1. It must follow the group's field records and map
        // entries, which share the number.
        ++mapNumber;
    }
    return out;
}

std::optional<std::vector<FieldGroup>> readFieldTableImage(SAFEARRAY* image, SAFEARRAY* enums,
                                                           const std::vector<std::u16string>& committed)
{
    const auto shape = imageShape(image);
    if (!shape)
        return std::nullopt;
    const auto [groupCount, largestGroup, slots] = *shape;
    // An image of no groups has no slots either, so the check is left out for it and the result is
    // an empty table, not a refusal.
    if (groupCount > 0 && (largestGroup < 1 || slots != kGroupImageSlots))
        return std::nullopt;
    // Every count is checked before any record is made, so a bad image builds nothing.
    std::vector<LONG> counts;
    for (LONG g = 0; g < groupCount; ++g) {
        const auto count = numberAt(image, g, 0, kSlotFieldCount);
        if (!count || *count < 0 || *count > largestGroup)
            return std::nullopt;
        counts.push_back(*count);
    }
    const auto enumShape = imageShape(enums);
    // An unusable enumeration image does not refuse the table; its groups are then built without
    // maps.
    const bool enumsUsable = enumShape && (*enumShape)[2] == kEnumImageSlots;
    std::vector<FieldGroup> table(static_cast<std::size_t>(groupCount));
    for (LONG g = 0; g < groupCount; ++g) {
        FieldGroup& group = table[static_cast<std::size_t>(g)];
        group.fieldCount = static_cast<std::size_t>(counts[static_cast<std::size_t>(g)]);
        for (LONG f = 0; f < counts[static_cast<std::size_t>(g)]; ++f) {
            group.fieldNames.push_back(stringAt(image, g, f, kSlotFieldName));
            group.columnNames.push_back(stringAt(image, g, f, kSlotColumnName));
            group.dataTypes.push_back(stringAt(image, g, f, kSlotDataType));
            group.defaultWidths.push_back(stringAt(image, g, f, kSlotWidth));
            group.sharedMarkers.push_back(stringAt(image, g, f, kSlotShared));
        }
        group.displayName = stringAt(image, g, 0, kSlotDisplayName);
        group.name = stringAt(image, g, 0, kSlotGroupName);
        // The match is exact, including case. The selected slot in the image is not consulted, so
        // a selection that was never committed does not come back.
        group.selected = std::find(committed.begin(), committed.end(), group.name) != committed.end();
        const auto mapNumber = numberAt(image, g, 0, kSlotMapNumber);
        // The number comes from the image, so it is held to the first dimension of the enumeration
        // array before it is used as an index.
        if (!mapNumber || !enumsUsable || *mapNumber < 0 || *mapNumber >= (*enumShape)[0])
            continue;
        EnumMap& map = group.map.emplace();
        for (LONG e = 0; e < (*enumShape)[1]; ++e) {
            // Each written entry carries its map's number. A map of 2 entries in an image sized
            // for 5 has no number in entries 2 to 4, so they are skipped here.
            if (numberAt(enums, *mapNumber, e, kSlotMap) != mapNumber)
                continue;
            const VARIANT* value = element(enums, *mapNumber, e, kSlotValue);
            // An entry with the right number but no value ends the map. A value of another type
            // than string is kept as empty text, so the three lists stay the same length.
            if (!value || value->vt == VT_EMPTY)
                break;
            map.values.push_back(stringAt(enums, *mapNumber, e, kSlotValue));
            map.texts.push_back(stringAt(enums, *mapNumber, e, kSlotText));
            map.bitmaps.push_back(stringAt(enums, *mapNumber, e, kSlotBitmap));
        }
    }
    return table;
}

}  // namespace kv::viewer
