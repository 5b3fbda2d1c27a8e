/*
 * Finds a language library and serves its texts, with built-in texts as the fallback. A search is
 * expanded into folders and file names, their combinations are tried in order, and the first
 * library that loads is kept. The library and the lookup function taken from it belong together:
 * the pointer is only usable while that library is loaded. A separate function copies a text from
 * an entry table into a caller's buffer.
 */
#include "common/language/LanguageResource.h"

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <array>

namespace kv::language {

namespace {

// Room for one text of a language library; longer texts are cut, as LoadString cuts them.
constexpr int kTextBufferChars = 4096;

// Applied only to real folders; the empty candidate stays without a separator, so its paths are
// bare file names and not "/name".
std::string folderWithSeparator(std::string folder)
{
    folder += '/';
    return folder;
}

}  // namespace

std::optional<std::string> languageFolderValue(std::string_view keyPath)
{
    kv::registry::Key key;
    // Both registry calls return a true value on failure, so each branch here means that no folder
    // was found.
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kVendorKey) + "\\" + std::string(keyPath),
                                key))
        return std::nullopt;
    // Written by others: only text of a folder's length counts; any other value is absent.
    std::u16string folder;
    if (key.getString(kLanguageValue, folder) || folder.empty() || folder.size() > kMaxLanguageFolderChars)
        return std::nullopt;
    return kv::text::utf16ToUtf8(folder);
}

// The order is the precedence: module folder, registry folder of the component, registry folder of
// the family, then no folder. A component without a family is not looked up, because its key lies
// below the family's.
std::vector<std::string> candidateFolders(const LanguageSearch& search)
{
    std::vector<std::string> folders;
    if (search.moduleFolder)
        folders.push_back(folderWithSeparator(search.moduleFolder->string()));
    if (search.family && search.component) {
        if (auto folder = languageFolderValue(*search.family + "\\" + *search.component))
            folders.push_back(folderWithSeparator(std::move(*folder)));
    }
    if (search.family) {
        if (auto folder = languageFolderValue(*search.family))
            folders.push_back(folderWithSeparator(std::move(*folder)));
    }
    folders.emplace_back();
    return folders;
}

// The most specific name comes first and English last. If the language names are "DEU" and "de",
// base "Msg" gives MsgDEU.dll, Msgde.dll and MsgEN.dll; an empty name is skipped.
std::vector<std::string> candidateFileNames(std::string_view baseName, kv::text::Lcid lcid)
{
    std::vector<std::string> names;
    const std::string base(baseName);
    for (const auto language : {kv::text::abbrevLanguageName(lcid), kv::text::isoLanguageName(lcid)}) {
        if (!language.empty())
            names.push_back(base + std::string(language) + ".dll");
    }
    names.push_back(base + "EN.dll");
    return names;
}

std::vector<std::string> candidatePaths(const LanguageSearch& search)
{
    const auto names = candidateFileNames(search.baseName, search.lcid);
    std::vector<std::string> paths;
    // Folders are the outer loop, so an English library in an earlier folder wins over the user's
    // language in a later one.
    for (const auto& folder : candidateFolders(search)) {
        for (const auto& name : names)
            paths.push_back(folder + name);
    }
    return paths;
}

ResourceModule::ResourceModule(std::span<const kv::text::StringEntry> builtIn) : builtIn_(builtIn) {}

ResourceModule::~ResourceModule()
{
    FreeLanguageResourceDll();
}

// A null family or component stays unset in the search, which leaves out its registry folder.
bool ResourceModule::LoadLanguageResourceDll(std::string_view baseName, const char* family, const char* component,
                                             const void* moduleAddress)
{
    LanguageSearch search;
    search.baseName = baseName;
    if (family)
        search.family = family;
    if (component)
        search.component = component;
    search.moduleFolder = kv::dynlib::moduleFolderOf(moduleAddress);
    search.lcid = kv::text::userDefaultLcid();
    return load(search);
}

bool ResourceModule::load(const LanguageSearch& search)
{
    for (const auto& path : candidatePaths(search)) {
        auto library = std::make_unique<kv::dynlib::Library>();
        if (!library->load(path))
            continue;
        // The old library is released only once a new one has loaded, so a search that finds
        // nothing leaves the current texts in use.
        FreeLanguageResourceDll();
        // A library without the text lookup still wins the search; its texts are then the
        // built-in ones.
        loadString_.store(library->symbol<LoadResourceStringFn>(kLoadResourceStringSymbol));
        library_ = std::move(library);
        return true;
    }
    return false;
}

void ResourceModule::FreeLanguageResourceDll()
{
    // The pointer goes first, since it points into the library released next.
    loadString_.store(nullptr);
    library_.reset();
}

std::optional<std::filesystem::path> ResourceModule::languageLibrary() const
{
    if (!library_)
        return std::nullopt;
    return library_->path();
}

std::u16string ResourceModule::loadUtf16(std::uint32_t id) const
{
    // Read once, so that the check and the call use the same pointer.
    if (const auto loadString = loadString_.load()) {
        std::array<char16_t, kTextBufferChars> buffer{};
        const int n = loadString(id, buffer.data(), kTextBufferChars);
        // Zero or a negative count falls through to the built-in text. The cap keeps a count
        // larger than the buffer from reading past it: 5000 gives 4095 characters.
        if (n > 0)
            return std::u16string(buffer.data(), static_cast<std::size_t>(std::min(n, kTextBufferChars - 1)));
    }
    return builtIn_.loadUtf16(id);
}

std::string ResourceModule::load(std::uint32_t id) const
{
    return kv::text::utf16ToUtf8(loadUtf16(id));
}

// Returns the number of characters copied, without the terminator. With no buffer, no room or an
// unknown id it returns 0 and writes nothing; if an id occurs twice, the first entry counts.
int copyResourceString(std::span<const kv::text::StringEntry> entries, unsigned id, char16_t* buffer,
                       int bufferChars)
{
    if (!buffer || bufferChars <= 0)
        return 0;
    const auto entry = std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e.id == id; });
    if (entry == entries.end())
        return 0;
    const auto text = kv::text::utf8ToUtf16(entry->text);
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferChars - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

}  // namespace kv::language
