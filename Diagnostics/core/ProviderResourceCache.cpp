/*
 * Loads a provider's string library on demand and reads message texts from it. loadString takes
 * the lock and lets find return a cached library or open one named in the registry. The lock stays
 * held through the library call, so this cache never calls two libraries at once.
 */
#include "Diagnostics/core/ProviderResourceCache.h"

#include "Diagnostics/core/DiagnosticsKey.h"
#include "platform/registry/Registry.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"

#include <cstdio>
#include <vector>

namespace kv::diagnostics {

namespace {

constexpr unsigned kEnglish = 9;
// The buffer the library path is read into, in bytes.
constexpr std::size_t kPathBufferBytes = 520;

}  // namespace

ProviderResourceCache& ProviderResourceCache::instance()
{
    static ProviderResourceCache cache;
    return cache;
}

// The caller holds mutex_. The pointer stays owned by cache_, from which nothing is erased here.
// The mask keeps the primary language: 0x0407 & 0x3FF is 7, looked up as the value 0x0007.
ProviderResourceCache::Resources* ProviderResourceCache::find(const std::u16string& provider)
{
    // The user's and the system's default locale are one here.
    const unsigned languages[] = {kv::text::currentLcid() & 0x3FF, kv::text::userDefaultLcid() & 0x3FF,
                                  kv::text::userDefaultLcid() & 0x3FF, kEnglish};
    auto& byLanguage = cache_[provider];
    for (const unsigned language : languages)
        if (const auto it = byLanguage.find(language); it != byLanguage.end())
            return it->second.get();

    kv::registry::Key key;
    const std::string path = std::string(kDiagnosticsKey) + "\\Providers\\" + kv::text::utf16ToUtf8(provider) +
                             "\\Resources";
    if (provider.empty() || kv::registry::Key::open(kv::registry::Hive::LocalMachine, path, key) != 0)
        return nullptr;
    for (const unsigned language : languages) {
        char name[8];
        std::snprintf(name, sizeof name, "0x%04X", language);
        std::u16string file;
        // At most 259 characters pass: 259 * 2 is 518, which leaves two bytes for the terminating
        // NUL.
        if (key.getString(name, file) != 0 || file.empty() || file.size() * 2 >= kPathBufferBytes)
            continue;
        auto resources = std::make_unique<Resources>();
        if (!resources->library.load(kv::text::utf16ToUtf8(file)))
            continue;
        resources->load = resources->library.symbol<LoadResourceStringFunction>("LoadResourceString");
        if (!resources->load)
            continue;
        // Only a library that loaded and has the export is cached; a failure is tried again on the
        // next call.
        return (byLanguage[language] = std::move(resources)).get();
    }
    return nullptr;
}

std::optional<std::u16string> ProviderResourceCache::loadString(const std::u16string& provider, std::uint32_t id,
                                                                std::size_t bufferChars)
{
    std::lock_guard lock(mutex_);
    Resources* resources = find(provider);
    if (!resources)
        return std::nullopt;
    std::vector<char16_t> buffer(bufferChars + 1, 0);
    const int n = resources->load(id, buffer.data(), static_cast<int>(bufferChars));
    if (n <= 0)
        return std::u16string();
    // The length is capped at bufferChars, so a library that reports more cannot make the copy run
    // past the buffer.
    return std::u16string(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), bufferChars));
}

}  // namespace kv::diagnostics
