// ObDiagnosticsViewerEn.DLL: the English language library of the viewer.
#include "Diagnostics/viewer/document/ViewerStrings.h"

KV_LANGUAGE_LIBRARY_EXPORTS(kv::diagnostics::viewer::kViewerTexts)
