// The viewer's printing on PDF printers: with and without the print dialog, the font chosen
// in it, the printer kept for the next print, and the failures the user is told of.
#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/printing/PrintBitmaps.h"
#include "Diagnostics/viewer/printing/ViewerPrinting.h"
#include "Diagnostics/viewer/reportctrl/ReportCtrl.h"
#include "platform/print/Printers.h"
#include "platform/testing/Files.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"

#include <QFontDialog>
#include <QPrinter>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <regex>

namespace kv::diagnostics::viewer::testing {
namespace {

std::u16string u16(const std::string& s)
{
    return kv::text::utf8ToUtf16(s);
}

// Rows "row n" with a preview area, as the report view answers them.
class RowsParent : public report::ReportParent {
public:
    // Always answers the preview height, but text only for a real column and when the caller
    // supplies a buffer. The 20 here and the row height of 20 set in SetUp make each row 40 pixels
    // high.
    long onItemRequest(report::ReportItem& it) override
    {
        it.mask = report::ItemPreviewHeight;
        it.previewHeight = 20;
        if (it.subitem >= 0 && it.text) {
            const std::u16string s = u16("row " + std::to_string(it.item));
            std::copy(s.begin(), s.end(), it.text);
            it.mask |= report::ItemText;
        }
        return 0;
    }
};

// A machine with no printer at all: the list is empty and every open() fails, which leads
// PrintEvents() to its message box.
class NoPrinters : public kv::print::Printers {
public:
    QStringList names() const override { return {}; }
    std::unique_ptr<QPrinter> open(const QString&) override { return nullptr; }
};

// A list 800 pixels wide over a document whose rows 0 to 99 hold "event 1" to "event 100"
// (oldest first); 10 rows are shown from the top.
class ViewerPrintingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::testing::testApplication();
        // These are process-wide, and PrintEvents() looks them up on each call, so they must be in
        // place before a test prints.
        kv::print::setProcessPrinters(printers);
        kv::ui::setProcessPrompts(boxes, dialogs);

        auto manager = kv::com::make<FakeLogManager>();
        reader = kv::com::make<FakeReader>(500);
        manager->local = {S_OK, ComPtr<IEnumUnknown>(static_cast<IQVXDiagnosticReader*>(reader.get())), {}};
        DocumentServices services;
        // The lambda's copy of the pointer keeps the manager alive. AddRef() gives the caller a
        // reference of its own, as COM asks of an out parameter.
        services.createLogManager = [manager](IQVXDiagnosticLogMgrEx** out) {
            *out = manager.get();
            manager->AddRef();
            return S_OK;
        };
        services.startLoadStep = std::chrono::milliseconds(0);
        document = std::make_unique<CViewerDocument>(services);
        receiver->attach(*document);
        document->setInitialOldest(true);
        // The first request finds nothing loaded yet. After the receiver's message the rows up to
        // 99 can be read, so the prints below find their preview texts at once.
        ASSERT_EQ(document->GetEvent(0), nullptr);
        ASSERT_NE(receiver->waitFor(1).message, 0u);
        ASSERT_NE(document->GetEvent(99), nullptr);

        list = std::make_unique<report::CReportCtrl>(report::ReportStyleVirtual, &parent);
        report::ReportSubItem def;
        def.width = 200;
        def.caption = u"Message";
        list->model().defineSubItem(0, def);
        list->model().insertColumn(0, 0);
        list->model().rowHeight = 20;
        list->resize(820, 600);
        list->layoutList();
        // Ten rows of 20 plus 20 for the preview make 400 pixels; the 5 left over are too few for
        // another whole row.
        list->model().setRowsArea({0, 0, 800, 10 * (20 + 20) + 5});
        list->setItemCount(document->GetItemCount());
    }
    // Clears the process-wide services, which would otherwise carry this test's fakes into the
    // next one.
    void TearDown() override
    {
        kv::print::setProcessPrinters(nullptr);
        kv::ui::setProcessPrompts(nullptr, nullptr);
    }

    // Empty when nothing has been printed, so a test fails on its expectations and not on back()
    // of an empty list.
    std::string lastPrint()
    {
        auto files = printers->files();
        return files.empty() ? std::string() : files.back().string();
    }
    // The layout option keeps the text in its place on the page, so that position in the output
    // can stand for order on paper. The final dash sends it to standard output.
    std::string text(const std::string& pdf) { return kv::testing::commandOutput("pdftotext -layout '" + pdf + "' -"); }

    std::shared_ptr<kv::print::PdfPrinters> printers =
        std::make_shared<kv::print::PdfPrinters>(std::filesystem::temp_directory_path());
    std::shared_ptr<kv::ui::ScriptedPromptService> boxes = std::make_shared<kv::ui::ScriptedPromptService>();
    std::shared_ptr<kv::ui::ScriptedDialogPrompter> dialogs = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    ComPtr<FakeReader> reader;
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    std::unique_ptr<CViewerDocument> document;
    // Declared before the list, which is given its address, and therefore destroyed after it.
    RowsParent parent;
    std::unique_ptr<report::CReportCtrl> list;
    CViewerPrinting printing;
};

TEST_F(ViewerPrintingTest, WithoutTheDialogTheCurrentPageGoesToTheDefaultPrinter)
{
    // With ten rows shown, top row 5 means rows 5 to 14. Events count from 1, so these rows carry
    // "event 6" to "event 15".
    list->model().setTopRow(5);
    list->model().selectRow(50, false);  // a selection is not what this prints
    ASSERT_EQ(printing.PrintEvents(*list, *document, false), S_OK);
    ASSERT_EQ(printers->files().size(), 1u);
    const std::string info = kv::testing::commandOutput("pdfinfo '" + lastPrint() + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Title: +TestDoc\n"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
    const std::string page = text(lastPrint());
    // Each search starts where the last match was found, so the texts must appear in this order
    // and not merely somewhere on the page.
    size_t at = 0;
    for (const std::string& expected : {std::string("Page 1"), std::string("Orbisyn Diagnostics Viewer"),
                                        std::string("Message"), std::string("row 5"), std::string("event 6"),
                                        std::string("row 14"), std::string("event 15")}) {
        at = page.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << " in\n" << page;
    }
    EXPECT_EQ(page.find("row 15"), std::string::npos);
    EXPECT_EQ(page.find("row 50"), std::string::npos);
    // The empty name is what was asked for, not the printer that answered: the next print asks for
    // the default again.
    EXPECT_EQ(printing.savedPrinter(), (PrinterSelection{""}));
}

TEST_F(ViewerPrintingTest, TheDialogPrintsTheSelectionInTheChosenFontAndKeepsThePrinter)
{
    // Selected in the order 70, 2 on purpose: the print has to follow the row order, not the order
    // of selection.
    for (int row : {70, 2}) list->model().selectItems(row, row, true, true, false, false);
    // The two handlers answer the dialogs in the order they open. The click on the font button
    // opens the second dialog while this first handler is still running, so the labels can be
    // checked right after the click.
    dialogs->onDialog([](QDialog& d) {
        d.findChild<QRadioButton*>("1057")->setChecked(true);
        d.findChild<QSpinBox*>("1153")->setValue(2);
        d.findChild<QPushButton*>("258")->click();
        EXPECT_EQ(d.findChild<QLabel*>("262")->text(), "DejaVu Serif");
        EXPECT_EQ(d.findChild<QLabel*>("263")->text(), "12");
        EXPECT_EQ(d.findChild<QLabel*>("264")->text(), "Bold Italic");
        return int(QDialog::Accepted);
    });
    dialogs->onDialog([](QDialog& d) {
        QFont chosen("DejaVu Serif");
        chosen.setPointSize(12);
        chosen.setBold(true);
        chosen.setItalic(true);
        static_cast<QFontDialog&>(d).setCurrentFont(chosen);
        return int(QDialog::Accepted);
    });
    ASSERT_EQ(printing.PrintEvents(*list, *document, true), S_OK);
    // The names are the dialogs' object names, in the order in which they were opened.
    EXPECT_EQ(dialogs->shown(), (std::vector<std::string>{"266", "ChooseFont"}));

    const std::string page = text(lastPrint());
    const size_t two = page.find("row 2"), seventy = page.find("row 70");
    EXPECT_TRUE(two != std::string::npos && seventy != std::string::npos && two < seventy) << page;
    EXPECT_NE(page.find("event 71"), std::string::npos) << page;
    // Row 3 follows a selected row but is not selected itself, so finding it would mean the whole
    // page was printed.
    EXPECT_EQ(page.find("row 3"), std::string::npos) << page;
    const std::string fonts = kv::testing::commandOutput("pdffonts '" + lastPrint() + "'");
    EXPECT_NE(fonts.find("DejaVuSerif-BoldItalic"), std::string::npos) << fonts;

    // The font becomes the document's printer font; the printer is kept for the next print.
    kv::com::FontValues stored;
    ASSERT_TRUE(document->GetPrinterFont(stored));
    EXPECT_EQ(stored.name, u"DejaVu Serif");
    // 12 points are 120 tenths, and 120 * 1000 = 120000 in the document's unit.
    EXPECT_EQ(stored.size, 120000);
    // Checks for bold as fontStyleText() defines it, above 400, without fixing the exact weight.
    EXPECT_GT(stored.weight, 400);
    EXPECT_TRUE(stored.italic);
    // The test sets only the copies; the printer is the one the dialog preselected, and collation
    // stays off.
    EXPECT_EQ(printing.savedPrinter(), (PrinterSelection{kv::print::PdfPrinters::kName, 2, false}));
}

// The font dialog is accepted but the print dialog is then cancelled. The new font reaches only
// the dialog's copies, so the object and the document must both be as before.
TEST_F(ViewerPrintingTest, ACancelledDialogPrintsNothingAndKeepsTheFont)
{
    dialogs->onDialog([](QDialog& d) {
        d.findChild<QPushButton*>("258")->click();
        return int(QDialog::Rejected);
    });
    dialogs->onDialog([](QDialog& d) {
        static_cast<QFontDialog&>(d).setCurrentFont(QFont("DejaVu Serif", 20));
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(printing.PrintEvents(*list, *document, true), S_OK);
    EXPECT_TRUE(printers->files().empty());
    kv::com::FontValues stored;
    EXPECT_FALSE(document->GetPrinterFont(stored));
    EXPECT_EQ(printing.printingFont(), CViewerPrinting::defaultFont());
    EXPECT_EQ(printing.pointSize10(), 80);
    EXPECT_EQ(printing.savedPrinter(), std::nullopt);
}

TEST_F(ViewerPrintingTest, TheDocumentsPrinterFontPrintsWithoutTheDialog)
{
    // 85000 is 8.5 points. The fraction has to survive as 85 tenths, which a size kept in whole
    // points would lose.
    document->SetPrinterFont({u"DejaVu Sans Mono", 85000, 400, 0, false, false, false});
    ASSERT_EQ(printing.PrintEvents(*list, *document, false), S_OK);
    EXPECT_EQ(printing.pointSize10(), 85);
    EXPECT_EQ(printing.printingFont().faceName, u"DejaVu Sans Mono");
    const std::string fonts = kv::testing::commandOutput("pdffonts '" + lastPrint() + "'");
    EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
}

// Two ways to fail with the same E_FAIL: without a printer the user gets one message box, while a
// list of width 0 fails after the printer was opened and shows none.
TEST_F(ViewerPrintingTest, FailuresAreToldAndNeverReportedAsAPrint)
{
    struct Case {
        const char* name;
        bool printersPresent;
        int listWidth;
        std::size_t boxes;
    } cases[] = {{"no printer", false, 800, 1}, {"list without width", true, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new prompt service for each case, so that the count of boxes starts at zero.
        boxes = std::make_shared<kv::ui::ScriptedPromptService>();
        kv::ui::setProcessPrompts(boxes, dialogs);
        if (!c.printersPresent)
            kv::print::setProcessPrinters(std::make_shared<NoPrinters>());
        // The width of 0 is what makes the second case fail; the first keeps the normal 800.
        list->model().setRowsArea({0, 0, c.listWidth, 405});
        EXPECT_EQ(printing.PrintEvents(*list, *document, false), E_FAIL);
        ASSERT_EQ(boxes->shown().size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes->shown()[0].text, u"Unable to print because there is no default printer configured.");
            EXPECT_EQ(boxes->shown()[0].style, 0u);
        }
        // A failed print may leave a file behind. It passes if the file is gone or holds no "Page"
        // text, that is, no printed page.
        for (const auto& file : printers->files())
            EXPECT_TRUE(!std::filesystem::exists(file) || text(file.string()).find("Page") == std::string::npos);
        // The first case may have put NoPrinters in place; the second needs the PDF printers
        // again.
        kv::print::setProcessPrinters(printers);
    }
}

// 400 and 401 test both sides of the border between regular and bold; 100 shows that light weights
// have no name of their own.
TEST(FontStyleTextTest, WeightAndItalicNameTheStyle)
{
    struct Case {
        int weight;
        bool italic;
        const char16_t* text;
    } cases[] = {{400, false, u"Regular"}, {400, true, u"Italic"}, {401, false, u"Bold"}, {700, true, u"Bold Italic"},
                 {100, false, u"Regular"}};
    for (const auto& c : cases) EXPECT_EQ(fontStyleText(c.weight, c.italic), c.text) << c.weight << c.italic;
}

TEST(PrintBitmapsTest, ImageIndicesMapToTheirBitmaps)
{
    // The bitmaps draw text and the image list holds pixmaps, and Qt needs its application object
    // for both.
    kv::testing::testApplication();
    struct Case {
        int index, id;
    } cases[] = {{0, 250}, {2, 252}, {3, 254}, {8, 259}, {9, 227}, {10, 260}, {12, 262}, {13, 264}, {14, 265},
                 {15, 0}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(printBitmapId(c.index), c.id) << c.index;
        // Id 0 means the index has no bitmap, so there is no picture to measure.
        if (c.id) {
            EXPECT_EQ(printBitmap(c.id).size(), QSize(16, 16)) << c.id;
        }
    }
    // 253 lies between ids that exist but has no picture, so a check by range alone would wrongly
    // accept it.
    EXPECT_TRUE(printBitmap(253).isNull());
    // One image for each index from 0 to 14.
    EXPECT_EQ(printImages()->count(), 15);
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
