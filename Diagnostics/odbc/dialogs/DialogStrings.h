// The texts of the data source and table dialogs (see DialogTexts.h) as the dialogs read
// them.
#pragma once

#include "Diagnostics/odbc/dialogs/DialogTexts.h"
#include "common/language/LanguageResource.h"

#include <QString>

#include <cstdint>

namespace kv::odbc::dialogs {

// The dialogs' texts: from the adaptor's language library once its library object has loaded
// one into it, else built in.
kv::language::ResourceModule& dialogStrings();
QString DialogString(std::uint32_t id);

}  // namespace kv::odbc::dialogs
