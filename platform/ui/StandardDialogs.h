// The standard dialogs the program's pages ask through the prompt service's dialog side,
// so that tests answer them as they answer any of the program's dialogs: the folder
// browser, the save-file dialog and the computer browser. Each dialog's objectName says
// which it is; each returns nothing when it was cancelled.
#pragma once

#include "platform/ui/DialogPrompter.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kv::ui {

inline constexpr const char* kBrowseForFolderDialog = "BrowseForFolder";
inline constexpr const char* kSaveFileDialog = "SaveFile";
inline constexpr const char* kBrowseForComputerDialog = "BrowseForComputer";

// A folder of the file system, starting at `start`.
std::optional<QString> browseForFolder(DialogPrompter& dialogs, QWidget* parent, const QString& title,
                                       const QString& start);

struct SaveFileRequest {
    QString title;
    QStringList filters;  // "Description (*.ext)"
    QString folder;       // where the dialog starts
    QString defaultSuffix;
};

// A file to write: asks before an existing file is overwritten, and the folder must exist.
std::optional<QString> saveFileName(DialogPrompter& dialogs, QWidget* parent, const SaveFileRequest& request);

// A computer's name: this computer is listed, any other can be typed (this platform cannot
// browse the network); the name must be a host name or an IPv4 address.
std::optional<QString> browseForComputer(DialogPrompter& dialogs, QWidget* parent, const QString& title);

// Whether `name` can name a computer: letters, digits, '-' and '.', 1 to 253 characters.
bool isComputerName(const QString& name);

}  // namespace kv::ui
