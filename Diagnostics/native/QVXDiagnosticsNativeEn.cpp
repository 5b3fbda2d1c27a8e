// QVXDiagnosticsNativeEn.DLL: the English language library of the event-log adaptor.
#include "Diagnostics/native/NativeStrings.h"

KV_LANGUAGE_LIBRARY_EXPORTS(kv::diagnostics::native::kNativeTexts)
