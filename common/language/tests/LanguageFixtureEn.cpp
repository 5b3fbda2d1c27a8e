// An English language library for the loader's tests.
#include "common/language/LanguageResource.h"

namespace {
constexpr kv::text::StringEntry kEntries[] = {{1, 1033, "Severity (EN library)"}};
}

KV_LANGUAGE_LIBRARY_EXPORTS(kEntries)
