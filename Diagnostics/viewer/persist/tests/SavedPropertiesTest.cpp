// The viewer control's saved properties: byte for byte against the golden streams in
// golden/, loaded back into a new control, kept in a storage's "Contents" stream, and
// hostile streams refused without any change.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/persist/PropertyStream.h"

#include "platform/com/Persist.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>
#include <sstream>

namespace kv::diagnostics::viewer::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;
using Bytes = std::vector<std::uint8_t>;

// A golden stream: hex bytes, with "#" comments to the end of a line.
Bytes golden(const char* name)
{
    std::ifstream in(std::string(KV_GOLDEN_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    Bytes bytes;
    std::string line;
    while (std::getline(in, line)) {
        // Without a "#" find returns npos, and substr then keeps the whole line; a line holding
        // just a comment yields no words.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word)
            bytes.push_back(std::uint8_t(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
        // Sixteen bytes to a line, so a failed comparison of two dumps shows the differing rows
        // instead of one long string.
        text += (i % 16 == 15) ? '\n' : ' ';
    }
    return text;
}

ComPtr<IStream> streamOf(Bytes bytes)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(kv::com::createMemoryStream(std::move(bytes), stream.put()), S_OK);
    return stream;
}

class SavedPropertiesTest : public ::testing::Test {
protected:
    // The display factory returns null, so these controls run without a diagnostic display or its
    // field groups.
    static ComPtr<CDiagnosticViewer> newControl()
    {
        return kv::com::make<CDiagnosticViewer>(DocumentServices{}, [] { return ComPtr<IQVXDiagnosticLogDisplay>(); });
    }

    // Shown once: the window makes the arrays and the report reads its columns.
    static void show(CDiagnosticViewer& control, QWidget& container)
    {
        control.CreateWidget(&container);
        ComPtr<IColumns> columns;
        ASSERT_EQ(control.get_Columns(columns.put()), S_OK);
    }

    static Bytes saved(CDiagnosticViewer& control)
    {
        ComPtr<IStream> stream = streamOf({});
        // Saving with TRUE also clears the dirty state, so a test that asks IsDirty afterwards
        // compares with this save.
        EXPECT_EQ(static_cast<IPersistStreamInit&>(control).Save(stream.get(), TRUE), S_OK);
        Bytes bytes;
        kv::com::memoryStreamBytes(stream.get(), bytes);
        return bytes;
    }

    static HRESULT load(CDiagnosticViewer& control, Bytes bytes)
    {
        return static_cast<IPersistStreamInit&>(control).Load(streamOf(std::move(bytes)).get());
    }

    // Filter, detail height and the rest changed, a container column added and a column moved.
    static void customise(CDiagnosticViewer& control)
    {
        // The last character lies outside ASCII: as UTF-16LE it must be stored as C4 00, where
        // UTF-8 would give C3 84.
        ASSERT_EQ(control.put_Filter(Bstr(u"severity = 1 \u00C4").get()), S_OK);
        ASSERT_EQ(control.put_ConnectionString(Bstr(u"<SourceControl/>").get()), S_OK);
        ASSERT_EQ(control.put_InitialMessagePosition(obdvMessagePostionOldest), S_OK);
        ASSERT_EQ(control.put_DetailViewVisible(VARIANT_FALSE), S_OK);
        // Differs from the 33 in the shown control's golden stream, so a value that was not saved
        // would show up.
        ASSERT_EQ(control.put_DetailViewHeight(50), S_OK);
        ASSERT_EQ(control.put_MessagePreviewVisible(VARIANT_FALSE), S_OK);
        ASSERT_EQ(control.put_LayoutLocked(VARIANT_TRUE), S_OK);
        auto font = kv::com::make<kv::com::StdFont>(kv::com::FontValues{u"Courier", 120000, 700, 0, true, false, false});
        ASSERT_EQ(control.putref_DefaultPrinterFont(static_cast<IFontDisp*>(font.get())), S_OK);
        ComPtr<IColumns> columns;
        ASSERT_EQ(control.get_Columns(columns.put()), S_OK);
        ComPtr<IDispatch> note;
        // The added column makes eleven in place of the ten base columns, a number that later
        // tests check.
        ASSERT_EQ(columns->Add(Bstr(u"Note").get(), VARIANT_TRUE, 80, note.put()), S_OK);
        ComPtr<IDispatch> found;
        ASSERT_EQ(columns->Item(Variant(std::int32_t(3)), found.put()), S_OK);
        ComPtr<IColumn> time;
        found->QueryInterface(IColumn::kIid, time.putVoid());
        ASSERT_EQ(time->put_Position(6), S_OK);
    }

    // Members are built in this order and destroyed in reverse: the application has to exist
    // before container_, since a QWidget cannot be made without one.
    QApplication& application_ = kv::testing::testApplication();
    ComPtr<CDiagnosticViewer> control_ = newControl();
    QWidget container_;
};

TEST_F(SavedPropertiesTest, AShownControlSavesTheGoldenStream)
{
    show(*control_, container_);
    EXPECT_EQ(hex(saved(*control_)), hex(golden("shown-control.hex")));
}

TEST_F(SavedPropertiesTest, ACustomisedControlSavesTheGoldenStream)
{
    show(*control_, container_);
    customise(*control_);
    EXPECT_EQ(hex(saved(*control_)), hex(golden("customised-control.hex")));
}

// A control that was never shown has no arrays: they are saved empty, so its other
// settings are kept.
TEST_F(SavedPropertiesTest, AControlNeverShownSavesEmptyArrays)
{
    ASSERT_EQ(control_->put_DetailViewHeight(7), S_OK);
    const Bytes bytes = saved(*control_);
    ASSERT_GE(bytes.size(), 16u);
    // The version 0x0710, then the empty _columns array: two dimensions, four attributes, no
    // columns. The next entry would follow at byte 16.
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 16)), hex({0x10, 0x07, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
    auto again = newControl();
    // A save of empty arrays must also pass the reader's shape checks, or a control that was never
    // shown could not be restored.
    EXPECT_EQ(load(*again, bytes), S_OK);
    SHORT height = 0;
    again->get_DetailViewHeight(&height);
    EXPECT_EQ(height, 7);
}

// Round trip: bytes saved by one control are loaded into a second, whose own save must match them.
// The getters then check that the values reached the control and are not just echoed.
TEST_F(SavedPropertiesTest, ALoadedControlSavesTheSameStream)
{
    show(*control_, container_);
    customise(*control_);
    const Bytes bytes = saved(*control_);

    auto again = newControl();
    ASSERT_EQ(load(*again, bytes), S_OK);
    EXPECT_EQ(hex(saved(*again)), hex(bytes));
    // Nothing has changed since the save above, so a fresh serialisation equals the snapshot.
    EXPECT_EQ(static_cast<IPersistStreamInit&>(*again).IsDirty(), S_FALSE);
    ComPtr<IColumns> columns;
    ASSERT_EQ(again->get_Columns(columns.put()), S_OK);
    LONG count = 0;
    columns->get_Count(&count);
    EXPECT_EQ(count, 11);  // the loaded columns, none added
    ComPtr<IFontDisp> font;
    ASSERT_EQ(again->get_DefaultPrinterFont(font.put()), S_OK);
    ComPtr<IFont> face;
    font->QueryInterface(IID_IFont, face.putVoid());
    Bstr name;
    face->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "Courier");
    // One step from the loaded 50 is enough to make the serialised bytes differ.
    ASSERT_EQ(again->put_DetailViewHeight(51), S_OK);
    EXPECT_EQ(static_cast<IPersistStreamInit&>(*again).IsDirty(), S_OK);
}

// The window keeps the loaded arrays; a collection made before a load keeps its own.
TEST_F(SavedPropertiesTest, LoadedArraysReplaceTheControlsAndOldCollectionsKeepTheirs)
{
    show(*control_, container_);
    customise(*control_);
    const Bytes bytes = saved(*control_);

    auto again = newControl();
    ComPtr<IColumns> before;
    ASSERT_EQ(again->get_Columns(before.put()), S_OK);  // ten base columns
    ASSERT_EQ(load(*again, bytes), S_OK);
    QWidget other;
    // The window is created after the load, so this also shows that making it does not replace the
    // loaded arrays with default ones.
    again->CreateWidget(&other);
    ComPtr<IColumns> after;
    ASSERT_EQ(again->get_Columns(after.put()), S_OK);
    LONG countBefore = 0, countAfter = 0;
    before->get_Count(&countBefore);
    after->get_Count(&countAfter);
    EXPECT_EQ(countBefore, 10);
    EXPECT_EQ(countAfter, 11);
    ComPtr<IDispatch> removed;
    // Adding through the old collection still succeeds, and the new one must stay at 11: the two
    // do not share an array.
    EXPECT_EQ(before->Add(Bstr(u"Late").get(), VARIANT_FALSE, 9, removed.put()), S_OK);
    after->get_Count(&countAfter);
    EXPECT_EQ(countAfter, 11);
}

TEST_F(SavedPropertiesTest, TheStorageKeepsTheSameBytesInContents)
{
    show(*control_, container_);
    customise(*control_);
    ComPtr<IStorage> storage;
    ASSERT_EQ(kv::com::createMemoryStorage(storage.put()), S_OK);
    ComPtr<IPersistStorage> persist;
    // The cast names one interface of the control to start from, and QueryInterface then finds the
    // storage interface as a container would.
    ASSERT_EQ(static_cast<IObDiagnosticsViewer*>(control_.get())->QueryInterface(IID_IPersistStorage, persist.putVoid()), S_OK);
    ASSERT_EQ(persist->Save(storage.get(), FALSE), S_OK);
    ComPtr<IStream> contents;
    ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, contents.put()), S_OK);
    Bytes bytes;
    kv::com::memoryStreamBytes(contents.get(), bytes);
    // The same golden file as for the stream form, so the two forms cannot drift apart.
    EXPECT_EQ(hex(bytes), hex(golden("customised-control.hex")));

    auto again = newControl();
    ComPtr<IPersistStorage> loader;
    ASSERT_EQ(static_cast<IObDiagnosticsViewer*>(again.get())->QueryInterface(IID_IPersistStorage, loader.putVoid()), S_OK);
    ASSERT_EQ(loader->Load(storage.get()), S_OK);
    EXPECT_EQ(hex(saved(*again)), hex(bytes));

    ComPtr<IStorage> empty;
    kv::com::createMemoryStorage(empty.put());
    // With no "Contents" stream in the storage, the error from OpenStream comes back unchanged and
    // no properties are read.
    EXPECT_EQ(loader->Load(empty.get()), STG_E_FILENOTFOUND);
    CLSID clsid{};
    EXPECT_EQ(loader->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_DiagnosticViewer);
}

// Offsets in the shown control's stream (see golden/shown-control.hex).
constexpr std::size_t kColumnCounts = 8;      // the element counts of _columns
// Version 4 bytes, dimension count 4 and two element counts of 4 each: 16.
constexpr std::size_t kFirstElement = 16;     // _columns' first element
// Each of the ten columns takes four type words (8 bytes), three values of 4 bytes and one of 2,
// so 22; the array ends at 16 + 220 = 236.
constexpr std::size_t kFilter = 16 + 10 * 22;  // Filter's type word (a column: three I4 and one I2, 22 bytes)

void putLong(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// Bad streams: refused with their error, and the control is as it was.
TEST_F(SavedPropertiesTest, HostileStreamsAreRefusedAndChangeNothing)
{
    // The control is shown first, so it has filled arrays that a partly applied load would visibly
    // change.
    show(*control_, container_);
    const Bytes good = golden("shown-control.hex");
    ASSERT_GT(good.size(), kFilter + 8);
    // Confirms that the computed offset still lands on Filter's type word; otherwise the rows
    // below would spoil some other field and could pass for the wrong reason.
    ASSERT_EQ(good[kFilter], VT_BSTR);
    // Each row spoils one thing so that a particular check has to refuse it. The version becomes
    // 0x0711, one above the current one. The string count 0x7FFFFFF0 is even and fails on length
    // alone, while 3 would fit in the stream and fails for being odd.
    const struct {
        const char* name;
        std::function<void(Bytes&)> spoil;
        HRESULT result;
    } rows[] = {
        {"a newer version", [](Bytes& b) { b[0] = 0x11; }, E_FAIL},
        {"no dimensions", [](Bytes& b) { putLong(b, 4, 0); }, E_INVALIDARG},
        {"three dimensions for the columns", [](Bytes& b) { putLong(b, 4, 3); }, E_FAIL},
        {"five attributes per column", [](Bytes& b) { putLong(b, kColumnCounts, 5); }, E_FAIL},
        {"more columns than bytes", [](Bytes& b) { putLong(b, kColumnCounts + 4, 0x40000000); }, E_FAIL},
        {"a product that wraps", [](Bytes& b) {
             // The first count is the valid 4, so the refusal has to come from the product of the
             // two and not from the shape check.
             putLong(b, kColumnCounts, 4);
             putLong(b, kColumnCounts + 4, 0xFFFFFFFF);
         }, E_FAIL},
        {"an object in an array", [](Bytes& b) { b[kFirstElement] = VT_DISPATCH; }, E_FAIL},
        {"an unknown element type", [](Bytes& b) { b[kFirstElement] = 0x24; }, E_FAIL},
        {"a string past the end", [](Bytes& b) { putLong(b, kFilter + 2, 0x7FFFFFF0); }, E_FAIL},
        {"a string of odd length", [](Bytes& b) { putLong(b, kFilter + 2, 3); }, E_FAIL},
        {"an object as the filter", [](Bytes& b) { b[kFilter] = VT_UNKNOWN; }, E_FAIL},
        {"cut short", [](Bytes& b) { b.resize(b.size() - 3); }, E_FAIL},
        {"empty", [](Bytes& b) { b.clear(); }, E_FAIL},
    };
    const Bytes before = saved(*control_);
    for (const auto& row : rows) {
        // A fresh copy for each row, so one row's damage does not carry over into the next.
        Bytes bytes = good;
        row.spoil(bytes);
        EXPECT_EQ(load(*control_, bytes), row.result) << row.name;
        // Compared after each row, not once at the end, so the message names the stream that
        // changed something.
        EXPECT_EQ(hex(saved(*control_)), hex(before)) << row.name;
    }
}

// The printer font's class is the one class a stream may name; any other is refused
// before an object is made.
TEST_F(SavedPropertiesTest, OnlyTheStandardFontIsCreatedFromAStream)
{
    show(*control_, container_);
    Bytes bytes = golden("shown-control.hex");
    const Bytes fontClass = {0x03, 0x52, 0xE3, 0x0B, 0x91, 0x8F, 0xCE, 0x11,
                             0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51};
    // Found by searching, because the font's place depends on the lengths of the strings before
    // it.
    const auto at = std::search(bytes.begin(), bytes.end(), fontClass.begin(), fontClass.end());
    ASSERT_NE(at, bytes.end());
    // The viewer control's own class, which the registry could serve.
    const Bytes other = {0x3F, 0xD2, 0x19, 0x0E, 0xA3, 0x2E, 0x40, 0x43,
                         0xB4, 0xF3, 0xAC, 0x62, 0x29, 0x0E, 0x23, 0xDA};
    // Both identifiers are 16 bytes long, so the rest of the stream keeps its place and the class
    // is the one difference.
    std::copy(other.begin(), other.end(), at);
    const Bytes before = saved(*control_);
    // The error is distinct from the E_FAIL of malformed streams, which shows that the class check
    // refused it.
    EXPECT_EQ(load(*control_, bytes), E_ACCESSDENIED);
    EXPECT_EQ(hex(saved(*control_)), hex(before));
}

// A property the control refuses ends the load; the entries before it stay applied.
TEST_F(SavedPropertiesTest, ARefusedPropertyEndsTheLoad)
{
    show(*control_, container_);
    Bytes bytes = golden("shown-control.hex");
    // DetailViewHeight (type 2, value 33) follows DetailViewVisible (0B 00 FF FF).
    const Bytes height = {0x0B, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x21, 0x00};
    // The search covers the neighbouring property too, since the four bytes of the height alone
    // could also occur elsewhere.
    auto at = std::search(bytes.begin(), bytes.end(), height.begin(), height.end());
    ASSERT_NE(at, bytes.end());
    // Index 6 is the low byte of the height, after two type words and the 2-byte boolean: 33
    // becomes 200. The stream stays well formed, so reading succeeds and the refusal comes from
    // the control.
    at[6] = 200;
    // Set to the opposite of what the stream holds, so that finding the newest position afterwards
    // proves that the earlier entry was applied.
    ASSERT_EQ(control_->put_InitialMessagePosition(obdvMessagePostionOldest), S_OK);
    EXPECT_EQ(load(*control_, bytes), E_FAIL);
    ObdvMessagePositionConstants position{};
    control_->get_InitialMessagePosition(&position);
    EXPECT_EQ(position, obdvMessagePostionNewest);  // entry 4, before the refused one
}

TEST_F(SavedPropertiesTest, AnOlderVersionIsReadInTheSameLayout)
{
    show(*control_, container_);
    customise(*control_);
    Bytes bytes = saved(*control_);
    // Clears the low byte of the version and leaves the 07 above it, so the number is lower than
    // the current one and the layout is untouched.
    bytes[0] = 0x00;  // 0x0700
    auto again = newControl();
    ASSERT_EQ(load(*again, bytes), S_OK);
    Bytes back = saved(*again);
    // The control writes the current version whatever it loaded, so this byte is levelled before
    // the rest is compared.
    back[0] = 0x00;
    EXPECT_EQ(hex(back), hex(bytes));
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
