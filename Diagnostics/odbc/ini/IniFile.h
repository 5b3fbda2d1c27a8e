// A UTF-8 INI file held as its list of lines: sections and keys are found without regard to
// case, values are split at commas, and Save replaces the file whole (a temporary file
// renamed into place) with CRLF line breaks and owner-only permissions.
#pragma once

#include "Diagnostics/odbc/ini/IniLineList.h"
#include "Diagnostics/odbc/ini/IniText.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kv::ini {

// Removes blanks (0x20 only) at the end, then at the start.
std::string& TrimBlanks(std::string& text);

class IniFile {
public:
    static constexpr std::size_t kMaxLine = 255;

    // Reads the whole file; an unreadable file leaves the list empty (Loaded() false).
    explicit IniFile(std::filesystem::path path);

    void Clear();
    bool FindSection(std::string_view name);
    bool FindKey(std::string_view key);
    bool GetString(std::string_view key, std::string& out);
    bool GetDouble(std::string_view key, double& out);
    bool GetFloat(std::string_view key, float& out);
    bool GetLong(std::string_view key, std::int32_t& out);
    bool GetShort(std::string_view key, std::int16_t& out);
    bool AddSection(std::string_view name);
    void AddKey(std::string_view key, const IniText& value);
    // False when the file could not be written whole; the old file then stays as it was.
    bool Save();

    bool Loaded() const { return loaded_; }
    const std::string& Value() const { return value_; }
    const std::vector<std::string>& Items() const { return items_; }
    IniLineList& Lines() { return lines_; }

private:
    void LoadValue(const std::string& line);
    bool IsCurrentKey(const std::string& line) const;

    std::string sectionName_;
    std::string key_;
    std::string value_;
    IniLineList lines_;
    std::vector<std::string> items_;
    IniLineList::Node current_;
    bool hasCurrent_ = false;
    std::filesystem::path path_;
    bool loaded_ = false;
};

}  // namespace kv::ini
