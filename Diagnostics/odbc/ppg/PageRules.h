// What the settings page decides without its widgets: the checks of Apply, the audit text
// of the applied changes and of a table creation, and which data-source text is looked up.
#pragma once

#include "Diagnostics/odbc/Settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::odbc::ppg {

// The values a page starts with when the settings file is missing or incomplete.
AdaptorSettings DefaultPageValues();

// "FILEDSN" when the last four characters are ".DSN" in any case, else "DSN".
std::u16string SplitDataSource(std::u16string_view source);

// Whether Apply must find `source` among the data sources: not empty and, upper-cased,
// holding no ".DSN".
bool NeedsDataSourceLookup(std::u16string_view source);

// The message of the first check of Apply that the values fail (163 to 168), 0 when they
// pass them all.
std::uint32_t FirstFailedCheck(const AdaptorSettings& values);

// The label text of the field whose line of the settings file would be too long; empty
// when every line fits.
std::u16string OverlongField(const AdaptorSettings& values);

// What Apply saves and runs with: without a login the credentials are empty.
AdaptorSettings AppliedValues(const AdaptorSettings& values);

// The audit text of the changes from `before` to `after` (header and one line each), empty
// when nothing changed. No password value ever enters it.
std::u16string ChangeAuditText(const AdaptorSettings& before, const AdaptorSettings& after);

// The audit text of a table creation in `source`.
std::u16string CreateTableAuditText(std::u16string_view table, std::u16string_view source, bool created);

// `text` with every occurrence of `secret` replaced by asterisks, for texts that come from
// a driver and are shown to the user.
std::u16string WithoutSecret(std::u16string text, std::u16string_view secret);

}  // namespace kv::odbc::ppg
