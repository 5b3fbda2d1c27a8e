// The texts of the program's windows and boxes. A box that shows a numbered string carries
// that number as its help context.
#pragma once

#include <string_view>

namespace kv::app::gui {

// Holds the program's fixed texts as compile-time constants, some bare and some paired with a
// number. GuiServices::warning shows a numbered one and passes its number on as the help context,
// and validationMessage picks between two of them by id. The texts view string literals, so they
// stay valid for the whole run and copying them copies no characters.
inline constexpr std::string_view kAppTitle = "Kelvane";

struct NumberedString {
    // The number selects the help context behind the message, so changing it would detach the
    // message from its help topic.
    unsigned id;
    std::string_view text;
};

inline constexpr NumberedString kLogViewerError{
    129, "Log Viewer Error: The event log viewer (Notepad.exe) could not be found.\n\nPress F1 for more information."};
// View Log before anything was logged.
inline constexpr std::string_view kNoLogYet =
    "There is no log yet: nothing has been logged since Kelvane was installed.";
// Help asked for while the help file is missing; the file's path follows.
inline constexpr std::string_view kHelpFileMissing = "Cannot find the help file ";
inline constexpr NumberedString kCatalogRegistryError{
    130, "Catalog Registry Error: The catalog registry database could not be read.\n\nPlease run setup.reg from "
         "Kelvane directory.\nPress F1 for more information."};
inline constexpr NumberedString kLoadDriverError{
    131, "Load Driver Error: An essential support file for the selected catalog number could not be loaded.\n\n"
         "Press F1 for more information."};
inline constexpr NumberedString kInvalidCatalog{
    132, "Invalid Catalog Number: The catalog number of the selected device does not match the catalog number "
         "selected in the Catalog Number dialog.\n\nPress F1 for more information."};
inline constexpr NumberedString kInvalidRevision{
    134, "Invalid Revision: The update revision selected is not compatible with the selected target device.\n\n"
         "Press F1 for more information."};
inline constexpr NumberedString kScriptFileError{
    135, "Script File Error: The script file associated with the selected update revision is corrupt.\n\n"
         "Press F1 for more information."};
// This text and the next do not mention F1, yet they still carry a number and thus a help context
// when shown as a warning.
inline constexpr NumberedString kIdentifyError{142, "An error occurred while trying to identify the target device."};
inline constexpr NumberedString kAddressError{143, "An error occurred while trying to address the target device."};
inline constexpr NumberedString kSevereIncompatibility{
    144, "Severe Incompatibility Error: The selected firmware revision is not compatible with the target device. Do "
         "not proceed with this update without verifying your selection of firmware and target device.\n\nPress F1 "
         "for more information."};

// The string of a validation's message id (134 or 144).
inline NumberedString validationMessage(int id)
{
    // Only 134 is tested, so any other id, not just 144, gives the severe incompatibility text.
    return id == 134 ? kInvalidRevision : kSevereIncompatibility;
}

inline constexpr std::string_view kNoCatalogsFound = "<No catalogs found.>";
// The line breaks are part of this text, whereas the revisions text below leaves the wrapping to
// the box.
inline constexpr std::string_view kTooManyCatalogs =
    "The number of catalogs found exceeds the\ncurrent memory limit. Therefore, the catalog\nselection list will "
    "show only the number of\ncatalogs that will fit into the available memory.";
inline constexpr std::string_view kTooManyRevisions =
    "The number of revisions found exceeds the current memory limit. Therefore, the revision selection list will "
    "show only the number of revisions that will fit into the available memory.";
inline constexpr std::string_view kContinueSearching = "Would you like to continue searching for catalogs?";
// The wording names the buttons, so it fits a box with OK and Cancel, not one with Yes and No.
inline constexpr std::string_view kContinueAnyway =
    "Choose OK to continue with this update anyway or CANCEL to abort this update now.";
inline constexpr std::string_view kConfirmFinish = "Are you sure you want to begin\nupdating the target device?";
// The %s is a printf-style placeholder, so the text has to be formatted before it is shown.
inline constexpr std::string_view kConfirmCancel = "Are you sure you want to end this %s session?";
inline constexpr std::string_view kSingleCpu =
    "Please set the processor affinity of Kelvane application as single CPU from the Windows Task Manager";
inline constexpr std::string_view kErrorAcquiring = "Error acquiring device info.";
// Takes six numbers: VID, PT and PC of the selected catalog, then the same three of the device.
// Each is padded to at least four hexadecimal digits, so 26 appears as 0x001A.
inline constexpr std::string_view kCatalogMismatch =
    "ERROR #2100: Catalog registry validation error.\r\nSelected Catalog: VID=0x%04X, PT=0x%04X, "
    "PC=0x%04X\r\nDevice Catalog:   VID=0x%04X, PT=0x%04X, PC=0x%04X";

}  // namespace kv::app::gui
