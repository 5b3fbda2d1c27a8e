// "New..." of both data source pages: the installer's wizard, and message 149 when it
// failed for another reason than the user's cancel. True when a data source was created.
#pragma once

class QWidget;

namespace kv::odbc::dialogs {

bool RunDataSourceWizard(QWidget* page);

}  // namespace kv::odbc::dialogs
