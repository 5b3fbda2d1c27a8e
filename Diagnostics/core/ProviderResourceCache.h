// The message resource libraries of the logging providers, one per provider and language,
// found under the diagnostics key: subkey Providers, the provider's name, Resources, the
// value "0x%04X" of the primary language id. Loaded once and kept
// until the process ends.
//
// A resource library exports its string table as
//   extern "C" int LoadResourceString(unsigned id, char16_t* buffer, int bufferChars);
// which, as LoadStringW, copies the text of `id` cut to bufferChars - 1 characters with a
// terminating NUL and returns its length, or 0 when the id has no text.
#pragma once

#include "platform/dynlib/Library.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::diagnostics {

class ProviderResourceCache {
public:
    using LoadResourceStringFunction = int (*)(unsigned id, char16_t* buffer, int bufferChars);

    static ProviderResourceCache& instance();

    // The string `id` of the provider's library in the first language that has one: the
    // thread's, the user's, the system's, then English (9). Nullopt when the provider has
    // no library in any of them; an empty text when the library has no such string.
    std::optional<std::u16string> loadString(const std::u16string& provider, std::uint32_t id,
                                             std::size_t bufferChars);

private:
    struct Resources {
        kv::dynlib::Library library;
        LoadResourceStringFunction load = nullptr;
    };

    Resources* find(const std::u16string& provider);

    std::mutex mutex_;
    std::map<std::u16string, std::map<unsigned, std::unique_ptr<Resources>>> cache_;
};

}  // namespace kv::diagnostics
