// The report list printed to PDF and read back with poppler's tools: rows of the current
// page or of the selection, page headers, the passes for columns cut off by the page, the
// preview lines, the scale of the columns, the font size and the images.
#include "Diagnostics/viewer/reportctrl/ReportCtrl.h"
#include "ReportFixture.h"
#include "platform/testing/Files.h"
#include "platform/testing/TestApplication.h"

#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace report::testing {
namespace {

// A page 8 inches wide at 600 dots per inch: 4800 units, as a printer's HORZRES.
constexpr int kPageWidth = 4800;

// pdftotext ends a page with a form feed, so the pieces before the form feeds are the pages and
// whatever follows the last one is dropped. Output without a form feed gives no pages.
std::vector<std::string> pages(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) out.push_back(text.substr(start, ff - start));
    return out;
}

// The words of a PDF with their boxes, in points.
struct Word {
    std::string text;
    double xMin, yMin, xMax, yMax;
};

std::vector<Word> words(const std::string& pdf)
{
    std::string html = kv::testing::commandOutput("pdftotext -bbox '" + pdf + "' -");
    // Groups 1 to 4 are the box and group 5 the text, which comes first in Word.
    std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> out;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
        out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return out;
}

// The whole word must match, and the first match in output order wins. No match gives nullopt,
// which callers test before using the box.
std::optional<Word> find(const std::vector<Word>& all, const std::string& text)
{
    for (const auto& w : all)
        if (w.text == text) return w;
    return std::nullopt;
}

// Whether the texts appear in `page` in this order.
bool inOrder(const std::string& page, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const auto& t : texts) {
        // The search goes on behind the previous match, so a text listed twice must appear twice,
        // and one that stands too early is not found.
        at = page.find(t, at);
        if (at == std::string::npos) return false;
        at += t.size();
    }
    return true;
}

// The text the parent gives a cell by default. The leading r keeps short rows from matching inside
// longer ones: r3c0 is not part of r13c0.
std::string cellText(int item, int subitem)
{
    return "r" + std::to_string(item) + "c" + std::to_string(subitem);
}

// A list 800 pixels wide (S = 4800 / 800 + 1 = 7) whose rows area fits 25 rows of 20
// pixels, 200 rows, columns C0.. of 110 pixels.
class ReportPrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because a Qt widget cannot be created before the application object.
        kv::testing::testApplication();
        list = std::make_unique<CReportCtrl>(ReportStyleVirtual | ReportStyleShowSelAlways, &parent);
        setColumns(std::vector<int>(4, 110));
        list->model().rowHeight = 20;
        list->resize(820, 600);
        list->layoutList();
        // Set by hand after the layout, so the width of 800 behind the scale and the 510 / 20 = 25
        // full rows do not depend on what the layout works out.
        list->model().setRowsArea({0, 0, 800, 510});
        list->setItemCount(200);
        font.faceName = u"DejaVu Sans";
        font.pitchAndFamily = 0x22;
        sources.title = u"ZMT-1 Test Report";
        sources.pageText = [](int n) { return u"Page " + RecordingParent::num(n); };
        // Answers nullopt for a row in `uncached`, which stands for a message not loaded. The set
        // is looked up at the time of the call, so a test may fill it after SetUp. The line breaks
        // are there to show that they print as spaces.
        sources.previewText = [this](int item) -> std::optional<std::u16string> {
            if (uncached.count(item)) return std::nullopt;
            return u"message\nof " + RecordingParent::num(item) + u"\rend";
        };
    }

    // Replaces the columns: shown ones are hidden before their subitems are deleted. Defining in
    // ascending order adds at the end, so no subitem is renumbered and subitem i stands at
    // position i.
    void setColumns(const std::vector<int>& widths)
    {
        list->model().hideAllColumns();
        list->model().deleteAllSubItems();
        for (int i = 0; i < int(widths.size()); ++i) {
            ReportSubItem def;
            def.width = widths[i];
            def.caption = u"C" + RecordingParent::num(i);
            list->model().defineSubItem(i, def);
            list->model().insertColumn(i, i);
        }
    }

    // Prints to a fresh PDF and answers its path; `printed` tells what Print answered.
    std::string print(bool selection, int pointSize10 = 80, bool* printed = nullptr)
    {
        // The counter gives repeated prints within one test their own files.
        std::string path = (std::filesystem::temp_directory_path() / ("print-" + std::to_string(++prints) + ".pdf")).string();
        QPdfWriter writer(QString::fromStdString(path));
        writer.setResolution(600);
        // Eight inches without margins at 600 dots per inch make the 4800 units checked below; a
        // margin would shrink the width and change the column scale.
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(8, 11), QPageSize::Inch), QPageLayout::Portrait, QMarginsF()));
        EXPECT_EQ(writer.width(), kPageWidth);
        QPainter painter(&writer);
        bool ok = list->Print(painter, writer, font, pointSize10, selection, sources);
        // Ends the painting so that the PDF is complete when the tools open it by its path.
        painter.end();
        if (printed) *printed = ok;
        return path;
    }
    std::vector<std::string> printedPages(bool selection)
    {
        // -layout keeps the cells of a row on one line from left to right, which inOrder relies
        // on.
        return pages(kv::testing::commandOutput("pdftotext -layout '" + print(selection) + "' -"));
    }

    // Declared before `list`, which holds its address: members are destroyed in reverse order, so
    // the list goes first.
    RecordingParent parent;
    std::unique_ptr<CReportCtrl> list;
    PrintFont font;
    PrintSources sources;
    std::set<int> uncached;
    int prints = 0;
};

// With the top at 40 and 25 full rows the page holds rows 40 to 64; the neighbours 39 and 65 are
// checked to be absent. The page line and title come before the column headers.
TEST_F(ReportPrintTest, CurrentPagePrintsTheRowsFullyShownFromTheTopRow)
{
    list->model().setTopRow(40);
    ASSERT_EQ(list->model().getVisibleRows(true, 40, 0, false, nullptr, nullptr), 25);
    auto out = printedPages(false);
    ASSERT_EQ(out.size(), 1u);
    std::vector<std::string> expected{"Page 1", "ZMT-1 Test Report", "C0", "C1", "C2", "C3"};
    for (int row = 40; row <= 64; ++row) expected.push_back(cellText(row, 0));
    EXPECT_TRUE(inOrder(out[0], expected)) << out[0];
    EXPECT_EQ(out[0].find(cellText(39, 0)), std::string::npos);
    EXPECT_EQ(out[0].find(cellText(65, 0)), std::string::npos);
}

TEST_F(ReportPrintTest, SelectionPrintsTheSelectedRowsInRowOrderWhateverTheTopRow)
{
    list->model().setTopRow(40);
    // Picked out of order on purpose: the print sorts them to 3, 7, 100. Row 40, the top row, is
    // not selected and must not appear.
    for (int row : {100, 3, 7}) list->model().selectItems(row, row, true, true, false, false);
    auto out = printedPages(true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(inOrder(out[0], {"Page 1", cellText(3, 0), cellText(3, 3), cellText(7, 0), cellText(100, 0)})) << out[0];
    EXPECT_EQ(out[0].find(cellText(40, 0)), std::string::npos);
}

TEST_F(ReportPrintTest, RowsBeyondAPageContinueOnNumberedPagesWithTheHeaderRepeated)
{
    list->model().selectItems(0, 199, true, false, false, false);
    auto out = printedPages(true);
    ASSERT_GE(out.size(), 3u);
    // The row expected next, carried from page to page. It advances while its first cell is found
    // on the current page, so a row lost at a page break stops it there and the final 200 is not
    // reached.
    int next = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_TRUE(inOrder(out[i], {"Page " + std::to_string(i + 1), "ZMT-1 Test Report", "C0", "C3"})) << out[i];
        // Each page goes on with the row after the last of the page before.
        while (next < 200 && out[i].find(cellText(next, 0) + " ") != std::string::npos) ++next;
        EXPECT_GT(next, 0);
    }
    EXPECT_EQ(next, 200) << "rows missing or out of order from row " << next;
}

TEST_F(ReportPrintTest, ColumnsCutOffByThePageArePrintedInFurtherPassesOverTheSameRows)
{
    // 300 pixels are 2100 units: columns 0 and 1 fit, 2 starts on the page and is cut,
    // 3 and 4 follow on a second pass, which repeats the rows without their previews.
    setColumns({300, 300, 300, 300, 300});
    for (int row : {5, 6}) {
        parent.previews[row] = 20;
        list->model().selectItems(row, row, true, true, false, false);
    }
    auto out = printedPages(true);
    // One page per pass, and the page number runs on from one pass to the next.
    ASSERT_EQ(out.size(), 2u);
    // C2 is left out of the checks for both pages, because it is the column cut by the page edge:
    // it runs from 4200 to 6300 and the page ends at 4800.
    EXPECT_TRUE(inOrder(out[0], {"Page 1", "C0", "C1", cellText(5, 0), cellText(5, 1), "message of 5 end",
                                 cellText(6, 0), "message of 6 end"}))
        << out[0];
    EXPECT_EQ(out[0].find("C3"), std::string::npos);
    EXPECT_TRUE(inOrder(out[1], {"Page 2", "C3", "C4", cellText(5, 3), cellText(5, 4), cellText(6, 3)})) << out[1];
    EXPECT_EQ(out[1].find(cellText(5, 0)), std::string::npos);
    EXPECT_EQ(out[1].find("message"), std::string::npos);
}

TEST_F(ReportPrintTest, PreviewLinesHoldTheMessageOnlyForLoadedRows)
{
    for (int row : {1, 2}) {
        parent.previews[row] = 20;
        list->model().selectItems(row, row, true, true, false, false);
    }
    // Row 2 keeps its preview height in the list but has no message to print, so its cells appear
    // and its preview text does not.
    uncached.insert(2);
    auto out = printedPages(true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(inOrder(out[0], {cellText(1, 0), "message of 1 end", cellText(2, 0)})) << out[0];
    EXPECT_EQ(out[0].find("message of 2"), std::string::npos);
}

TEST_F(ReportPrintTest, ColumnWidthsAreScaledByThePageOverTheListWidth)
{
    // S = 4800 / 800 + 1 = 7: column 1 starts 110 x 7 = 770 units in, its text a cell
    // margin of 6 x 7 further; 600 units are 72 points.
    list->model().selectRow(0, false);
    auto all = words(print(true));
    auto first = find(all, cellText(0, 0));
    auto second = find(all, cellText(0, 1));
    ASSERT_TRUE(first && second);
    // The margin of 42 units is 42 * 72 / 600 = 5.04 points; the second text starts at 812 units,
    // or 97.44 points. Half a point is allowed for the shape of the first letter.
    EXPECT_NEAR(first->xMin, 42 * 72.0 / 600, 0.5);
    EXPECT_NEAR(second->xMin, (770 + 42) * 72.0 / 600, 0.5);
}

// The size is given in tenths of a point and cut to whole points: 85 prints like 80, as 8 points.
// 120 is 12 points, and 12 / 8 = 1.5 clears the factor of 1.4.
TEST_F(ReportPrintTest, WholePointsOfTheFontSizeCount)
{
    list->model().selectRow(0, false);
    auto height = [&](int tenths) {
        auto w = find(words(print(true, tenths)), cellText(0, 0));
        return w ? w->yMax - w->yMin : 0.0;
    };
    const double eight = height(80);
    // A word that is not found has height 0, and two missing words would pass as equal without
    // this check.
    ASSERT_GT(eight, 0);
    EXPECT_DOUBLE_EQ(height(85), eight);
    EXPECT_GT(height(120), eight * 1.4);
}

TEST_F(ReportPrintTest, ThePrintingFontIsTheOneGiven)
{
    list->model().selectRow(0, false);
    font.faceName = u"DejaVu Serif";
    // pdffonts lists the fonts under their PostScript names, in which the family has no space.
    std::string fonts = kv::testing::commandOutput("pdffonts '" + print(true) + "'");
    EXPECT_NE(fonts.find("DejaVuSerif"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSerif-Bold"), std::string::npos) << fonts;  // the header's
}

TEST_F(ReportPrintTest, NothingIsPrintedFromAListWithoutRowsOrWidth)
{
    struct Case {
        const char* name;
        int rows;
        int width;
        bool printed;
    } cases[] = {{"no rows", 0, 800, true}, {"no width", 200, 0, false}};
    // An empty list counts as a successful print with nothing on it, whereas a width of 0 makes
    // Print answer false, as the scale divides by the width. In both cases the extracted text may
    // hold nothing but page and line breaks and spaces.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list->setItemCount(c.rows);
        list->model().setRowsArea({0, 0, c.width, 510});
        // Starts as true, so the false expected for the second case has to come from Print.
        bool printed = true;
        std::string text = kv::testing::commandOutput("pdftotext -layout '" + print(false, 80, &printed) + "' -");
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(text.find_first_not_of("\f\n "), std::string::npos) << text;
    }
}

TEST_F(ReportPrintTest, CellImagesPrintWhenThePrinterCanStretchThem)
{
    auto images = std::make_shared<ReportImageList>();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images->add(red);
    list->setImageList(images);
    // Given again after the image list is set, so that the print works with the known area.
    list->model().setRowsArea({0, 0, 800, 510});
    sources.images = images;
    parent.images[{0, 0}] = 0;
    // The list holds one picture, index 0. Index 15 must print no picture, so two selected rows
    // give a count of 1.
    parent.images[{1, 0}] = 15;  // no picture for it
    list->model().selectItems(0, 1, true, false, false, false);
    struct Case {
        bool stretch;
        int images;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stretch);
        sources.stretchImages = c.stretch;
        std::string listing = kv::testing::commandOutput("pdfimages -list '" + print(true) + "'");
        // Matches the type column of the listing; a mask is listed there as smask and so is not
        // counted.
        const std::regex picture("[0-9] image +[0-9]");  // a picture, not its mask
        EXPECT_EQ(std::distance(std::sregex_iterator(listing.begin(), listing.end(), picture), std::sregex_iterator()),
                  c.images)
            << listing;
    }
}

// The quotient is rounded, not cut: 600 * 8 / 72 = 66.67 gives 67, -10.67 gives -11, and the half
// in 5 / 2 goes up to 3. A divisor of 0 gives 0, where the Win32 MulDiv gives -1.
TEST(PrintFontTest, MulDivRoundsToTheNearest)
{
    struct Case {
        int a, b, c, expected;
    } cases[] = {{600, 8, 72, 67}, {96, 8, 72, 11}, {-96, 8, 72, -11}, {5, 1, 2, 3}, {7, 1, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

}  // namespace
}  // namespace report::testing
