// The printing of the report view: the printing font and the printer of the last print,
// the print dialog, and a print of the report list's selected rows or current page on the
// chosen printer (or the default one) of the process's printers.
#pragma once

#include "Diagnostics/viewer/printing/DiagnosticsPrintDlg.h"

#include "platform/com/ComTypes.h"

namespace report {
class CReportCtrl;
}

namespace kv::diagnostics::viewer {

class CViewerDocument;

class CViewerPrinting {
public:
    // The printing font before any choice: 8-point "Microsoft Sans Serif", a Swiss face.
    static report::PrintFont defaultFont();

    // With the dialog, the user's choice prints (the font then becomes the document's
    // printer font); a cancel prints nothing and answers S_OK. Without it the current page
    // goes to the printer of the last print, else to the default printer. E_FAIL when no
    // printer can be had (the user is told) or the list cannot be printed.
    HRESULT PrintEvents(report::CReportCtrl& list, CViewerDocument& document, bool showDialog);

    const report::PrintFont& printingFont() const { return font_; }
    int pointSize10() const { return fontData_.pointSize10; }
    const std::optional<PrinterSelection>& savedPrinter() const { return saved_; }

private:
    FontDialogData fontData_;
    report::PrintFont font_ = defaultFont();
    std::optional<PrinterSelection> saved_;
};

}  // namespace kv::diagnostics::viewer
