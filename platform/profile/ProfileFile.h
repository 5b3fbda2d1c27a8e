// Profile (INI) files with the documented semantics of GetPrivateProfileString,
// GetPrivateProfileInt and WritePrivateProfileString, over UTF-8 text.
//
// Reading:
// - A section starts at a line "[name]" (blanks around the line and the name ignored; the
//   rest of the line after "]" too). A key is a line "name=value" inside a section; blanks
//   around the name and the value are removed. Lines before the first section, lines
//   starting with ";" and lines without "=" are no keys (they are kept on writing).
// - Section and key names match without regard to ASCII case.
// - When a section name occurs more than once, only the first such section is searched;
//   within it, the first line of a key counts. Listings name each section and each key of
//   the first section once, in file order, in the case of their first occurrence.
// - A value enclosed in one pair of double or of single quotes loses that pair.
// - A key present with nothing after "=" reads as an empty text; a missing key reads as
//   nothing (std::nullopt), so the two are told apart.
// - Lines end in LF or CRLF. A file larger than 16 MiB is treated as unreadable.
//
// Writing keeps every byte of the file that the change does not touch. A changed key's
// line becomes "key=value"; a new key goes after the last non-blank line of the first section
// of that name; a new section is appended to the file. New lines end as the first line does
// (CRLF for a new file). The new file is written beside the old one and renamed over it, so
// a crash leaves the old or the new file, never a part. What could not be read back as
// written is refused: CR or LF anywhere, "]" in a section name, "=" in a key name, and a key
// name that is blank or starts with "[" or ";".
#pragma once

#include "platform/com/ComTypes.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::profile {

class ProfileFile {
public:
    // Parses the text once; every lookup after that is answered from the index.
    explicit ProfileFile(std::string text = {});

    // nullopt when the file is missing, unreadable or too large.
    static std::optional<ProfileFile> load(const std::filesystem::path& path);
    // The same, shared: while the file keeps its device, inode, size and time stamps, the
    // parse of an earlier call is returned instead of reading the file again. null when
    // the file is missing, unreadable or too large.
    static std::shared_ptr<const ProfileFile> cached(const std::filesystem::path& path);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::vector<std::string> sectionNames() const;
    // nullopt when there is no such section.
    std::optional<std::vector<std::string>> keyNames(std::string_view section) const;

    // False when a name or the value is refused (see above).
    bool setValue(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the first section of that name.
    void removeKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines.
    void removeSection(std::string_view section);

    const std::string& text() const { return text_; }
    // Writes the text to path through a temporary file in the same folder and a rename.
    bool save(const std::filesystem::path& path) const;

private:
    struct Line {
        size_t begin;    // offset in text_
        size_t end;      // offset of the line break (or of the end of the text)
        size_t next;     // offset after the line break
    };
    struct Key {
        std::string name;
        std::string value;
        size_t line;
    };
    struct Section {
        std::string name;
        size_t headerLine;
        size_t lastLine;  // the last non-blank line of the section (new keys go after it)
        size_t endLine;   // the next section's header, or the number of lines
        std::vector<Key> keys;
    };

    void parse();
    const Section* firstSection(std::string_view name) const;
    void replaceLines(size_t firstLine, size_t endLine, std::string_view replacement);
    std::string_view newline() const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

// One lookup through ProfileFile::cached: the value, or nullopt when the file or key is missing.
std::optional<std::string> readProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key);

}  // namespace kv::profile

// The Win32 functions, with UTF-8 text. `file` is a path as given; no Windows folder is
// searched for a bare file name.
//
// GetPrivateProfileString copies the value, or def when the key or the file is missing
// (null def: empty; trailing blanks of def removed), into buf and returns its length.
// When it does not fit, it is cut at size - 1 bytes (at a character boundary, so it may
// be shorter), terminated, and size - 1 is returned. With a null key the key names of
// the section, with a null section the section names, are copied each followed by a
// NUL, with one more NUL at the end; when they do not fit, the list is cut, ended with
// two NULs, and size - 2 is returned. Nothing is written when buf is null or size is 0.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size,
                              const char* file);

// The value's leading decimal number with an optional sign, as strtol in base 10 with
// 32-bit saturation: "42abc" -> 42, "-5" -> (UINT)-5, "abc" -> 0, and "0x1F" -> 0 (no
// hexadecimal). def when the key or the file is missing or the value is empty.
UINT GetPrivateProfileInt(const char* section, const char* key, INT def, const char* file);

// Sets section/key to value, creating the file and the section as needed. A null value
// removes the key, a null key the section. Names or values that cannot be written (see
// above), a missing folder and a file that exists but cannot be read give FALSE.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
