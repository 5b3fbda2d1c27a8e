// A German language library for the loader's tests.
#include "common/language/LanguageResource.h"

namespace {
constexpr kv::text::StringEntry kEntries[] = {{1, 1031, "Schweregrad"}};
}

KV_LANGUAGE_LIBRARY_EXPORTS(kEntries)
