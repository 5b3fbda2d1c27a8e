// The language resource library of a diagnostics library: its texts by number in the
// user's language. Each library keeps one ResourceModule that starts with the library's own
// (built-in) string table; LoadLanguageResourceDll finds the language library that suits
// the user and makes it the source of the library's texts, FreeLanguageResourceDll sets the
// built-in table back.
//
// A language library is a loadable module named after its library with a language suffix
// ("QVXDiagnosticsDEU.dll" is the file QVXDiagnosticsDEU.so) that exports
// LoadResourceString; KV_LANGUAGE_LIBRARY_EXPORTS writes it from a table of entries.
#pragma once

#include "platform/dynlib/Library.h"
#include "platform/text/StringTable.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::language {

// HKEY_LOCAL_MACHINE key under which the families keep their "Language" folder value.
inline constexpr std::string_view kVendorKey = "Software\\Halvern Software";
inline constexpr std::string_view kLanguageValue = "Language";
// The longest folder the "Language" value may name (a path buffer of 260 wide characters
// holds it with the separator appended and the terminating NUL).
inline constexpr std::size_t kMaxLanguageFolderChars = 258;

// What one search looks for.
struct LanguageSearch {
    std::string baseName;
    std::optional<std::string> family;     // key under kVendorKey
    std::optional<std::string> component;  // key under the family key
    std::optional<std::filesystem::path> moduleFolder;  // the calling library's folder
    kv::text::Lcid lcid = kv::text::kLcidEnglishUs;    // the user's default locale
};

// The "Language" folder of HKLM\<kVendorKey>\<keyPath>, or nullopt when the key or the value
// is missing, the value is not text (REG_SZ or REG_EXPAND_SZ), is empty or is longer than
// kMaxLanguageFolderChars.
std::optional<std::string> languageFolderValue(std::string_view keyPath);

// Folders in the order tried, each ending in a separator except the last, empty one (the
// system's library search): the module's folder, the component's "Language" folder (when
// family and component are given), the family's "Language" folder (when the family is
// given), "".
std::vector<std::string> candidateFolders(const LanguageSearch& search);

// File names in the order tried: base + abbreviated language name + ".dll", base + ISO 639
// name + ".dll" (each left out when the locale has none), base + "EN.dll".
std::vector<std::string> candidateFileNames(std::string_view baseName, kv::text::Lcid lcid);

// Every full path, folder by folder and within a folder name by name.
std::vector<std::string> candidatePaths(const LanguageSearch& search);

// The exported text lookup of a language library: copies text `id` (NUL-terminated, cut to
// the buffer) and returns its length, 0 when the library has no such text.
using LoadResourceStringFn = int (*)(unsigned id, char16_t* buffer, int bufferChars);
inline constexpr const char* kLoadResourceStringSymbol = "LoadResourceString";

class ResourceModule {
public:
    // `builtIn` are the library's own texts, which serve while no language library is
    // loaded and for any text the loaded one lacks. The entries must outlive the module.
    explicit ResourceModule(std::span<const kv::text::StringEntry> builtIn);
    ~ResourceModule();
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    // Searches for the language library of `baseName` for the user's default locale, from
    // the folder of the module that holds `moduleAddress`, and makes the first that loads
    // the source of texts. False, with nothing changed, when none loads.
    bool LoadLanguageResourceDll(std::string_view baseName, const char* family, const char* component,
                                 const void* moduleAddress);
    bool load(const LanguageSearch& search);

    // Sets the built-in texts back and frees the language library; nothing when none is
    // loaded.
    void FreeLanguageResourceDll();

    // The language library in use, or nullopt.
    std::optional<std::filesystem::path> languageLibrary() const;

    // Text `id` (UTF-8 or UTF-16); empty when neither source has it.
    std::string load(std::uint32_t id) const;
    std::u16string loadUtf16(std::uint32_t id) const;

private:
    kv::text::StringTable builtIn_;
    std::unique_ptr<kv::dynlib::Library> library_;
    std::atomic<LoadResourceStringFn> loadString_{nullptr};
};

// The body of a language library's LoadResourceString over its table of texts (the LCIDs
// of the entries are not looked at: a language library holds one language).
int copyResourceString(std::span<const kv::text::StringEntry> entries, unsigned id, char16_t* buffer,
                       int bufferChars);

}  // namespace kv::language

#define KV_LANGUAGE_LIBRARY_EXPORTS(entries)                                                           \
    extern "C" __attribute__((visibility("default"))) int LoadResourceString(unsigned id, char16_t* buffer, \
                                                                            int bufferChars)           \
    {                                                                                                  \
        return ::kv::language::copyResourceString(entries, id, buffer, bufferChars);                   \
    }
