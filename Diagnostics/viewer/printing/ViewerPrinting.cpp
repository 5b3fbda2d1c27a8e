/*
 * Carries one print from the document's stored font to the finished job. PrintEvents() loads the
 * font, lets the dialog change copies of the settings if asked to, opens the printer and has the
 * list paint itself. The list gets its title, page text, preview messages and images through the
 * callbacks and values of printSources(). The font, size and printer stay in the object for the
 * next print.
 */
#include "Diagnostics/viewer/printing/ViewerPrinting.h"

#include "Diagnostics/viewer/document/ViewerDocument.h"
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/printing/PrintBitmaps.h"
#include "Diagnostics/viewer/reportctrl/ReportCtrl.h"
#include "platform/print/Printers.h"
#include "platform/ui/ProcessPrompts.h"

#include <QPainter>
#include <QPrinter>

namespace kv::diagnostics::viewer {
namespace {

constexpr UINT kOkButton = 0;  // MB_OK

void tellNoPrinter()
{
    if (const auto prompts = kv::ui::processPromptService())
        prompts->show({viewerString(kIdsNoPrinter), viewerString(kIdsPrintTitle), kOkButton, 0, 0, {}});
}

// The preview callback holds the document by reference, so the sources must not outlive it. Here
// they live only for the Print() call.
report::PrintSources printSources(CViewerDocument& document)
{
    report::PrintSources sources;
    sources.title = viewerString(kIdsPrintTitle);
    sources.pageText = [format = viewerString(kIdsPrintPage)](int page) {
        std::u16string text = format;
        const std::string n = std::to_string(page);
        // Only the first %i is replaced; a format without one is used as it is. The digits are
        // plain ASCII, so copying them char by char into UTF-16 is exact.
        if (auto at = text.find(u"%i"); at != std::u16string::npos)
            text.replace(at, 2, std::u16string(n.begin(), n.end()));
        return text;
    };
    sources.previewText = [&document](int item) -> std::optional<std::u16string> {
        // A record the document cannot give now becomes "no text" for that row and does not stop
        // the print.
        if (EventRecordPtr record = document.GetEvent(item))
            return record->message;
        return std::nullopt;
    };
    sources.images = printImages();
    return sources;
}

}  // namespace

report::PrintFont CViewerPrinting::defaultFont()
{
    report::PrintFont font;
    font.faceName = u"Microsoft Sans Serif";
    font.height = -11;
    font.weight = 400;
    font.pitchAndFamily = 0x22;  // variable pitch, Swiss
    return font;
}

HRESULT CViewerPrinting::PrintEvents(report::CReportCtrl& list, CViewerDocument& document, bool showDialog)
{
    kv::com::FontValues stored;
    // Without a stored printer font, the one from the last print or the default stays in force.
    if (document.GetPrinterFont(stored)) {
        // The stored size counts ten-thousandths of a point, the field here tenths: 85000 / 1000 =
        // 85, or 8.5 points.
        fontData_.pointSize10 = static_cast<std::int32_t>(static_cast<std::uint32_t>(stored.size)) / 1000;
        font_.faceName = stored.name;
        font_.weight = stored.weight;
        font_.charSet = static_cast<std::uint8_t>(stored.charset);
        font_.italic = stored.italic;
        font_.underline = stored.underline;
        font_.strikeOut = stored.strikethrough;
    }

    const auto printers = kv::print::processPrinters();
    bool selectionOnly = false;
    // Before the first print this is an empty printer name, one copy, not collated.
    PrinterSelection chosen = saved_.value_or(PrinterSelection{});
    if (showDialog) {
        // The dialog works on copies: only a print takes its font over.
        FontDialogData fontData = fontData_;
        report::PrintFont font = font_;
        CDiagnosticsPrintDlg dialog(&list, fontData, font, printers->names(), saved_);
        const auto dialogs = kv::ui::processDialogPrompter();
        // No prompter counts as a cancel. Both leave before any member or the document has
        // changed.
        if (!dialogs || dialogs->exec(dialog) != QDialog::Accepted)
            return S_OK;
        fontData_ = fontData;
        font_ = font;
        selectionOnly = dialog.selectionOnly();
        chosen = dialog.printerSelection();
        // The reverse of the conversion above: 120 tenths * 1000 = 120000. The next call reads
        // this font back.
        document.SetPrinterFont({font_.faceName, LONGLONG(fontData_.pointSize10) * 1000, SHORT(font_.weight),
                                 SHORT(font_.charSet), font_.italic, font_.underline, font_.strikeOut});
    }

    std::unique_ptr<QPrinter> printer = printers->open(chosen.printer);
    if (!printer) {
        tellNoPrinter();
        return E_FAIL;
    }
    // Kept as soon as the printer opens, so the choice stays even when the painting below fails.
    saved_ = chosen;
    printer->setDocName("TestDoc");
    printer->setCopyCount(chosen.copies);
    printer->setCollateCopies(chosen.collate);
    // Declared after the printer, so on every return the painter is destroyed first and never
    // outlives its device.
    QPainter painter;
    if (!painter.begin(printer.get()))
        return E_FAIL;
    const bool printed = list.Print(painter, *printer, font_, fontData_.pointSize10, selectionOnly, printSources(document));
    // The abort has to come before end(), which would close the print run as a finished one.
    if (!printed)
        printer->abort();
    painter.end();
    return printed ? S_OK : E_FAIL;
}

}  // namespace kv::diagnostics::viewer
