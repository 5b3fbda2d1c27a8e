// The control's picture, grabbed from its widget offscreen: the bar's extent for each width
// and percent, the design-time picture, and the background and border; the control's own
// boxes as real message boxes in a GUI program.
#include "update_control/tests/ControlHost.h"
#include "platform/testing/TestApplication.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"

#include "platform/com/Stream.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

namespace kv::control {
namespace {

using namespace testing;

void ensureApplication() { kv::testing::testApplication(); }

constexpr OLE_COLOR kFill = 0x000000FF;  // red bar
constexpr QRgb kFillRgb = 0xFFFF0000;
constexpr int kHeight = 21;

class KelvaneDraw : public ::testing::Test {
protected:
    KelvaneDraw()
    {
        ensureApplication();
        container_ = std::make_unique<QWidget>();
        control_ = kv::com::make<KelvaneCtrlMT>();
        site_ = kv::com::make<TestSite>();
        site_->ambients[DISPID_AMBIENT_USERMODE] = kv::com::Variant(true);
        control_->SetControlSite(site_.get());
        control_->put_FillColor(kFill);
        control_->put_ShowText(0);
        widget_ = control_->CreateWidget(container_.get());
    }

    void setPercent(LONG percent)
    {
        BOOL handled = 0;
        control_->OnControlMessage(WM_CTRL_PROGRESS, static_cast<WPARAM>(percent),
                                   reinterpret_cast<LPARAM>("text"), handled);
    }

    QImage grab(int width)
    {
        widget_->resize(width, kHeight);
        return widget_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The columns [first, end) of `row` in the bar's colour, and whether they are one run.
    static std::pair<int, int> barColumns(const QImage& image, int row)
    {
        int first = -1, end = -1;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, row) == kFillRgb) {
                EXPECT_TRUE(first < 0 || end == x) << "gap before column " << x;
                if (first < 0)
                    first = x;
                end = x + 1;
            }
        return {first, end};
    }

    std::unique_ptr<QWidget> container_;  // outlives the control, as a container's window does
    kv::com::ComPtr<KelvaneCtrlMT> control_;
    kv::com::ComPtr<TestSite> site_;
    QWidget* widget_ = nullptr;
};

TEST_F(KelvaneDraw, BarSpansItsShareOfTheWidth)
{
    const struct {
        int width;
        LONG percent;
        std::pair<int, int> columns;  // [first, end); {-1, -1}: no bar
    } rows[] = {
        {103, 0, {-1, -1}}, {103, 50, {2, 52}}, {103, 100, {2, 102}},
        {250, 0, {-1, -1}}, {250, 50, {2, 125}}, {250, 100, {2, 249}},
    };
    for (const auto& row : rows) {
        setPercent(row.percent);
        const QImage image = grab(row.width);
        ASSERT_EQ(image.width(), row.width);
        EXPECT_EQ(barColumns(image, kHeight / 2), row.columns) << row.width << " " << row.percent;
        if (row.percent > 0) {
            // Rows 2 up to h - 1 (exclusive), on the bar's first column.
            for (int y = 0; y < kHeight; ++y)
                EXPECT_EQ(image.pixel(2, y) == kFillRgb, y >= 2 && y < kHeight - 1) << "row " << y;
        }
    }
}

TEST_F(KelvaneDraw, DesignTimeShowsSixtySixPercentAndTheName)
{
    const struct {
        const char* name;
        std::optional<bool> userMode;
        std::optional<std::u16string> displayName;
        std::u16string text;
    } rows[] = {
        {"no user mode, no name", std::nullopt, std::nullopt, loadControlMessage(100)},
        {"design mode with a name", false, u"Kelvane1", u"Kelvane1"},
    };
    for (const auto& row : rows) {
        site_->ambients.clear();
        if (row.userMode)
            site_->ambients[DISPID_AMBIENT_USERMODE] = kv::com::Variant(*row.userMode);
        if (row.displayName)
            site_->ambients[DISPID_AMBIENT_DISPLAYNAME] = kv::com::Variant(*row.displayName);
        setPercent(10);
        const QImage image = grab(103);
        EXPECT_EQ(control_->percent(), 66) << row.name;
        EXPECT_EQ(control_->progressText(), row.text) << row.name;
        EXPECT_EQ(barColumns(image, kHeight / 2), std::make_pair(2, 2 + 100 * 66 / 100)) << row.name;
    }
}

TEST_F(KelvaneDraw, BackgroundAndBorder)
{
    const struct {
        const char* name;
        SHORT appearance;
        LONG borderStyle;
        LONG backStyle;
        QRgb edge;    // column 0
        QRgb inside;  // column w - 3
    } rows[] = {
        {"flat with a border", 0, 1, 1, 0xFF000000, 0xFFFFFFFF},
        {"flat without a border", 0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"transparent takes the container's colour", 0, 0, 0, 0xFF00FF00, 0xFF00FF00},
        {"sunken edge", 1, 1, 1, 0xFFA0A0A0, 0xFFFFFFFF},
    };
    site_->ambients[DISPID_AMBIENT_BACKCOLOR] = kv::com::Variant(std::uint32_t{0x0000FF00});
    setPercent(0);
    for (const auto& row : rows) {
        control_->put_Appearance(row.appearance);
        control_->put_BorderStyle(row.borderStyle);
        control_->put_BackStyle(row.backStyle);
        const QImage image = grab(103);
        EXPECT_EQ(image.pixel(0, kHeight / 2), row.edge) << row.name;
        EXPECT_EQ(image.pixel(100, kHeight / 2), row.inside) << row.name;
    }
}

// The progress text is drawn with the control's font: a larger size gives taller text,
// and a control without a font still draws its text.
TEST_F(KelvaneDraw, ProgressTextUsesTheControlsFont)
{
    control_->put_ShowText(1);
    BOOL handled = 0;
    control_->OnControlMessage(WM_CTRL_PROGRESS, 0, reinterpret_cast<LPARAM>("Agy"), handled);
    // The rows between the edges that hold text pixels (neither background nor bar).
    auto textRows = [&] {
        widget_->resize(250, 80);
        const QImage image = widget_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int rows = 0;
        for (int y = 2; y < image.height() - 2; ++y)
            for (int x = 5; x < image.width() - 3; ++x)
                if (image.pixel(x, y) != 0xFFFFFFFF) {
                    ++rows;
                    break;
                }
        return rows;
    };
    auto fontOfSize = [](LONGLONG size) {
        FONTDESC desc{sizeof(FONTDESC), const_cast<LPOLESTR>(u"Arial"), {}, 700, 0, FALSE, FALSE, FALSE};
        desc.cySize.int64 = size;
        kv::com::ComPtr<IFontDisp> font;
        EXPECT_EQ(OleCreateFontIndirect(&desc, IID_IFontDisp, font.putVoid()), S_OK);
        return font;
    };
    const int small = textRows();  // the default: 8 points
    ASSERT_GT(small, 0);
    ASSERT_EQ(control_->putref_Font(fontOfSize(240000).get()), S_OK);
    EXPECT_GT(textRows(), 2 * small);
    ASSERT_EQ(control_->putref_Font(nullptr), S_OK);
    EXPECT_GT(textRows(), 0);
}

// The saved extent, in HIMETRIC, read from the control's stream.
std::pair<std::uint32_t, std::uint32_t> savedExtent(IPersistStreamInit* persist)
{
    kv::com::ComPtr<IStream> stream;
    kv::com::createMemoryStream({}, stream.put());
    EXPECT_EQ(persist->Save(stream.get(), FALSE), S_OK);
    std::vector<std::uint8_t> b;
    kv::com::memoryStreamBytes(stream.get(), b);
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | b.at(at + 3) << 24);
    };
    return {word(4), word(8)};
}

// The extent follows the widget's size, and a loaded extent sizes the widget, at the
// widget's resolution.
TEST_F(KelvaneDraw, ExtentFollowsTheWidget)
{
    kv::com::ComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(control_.queryInterface(IID_IPersistStreamInit, persist.putVoid()), S_OK);
    const int dx = widget_->logicalDpiX(), dy = widget_->logicalDpiY();
    EXPECT_EQ(widget_->size(), QSize(2 * dx, 2 * dy));  // the initial extent: 5080 x 5080

    struct Case {
        QSize pixels;
        std::pair<std::uint32_t, std::uint32_t> himetric;
    } cases[] = {
        {{dx, dy / 2}, {2540, 1270}},
        {{3 * dx, 4 * dy}, {7620, 10160}},
        {{0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.himetric.first);
        widget_->resize(c.pixels);
        EXPECT_EQ(savedExtent(persist.get()), c.himetric);
        EXPECT_EQ(persist->IsDirty(), S_OK);

        // Into a fresh control: its widget takes the size, and the extent stays exact.
        auto other = kv::com::make<KelvaneCtrlMT>();
        kv::com::ComPtr<IPersistStreamInit> otherPersist;
        other.queryInterface(IID_IPersistStreamInit, otherPersist.putVoid());
        QWidget* otherWidget = other->CreateWidget(container_.get());
        kv::com::ComPtr<IStream> stream;
        kv::com::createMemoryStream({}, stream.put());
        ASSERT_EQ(persist->Save(stream.get(), FALSE), S_OK);
        stream->Seek({}, STREAM_SEEK_SET, nullptr);
        ASSERT_EQ(otherPersist->Load(stream.get()), S_OK);
        EXPECT_EQ(otherWidget->size(), c.pixels);
        otherWidget->show();
        EXPECT_EQ(otherPersist->IsDirty(), S_FALSE);
        EXPECT_EQ(savedExtent(otherPersist.get()), c.himetric);
    }
}

// In a GUI program the control's own boxes are real ones when nobody installed a presenter.
TEST(KelvaneGuiBoxes, ShownAsMessageBoxesWithoutAPresenter)
{
    ensureApplication();
    LocalizedApp::instance().setMessageBoxPresenter(nullptr);
    auto control = kv::com::make<KelvaneCtrlMT>();  // no callback advised: its own boxes
    QString shownText;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return QTimer::singleShot(0, answer);
        shownText = box->text();
        box->button(QMessageBox::No)->click();
    };
    QTimer::singleShot(0, answer);
    EXPECT_EQ(control->MsgBox(u"Reset the device now?", u"Kelvane", MB_YESNO, u"", 0), 7);  // No
    EXPECT_EQ(shownText, "Reset the device now?");
}


}  // namespace
}  // namespace kv::control
