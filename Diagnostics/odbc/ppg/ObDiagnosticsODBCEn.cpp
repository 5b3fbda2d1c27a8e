// ObDiagnosticsODBCEn.DLL: the English language library of the database adaptor's page.
#include "Diagnostics/odbc/ppg/PageStrings.h"

KV_LANGUAGE_LIBRARY_EXPORTS(kv::odbc::ppg::kPageTexts)
