// The viewer control's saved properties as one stream: the version 0x0710, then the
// fourteen entries of its property map in a fixed order, without names or tags. Entries
// of kind "array" are the control's own SAFEARRAYs of VARIANT (dimension count, element
// counts, elements); entries of kind "property" are read and written through the
// control's IDispatch, each as one VARIANT (type word and value). Integers are
// little-endian; strings are in BSTR form (byte count with the terminator, UTF-16LE text,
// terminator; count 0 for a null string); objects are their class identifier followed by
// their own data.
//
// A stream comes from outside: it is read whole and checked before anything is applied
// (dimension counts and shapes against the map, element counts against the bytes left,
// string counts against the bytes left, objects only of the standard font's class and
// only for the printer font).
#pragma once

#include "Diagnostics/viewer/fields/FieldTableImage.h"

#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Stream.h"
#include "platform/com/Variant.h"

#include <array>
#include <functional>
#include <string_view>
#include <vector>

namespace kv::viewer {

inline constexpr DWORD kPropertyStreamVersion = 0x0710;

// The control's arrays in the map.
enum class ArrayEntry { columns, groups, events, selectGroups, groupImage, enumImage };
inline constexpr std::size_t kArrayEntries = 6;

struct PropertyMapEntry {
    std::u16string_view name;
    bool isArray;
    ArrayEntry array;  // for an array
    DISPID dispid;     // for a property
    USHORT dimensions;       // of an array
    ULONG firstDimension;    // the element count that dimension 1 of an array must have; 0: any
};

// The fourteen entries in stream order.
extern const std::array<PropertyMapEntry, 14> kPropertyMap;

// The control's arrays for a save, by ArrayEntry; a null one (a control that never built
// its arrays) is written as the empty array of its entry.
using SavedArrays = std::array<SAFEARRAY*, kArrayEntries>;

// Writes the version and the fourteen entries. The first failure (of the stream, of a
// property get, of a conversion, of an object that cannot save itself) ends the save with
// that error; what was written so far stays in the stream.
HRESULT writePropertyStream(IStream* stream, IDispatch* control, const SavedArrays& arrays);

// One entry as read: an array or a property's value.
struct LoadedEntry {
    const PropertyMapEntry* entry = nullptr;
    SafeArrayPtr array;
    kv::com::Variant value;
};

// Reads the whole stream; nothing is applied. A version above 0x0710: E_FAIL before
// anything else is read. A dimension count of 0: E_INVALIDARG. Another shape than the
// entry's, counts beyond the bytes left, an unknown value type or an object where none
// belongs: E_FAIL. An object of another class than the standard font: E_ACCESSDENIED. A
// short stream: E_FAIL (a string's count is set back to where it began).
HRESULT readPropertyStream(IStream* stream, std::vector<LoadedEntry>& entries);

// Applies the entries in map order: each array through `takeArray`, each property through
// the control's IDispatch (an object with a put-reference first, then a put). A property
// that the control refuses ends the load with E_FAIL; the entries before it stay applied.
HRESULT applyPropertyStream(std::vector<LoadedEntry>& entries, IDispatch* control,
                            const std::function<void(ArrayEntry, SafeArrayPtr)>& takeArray);

// The array that an absent entry is saved as, with the shape the control's window gives it.
SafeArrayPtr emptyArrayFor(ArrayEntry entry);

}  // namespace kv::viewer
