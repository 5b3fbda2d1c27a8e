// QVXDiagnosticsEn.DLL: the English language library of the log core.
#include "Diagnostics/core/CoreTexts.h"
#include "common/language/LanguageResource.h"

KV_LANGUAGE_LIBRARY_EXPORTS(kv::diagnostics::kCoreTexts)
