/*
 * Drives the event log reader through its COM interfaces against a log whose contents are known in
 * advance. The fixture registers two component libraries, installs the ObDiag log and writes table
 * rows into it as saved item streams. Tests then create a reader, give it sources and a filter,
 * and pull items with Next until it answers S_FALSE or fails. An item is turned back into the
 * digit of its table row by its message, so order, filtering and cursor moves can be checked by
 * comparing short strings such as "12345".
 */
#include "Diagnostics/Src/QVXDiagnosticTaps/EventLogReader.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "common/filter/tests/FilterCorpus.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/OleDate.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/com/Variant.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::eventlogreader {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Filters treat severity and audience as bit sets: the row with severity 6 passes both severity =2
// and severity =4, and the row with audience 9 passes audience =8.
struct ItemRow {
    int severity;
    int audience;
    const char16_t* location;
    const char16_t* message;
    int verbosity;
    const char16_t* when;  // MM/DD/YY HH:MM:SS, UTC
};

// The fixed items of the filter table, written as records 1 to 5 (record 6 holds bytes
// that are no item stream).
constexpr ItemRow kItems[] = {
    {1, 8, u"Line 4", u"pump stopped", 0, u"12/01/02 05:00:00"},
    {2, 4, u"Line 4", u"valve it's open", 2, u"12/01/02 06:00:00"},
    {4, 2, u"Press", u"started", 5, u"12/01/02 07:00:00"},
    {8, 9, u"Press", u"audit done 100", 0, u"12/02/02 06:00:00"},
    {6, 1, u"a And b", u"PUMP restarted", 9, u"01/01/03 00:00:00"},
};

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes first because streamOf creates its items with CoCreateInstance, which
        // needs the classes to be known.
        ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "EventLogReader.so"}), "");
        ASSERT_EQ(kv::eventlog::installLog("ObDiag"), 0);
        std::unique_ptr<kv::eventlog::EventLog> log;
        ASSERT_EQ(kv::eventlog::EventLog::open("ObDiag", log), 0);
        // Rows go in table order, so kItems[0] becomes record 1 and a forward read of the whole
        // log gives ascending digits.
        for (const auto& row : kItems)
            ASSERT_EQ(log->report(record(streamOf(row))), 0);
        // With this record at the newest end, End positions and reverse reads have to get past it
        // before they meet item 5.
        ASSERT_EQ(log->report(record({1, 2, 3, 4})), 0);
    }

    static kv::eventlog::EventRecord record(std::vector<std::uint8_t> data)
    {
        kv::eventlog::EventRecord r;
        r.sourceName = u"OrbisynDiagnostics";
        r.eventId = 0x01FF03E9;
        r.data = std::move(data);
        return r;
    }

    // Builds the record data by letting a real log item save itself, so the reader is fed the
    // item's own stream format. The checks are EXPECT and not ASSERT because a fatal assertion can
    // only be used in a function returning void.
    static std::vector<std::uint8_t> streamOf(const ItemRow& row)
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                                   IQVXDiagnosticLogItemEx::kIid, item.putVoid()), S_OK);
        const auto put = [&](const char16_t* name, const Variant& value) {
            EXPECT_EQ(item->PutParam(Bstr(name).get(), value), S_OK) << kv::text::utf16ToUtf8(name);
        };
        DATE when = 0;
        SYSTEMTIME st{};
        const std::u16string w = row.when;
        // Fields are cut out by fixed position: "12/01/02 05:00:00" gives year 2000 + 2, month 12,
        // day 1 and hour 5. Minutes and seconds stay zero from the initialiser, so a row's time
        // has to be on the full hour to be stored exactly.
        st.wYear = WORD(2000 + std::stoi(kv::text::utf16ToUtf8(w.substr(6, 2))));
        st.wMonth = WORD(std::stoi(kv::text::utf16ToUtf8(w.substr(0, 2))));
        st.wDay = WORD(std::stoi(kv::text::utf16ToUtf8(w.substr(3, 2))));
        st.wHour = WORD(std::stoi(kv::text::utf16ToUtf8(w.substr(9, 2))));
        SystemTimeToVariantTime(&st, &when);
        put(u"severity", Variant(std::int32_t(row.severity)));
        put(u"audience", Variant(std::int32_t(row.audience)));
        put(u"location", Variant(std::u16string_view(row.location)));
        put(u"provider", Variant(std::u16string_view(u"Test Provider")));
        put(u"msgtext", Variant(std::u16string_view(row.message)));
        put(u"verbosity", Variant(std::int32_t(row.verbosity)));
        // DATE is a plain double, so the type tag is what marks this value as a date and not a
        // number.
        put(u"datetime", Variant(when, VT_DATE));
        ComPtr<IPersistStreamInit> persist;
        ComPtr<IStream> stream;
        EXPECT_EQ(item.as(persist), S_OK);
        EXPECT_EQ(kv::com::createMemoryStream({}, stream.put()), S_OK);
        EXPECT_EQ(persist->Save(stream.get(), FALSE), S_OK);
        std::vector<std::uint8_t> bytes;
        kv::com::memoryStreamBytes(stream.get(), bytes);
        return bytes;
    }

    // The locations and messages of the items the reader yields, as "index" digits.
    static HRESULT read(std::u16string_view sources, std::u16string_view filter, std::string& found)
    {
        ComPtr<IEventLogReader> reader;
        HRESULT hr = CoCreateInstance(CLSID_EventLogReader, nullptr, CLSCTX_INPROC_SERVER, IEventLogReader::kIid,
                                      reader.putVoid());
        if (FAILED(hr))
            return hr;
        // The result is not looked at here, so a bad filter or a computer that cannot be read
        // shows up only through the HRESULT of Next below.
        reader->SetSources(Bstr(sources).get(), Bstr(filter).get(), 1033);
        reader->SetOption(1);
        ComPtr<IEnumUnknown> items;
        if (FAILED(hr = reader.as(items)))
            return hr;
        found.clear();
        for (;;) {
            ComPtr<IUnknown> item;
            // The enumerator contract lets the count pointer be null when exactly one item is
            // asked for.
            hr = items->Next(1, item.put(), nullptr);
            // S_FALSE is the normal end and is turned into S_OK; a failure is passed on, with
            // found still holding the digits read before it.
            if (hr != S_OK)
                return FAILED(hr) ? hr : S_OK;
            found += digitOf(item.get());
        }
    }

    // The index digit of one of the fixed items, '?' for any other.
    static char digitOf(IUnknown* item)
    {
        // Queried only to check that what the reader yields is a full log item; the message itself
        // is taken from IErrorInfo.
        ComPtr<IQVXDiagnosticLogItemEx> ex;
        EXPECT_EQ(item->QueryInterface(IQVXDiagnosticLogItemEx::kIid, ex.putVoid()), S_OK);
        ComPtr<IErrorInfo> info;
        Bstr message;
        EXPECT_EQ(item->QueryInterface(IErrorInfo::kIid, info.putVoid()), S_OK);
        info->GetDescription(message.out());
        // The messages in the table are all different, so the text alone identifies a row:
        // "started" is at index 2 and gives '3'.
        for (std::size_t i = 0; i < std::size(kItems); ++i)
            if (message == std::u16string_view(kItems[i].message))
                return char('1' + i);
        return '?';
    }

    // A new fixture object is made for each test, and this member is built before SetUp runs. The
    // expected strings count on a log that starts empty, with no records left by an earlier test.
    kv::testing::TempMachineRoot root_;
};

// Every clause form of the filter grammar against the fixed items.
TEST_F(ReaderTest, FilterTable)
{
    // The rows also fix rules that are easy to miss. Text comparison ignores case, in LIKE too:
    // '%pump%' finds items 1 and 5. And binds tighter than Or: "location = 'Press' And verbosity >
    // 0 Or severity =1" gives item 3 plus item 1, while brackets around the Or part give 3 and 4.
    // A keyword inside quotes is plain text, and a doubled quote stands for one quote. An unknown
    // field selects nothing but is no error.
    const struct {
        const char16_t* filter;
        const char* records;
    } rows[] = {
        {u"", "12345"},
        {u"location  = 'Line 4' ", "12"},
        {u"location  = 'line 4' ", "12"},
        {u"location  <> 'Line 4' ", "345"},
        {u"msgtext  LIKE '%pump%' ", "15"},
        {u"msgtext  LIKE '%it''s%' ", "2"},
        {u"msgtext  LIKE '%100%' ", "4"},
        {u"msgtext  LIKE 'st_rted' ", "3"},
        {u"location  = 'a And b' ", "5"},
        {u"verbosity  >  2 ", "35"},
        {u"verbosity  <=  2 ", "124"},
        {u"verbosity  =  0 ", "14"},
        {u"verbosity  <>  0 ", "235"},
        {u"verbosity >= 5 ", "35"},
        {u"verbosity <5 ", "124"},
        {u"severity =1 ", "1"},
        {u"severity =2 ", "25"},
        {u"audience =8 ", "14"},
        {u"audience  <>  8 ", "235"},
        {u"datetime >='12/01/02 06:00:00' ", "2345"},
        {u"datetime <'12/01/02 06:00:00' ", "1"},
        {u"datetime ='12/02/02 06:00:00' ", "4"},
        {u"Not (location  = 'Press') ", "125"},
        {u"severity =1 Or severity =4 ", "135"},
        {u"location  = 'Press' And verbosity  >  0 ", "3"},
        {u"location  = 'Press' And verbosity  >  0 Or severity =1 ", "13"},
        {u"location  = 'Press' And (verbosity  >  0 Or severity =8) ", "34"},
        {u"(Not (severity =8)) And location  = 'Press' ", "3"},
        {u"userdescription  = '' ", "12345"},
        {u"nosuchfield  = 'x' ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.filter));
        std::string found;
        EXPECT_EQ(read(u"", row.filter, found), S_OK);
        EXPECT_EQ(found, row.records);
    }
}

// The log holds the messages of the shared filter corpus (their texts are those of the
// fixed items, so the digits name them too).
class CorpusReaderTest : public ReaderTest {
protected:
    // Replaces the base SetUp without calling it, so the log holds only the corpus messages, with
    // neither the fixed rows nor the record without an item.
    void SetUp() override
    {
        ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "EventLogReader.so"}), "");
        ASSERT_EQ(kv::eventlog::installLog("ObDiag"), 0);
        std::unique_ptr<kv::eventlog::EventLog> log;
        ASSERT_EQ(kv::eventlog::EventLog::open("ObDiag", log), 0);
        // The braces fill ItemRow by position, so the order here must follow its fields.
        for (const auto& m : kv::filter::corpus::kMessages)
            ASSERT_EQ(log->report(record(streamOf({m.severity, m.audience, m.location, m.msgtext, m.verbosity, m.when}))),
                      0);
    }
};

// Every filter the Filter page writes is accepted and selects what its lines mean.
TEST_F(CorpusReaderTest, FiltersOfTheFilterPage)
{
    for (const auto& row : kv::filter::corpus::cases()) {
        SCOPED_TRACE(row.name);
        for (const std::u16string& text : {row.text, row.spelled}) {
            // An empty second spelling beside a non-empty text means there is none to try; running
            // it would test an empty filter against the wrong selection.
            if (text.empty() && !row.text.empty())
                continue;
            std::string found;
            EXPECT_EQ(read(u"", text, found), S_OK) << kv::text::utf16ToUtf8(text);
            EXPECT_EQ(found, row.selects) << kv::text::utf16ToUtf8(text);
        }
    }
}

// A record whose data is no item stream is passed over; the items around it still come.
TEST_F(ReaderTest, RecordWithoutItemIsSkipped)
{
    std::unique_ptr<kv::eventlog::EventLog> log;
    ASSERT_EQ(kv::eventlog::EventLog::open("ObDiag", log), 0);
    // This becomes record 7, behind the one without an item. The last 1 in "123451" therefore
    // shows that reading went on past record 6 and did not take it for the end.
    ASSERT_EQ(log->report(record(streamOf(kItems[0]))), 0);
    std::string found;
    EXPECT_EQ(read(u"<Logs><Log>\"localhost\\ObDiag\"</Log></Logs>", u"", found), S_OK);
    EXPECT_EQ(found, "123451");
}

TEST_F(ReaderTest, OtherComputersAreNamedInTheError)
{
    std::string found;
    // One readable source among the three is not enough: the whole read fails, and the error lists
    // the other computers in the order of the sources.
    const HRESULT hr = read(u"<Logs>\r\n    <Log>\"localhost\\ObDiag\"</Log>\r\n    <Log>\"plant7\\ObDiag\"</Log>\r\n"
                            u"    <Log>\"plant9\\ObDiag\"</Log>\r\n</Logs>\r\n",
                            u"", found);
    EXPECT_EQ(hr, E_FAIL);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE when the thread has no error object, so S_OK proves that the
    // reader set one. The call also takes the object off the thread.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr description;
    info->GetDescription(description.out());
    const std::string text = description.utf8();
    // Has to stop the test, since npos + 1 wraps to 0 and the next line would then compare the
    // whole text. Only the part after the first colon is compared, leaving the wording before it
    // free.
    ASSERT_NE(text.find(':'), std::string::npos);
    EXPECT_EQ(text.substr(text.find(':') + 1), " plant7, plant9");
}

TEST_F(ReaderTest, UnbalancedFilterFailsTheRead)
{
    std::string found;
    EXPECT_EQ(read(u"", u"(severity =1 ", found), E_FAIL);
}

// Reading in both directions and moving the cursor. Steps: "n" one Next (the item's
// digit, nothing at the end), "*" Next until the end, "F"/"R" SetDirection, "s", "c",
// "e" SetPosition Start, Current, End with the signed offset after it. Record 6 (no item)
// is the newest and is passed over in both directions.
TEST_F(ReaderTest, DirectionAndPosition)
{
    // Offsets count items, not records: "e-2*" gives 45 although record 6 lies behind them. Their
    // sign keeps its meaning when the direction is reversed: "Rc+2*" moves from the start to
    // behind item 2 and then reads 21. Turning round yields the last item again, so "nnnR*" is 123
    // followed by 321. In "nnnnc-3*" the cursor goes from behind item 4 to behind item 1, and 2345
    // follows. A move past an end stops there, as "e+0c-9*" shows.
    const struct {
        const char* steps;
        const char* items;
    } rows[] = {
        {"*", "12345"},
        {"Re+0*", "54321"},
        {"e+0*", ""},
        {"nnnR*", "123321"},
        {"nnnnc-3*", "12342345"},
        {"nnnnc-3R*", "12341"},
        {"nnnns+2*", "1234345"},
        {"e-2*", "45"},
        {"Re-2*", "321"},
        {"R*F*", "12345"},
        {"*R*", "1234554321"},
        {"Rc+2*", "21"},
        {"e+0c-9*", "12345"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.steps);
        ComPtr<IEventLogReader> source;
        ASSERT_EQ(CoCreateInstance(CLSID_EventLogReader, nullptr, CLSCTX_INPROC_SERVER, IEventLogReader::kIid,
                                   source.putVoid()),
                  S_OK);
        source->SetSources(Bstr(u"").get(), Bstr(u"").get(), 1033);
        ComPtr<IQVXDiagnosticReader> reader;
        ASSERT_EQ(source.as(reader), S_OK);
        ComPtr<IEnumUnknown> items;
        ASSERT_EQ(reader.as(items), S_OK);
        // Both interfaces share one pointer because the reader interface extends IEnumUnknown,
        // which is why Next can be called on reader below.
        EXPECT_EQ(static_cast<IUnknown*>(items.get()), static_cast<IUnknown*>(reader.get()));
        std::string found;
        auto next = [&] {
            ComPtr<IUnknown> item;
            // Starts at a value Next would not give, so the check below proves that the count is
            // written at the end of the log too, where it must be 0.
            ULONG fetched = 9;
            const HRESULT hr = reader->Next(1, item.put(), &fetched);
            EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
            EXPECT_EQ(fetched, hr == S_OK ? 1u : 0u);
            if (hr == S_OK)
                found += digitOf(item.get());
            return hr == S_OK;
        };
        for (const char* step = row.steps; *step; ++step) {
            switch (*step) {
            case 'n': next(); break;
            case '*': while (next()) {} break;
            case 'F': EXPECT_EQ(reader->SetDirection(QVXDiagnosticDirection_Forward), S_OK); break;
            case 'R': EXPECT_EQ(reader->SetDirection(QVXDiagnosticDirection_Reverse), S_OK); break;
            default: {
                const auto position = *step == 's' ? QVXDiagnosticPosition_Start
                                      : *step == 'e' ? QVXDiagnosticPosition_End
                                                     : QVXDiagnosticPosition_Current;
                // A position step is three characters: letter, sign and a single digit. "c-3"
                // gives -1 * 3 = -3; the extra step += 2 skips the sign and digit, and the loop's
                // own increment skips the letter.
                const LONG offset = (step[1] == '-' ? -1 : 1) * (step[2] - '0');
                EXPECT_EQ(reader->SetPosition(position, offset), S_OK);
                step += 2;
            }
            }
        }
        EXPECT_EQ(found, row.items);
    }
}

// A clone goes on from the same place in the same direction, independently.
TEST_F(ReaderTest, CloneKeepsCursorAndDirection)
{
    ComPtr<IEventLogReader> source;
    ASSERT_EQ(CoCreateInstance(CLSID_EventLogReader, nullptr, CLSCTX_INPROC_SERVER, IEventLogReader::kIid,
                               source.putVoid()),
              S_OK);
    source->SetSources(Bstr(u"").get(), Bstr(u"").get(), 1033);
    ComPtr<IQVXDiagnosticReader> reader;
    ASSERT_EQ(source.as(reader), S_OK);
    reader->SetDirection(QVXDiagnosticDirection_Reverse);
    reader->SetPosition(QVXDiagnosticPosition_End, 0);
    // Skips items 5 and 4; record 6 is passed over without being counted, or the rest would be
    // 4321. The cursor now lies between items 3 and 4.
    ASSERT_EQ(reader->Skip(2), S_OK);
    ComPtr<IEnumUnknown> clone;
    ASSERT_EQ(reader->Clone(clone.put()), S_OK);
    auto drain = [](IEnumUnknown* items) {
        std::string found;
        // Clearing item after each pass releases it before the next one is put in its place.
        for (ComPtr<IUnknown> item; items->Next(1, item.put(), nullptr) == S_OK; item = nullptr)
            found += digitOf(item.get());
        return found;
    };
    // The clone is drained first, so the same result from the original afterwards shows that the
    // two cursors do not move each other.
    EXPECT_EQ(drain(clone.get()), "321");
    EXPECT_EQ(drain(reader.get()), "321");
}

}  // namespace
}  // namespace kv::eventlogreader
