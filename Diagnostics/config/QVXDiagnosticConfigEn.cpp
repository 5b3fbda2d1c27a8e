// QVXDiagnosticConfigEn.DLL: the English language library of the configuration control.
#include "Diagnostics/config/ConfigStrings.h"

KV_LANGUAGE_LIBRARY_EXPORTS(kv::diagnostics::config::kConfigTexts)
