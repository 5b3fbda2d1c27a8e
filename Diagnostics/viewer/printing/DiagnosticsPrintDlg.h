// CDiagnosticsPrintDlg: the print dialog of the viewer. The user chooses the printer, the
// page range (the selected rows or the current page: never all pages or page numbers), the
// copies and the printing font. Control ids are the objectNames.
#pragma once

#include "Diagnostics/viewer/reportctrl/ReportPrint.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace kv::diagnostics::viewer {

// The printer of a print, kept for the next one.
struct PrinterSelection {
    QString printer;
    int copies = 1;
    bool collate = false;
    bool operator==(const PrinterSelection&) const = default;
};

// The size part of the font choice, shared by the view and its print dialog.
struct FontDialogData {
    int pointSize10 = 80;  // tenths of a point
};

class CDiagnosticsPrintDlg : public QDialog {
public:
    static constexpr const char* kDialogId = "266";
    static constexpr const char* kChooseFontDialog = "ChooseFont";
    static constexpr const char* kPrinterList = "PrinterList";

    // `fontData` and `font` stay the caller's: the font button changes them in place.
    CDiagnosticsPrintDlg(QWidget* owner, FontDialogData& fontData, report::PrintFont& font, const QStringList& printers,
                         const std::optional<PrinterSelection>& saved);

    // Runs the font chooser (through the process's dialog prompter) and shows its choice.
    void OnFont();
    // Shows the printing font's face, size and style.
    void UpdateFontInfo();

    bool selectionOnly() const;
    PrinterSelection printerSelection() const;

private:
    void updateCollatePicture();

    FontDialogData& fontData_;
    report::PrintFont& font_;
    QComboBox* printers_;
    QRadioButton* selection_;
    QRadioButton* currentPage_;
    QSpinBox* copies_;
    QCheckBox* collate_;
    QLabel* collatePicture_;
    QLabel* faceName_;
    QLabel* size_;
    QLabel* style_;
};

// The style text of a font: "Regular", "Italic", "Bold" or "Bold Italic".
std::u16string fontStyleText(int weight, bool italic);

}  // namespace kv::diagnostics::viewer
