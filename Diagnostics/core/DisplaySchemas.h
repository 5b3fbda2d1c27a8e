// The display schemas of the field groups: the texts of the ".obds" files in the schema
// folder, read once per log manager, and what the viewer asks of them, the group names
// with their types and one group's definition text in a language.
#pragma once

#include "platform/com/Variant.h"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::diagnostics {

// The folder that installed components put their schema files in.
std::filesystem::path schemaFolder();

// The text of every "*.obds" file in `folder` (suffix without case, in name order), CR LF
// read as LF and each file converted from UTF-8 as a whole. Files that cannot be read,
// that are larger than kMaxSchemaFileSize, or whose text is empty, are left out.
std::vector<std::u16string> readSchemaTexts(const std::filesystem::path& folder);
inline constexpr std::uintmax_t kMaxSchemaFileSize = 4u << 20;

// The group display names, each with the type of the group that first gave it (empty
// for "No Group"): types[i] belongs to names[i].
struct FieldGroupList {
    std::vector<std::u16string> names;
    std::vector<std::u16string> types;
};

// Appends the definition of one `field` element in the language `tag`.
void WriteFieldDefinition(const pugi::xml_node& field, std::string_view tag, std::u16string& out);

class DisplaySchemas {
public:
    // Without a folder, schemaFolder() at first use.
    explicit DisplaySchemas(std::optional<std::filesystem::path> folder = {}) : folder_(std::move(folder)) {}

    // Empty when there is no schema text at all.
    std::optional<FieldGroupList> groupNames(std::uint32_t lcid);
    std::u16string groupDefinition(std::uint32_t lcid, std::u16string_view groupName, std::u16string_view groupType);

private:
    // The schema texts, read on first use; the caller holds mutex_.
    const std::vector<std::u16string>& textsLocked();

    std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
    bool loaded_ = false;
    std::vector<std::u16string> texts_;
};

// The two lists as the viewer takes them: one-dimensional arrays of VT_BSTR VARIANTs.
HRESULT toVariantArrays(const FieldGroupList& list, VARIANT* names, VARIANT* types);

}  // namespace kv::diagnostics
