// The dialog of the data source wizard: the kind of data source (system or file), the
// installed driver, name, description, and further keywords one "KEY=value" a line. Run
// through the dialog side of the prompt service; its objectName is kCreateDataSourceDialog
// and its controls are named after their fields.
#pragma once

#include "platform/odbcinst/DataSourceInstaller.h"
#include "platform/ui/DialogPrompter.h"

class QWidget;

namespace kv::odbcinst {

inline constexpr const char* kCreateDataSourceDialog = "CreateDataSource";

// Fills `spec` from the dialog (its name is offered first); false when cancelled.
bool RunDataSourceWizard(kv::ui::DialogPrompter& dialogs, QWidget* parent, DataSourceSpec& spec);

}  // namespace kv::odbcinst
