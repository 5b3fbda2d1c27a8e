/*
 * Runs the installer's wizard over the page and shows a message if it fails, except after a
 * cancel.
 */
#include "Diagnostics/odbc/dialogs/DataSourceWizard.h"

#include "Diagnostics/odbc/OdbcStrings.h"
#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "platform/odbcinst/DataSourceInstaller.h"
#include "Diagnostics/odbc/dialogs/DialogPrompts.h"

namespace kv::odbc::dialogs {

bool RunDataSourceWizard(QWidget* page)
{
    if (kv::odbcinst::CreateDataSource(page, u""))
        return true;
    std::uint32_t code = 0;
    std::u16string message;
    // Only the first installer error is looked at; when none can be read, the failure stays
    // silent.
    if (kv::odbcinst::InstallerError(1, code, message) && code != kv::odbcinst::kErrorUserCanceled) {
        ShowMessage(dialogStrings().loadUtf16(kIdsCreateSourceFailed), OdbcString(kIdsAdaptorName));
    }
    return false;
}

}  // namespace kv::odbc::dialogs
