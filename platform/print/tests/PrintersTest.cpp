/*
 * Prints to PDF files and inspects one with pdfinfo, then checks that the process's printers can
 * be replaced and set back.
 */
#include "platform/print/Printers.h"
#include "platform/testing/Files.h"
#include "platform/testing/TestApplication.h"

#include <QPainter>
#include <QPrinter>
#include <gtest/gtest.h>

#include <regex>

namespace kv::print {
namespace {

TEST(PdfPrintersTest, EachPrintIsTheNextA4FileOfTheFolder)
{
    kv::testing::testApplication();
    const auto folder = std::filesystem::temp_directory_path();
    PdfPrinters printers(folder);
    // A refused name must not use up a number: the list below still starts at print-1.pdf.
    EXPECT_EQ(printers.open("SIM-1 Laser"), nullptr);
    for (const char* name : {"", PdfPrinters::kName}) {
        auto printer = printers.open(name);
        ASSERT_NE(printer, nullptr);
        printer->setDocName("ZMT-1 log");
        // Declared after the printer and so destroyed before it, which ends the painting and
        // completes the PDF before pdfinfo reads it.
        QPainter p(printer.get());
        p.drawText(100, 100, "ZMT-1");
    }
    ASSERT_EQ(printers.files(), (std::vector{folder / "print-1.pdf", folder / "print-2.pdf"}));
    const std::string info = kv::testing::commandOutput("pdfinfo '" + printers.files()[1].string() + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Title: +ZMT-1 log\n"))) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
}

TEST(ProcessPrintersTest, TheSetPrintersServeUntilTheSystemsAreSetBack)
{
    auto pdf = std::make_shared<PdfPrinters>(std::filesystem::temp_directory_path());
    setProcessPrinters(pdf);
    EXPECT_EQ(processPrinters(), pdf);
    setProcessPrinters(nullptr);
    EXPECT_NE(dynamic_cast<SystemPrinters*>(processPrinters().get()), nullptr);
}

}  // namespace
}  // namespace kv::print
