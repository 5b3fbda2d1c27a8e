// The reader of stored messages against both drivers: its cursor, the rows a filter
// selects, the snapshot, and the failures of the read entry.
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/odbc/ObODBCReader.h"
#include "Diagnostics/odbc/ReaderQuery.h"
#include "MessageTable.h"
#include "common/filter/FilterDate.h"
#include "common/filter/tests/FilterCorpus.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kv::odbc {
namespace {

using kv::com::ComPtr;
using testing::Driver;
using testing::TestSource;

// A DATE counts days from 1899-12-30 and holds the time of day as the fraction, so .5 is noon.
constexpr DATE kNoon = 46000.5;  // 2025-12-09 12:00:00

DATE dateOf(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    DATE out = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &out));
    return out;
}

// Asks the item for its log interface and reads one named field. When the interface is refused,
// the failure is recorded and the Variant goes back as it was constructed, so callers look at vt
// before they use a value.
kv::com::Variant param(IUnknown* item, const char16_t* name)
{
    ComPtr<IQVXDiagnosticLogItemEx> log;
    EXPECT_EQ(item->QueryInterface(IQVXDiagnosticLogItemEx::kIid, log.putVoid()), S_OK);
    kv::com::Variant value;
    if (log)
        log->GetParam(kv::com::Bstr(name).get(), &value);
    return value;
}

// A message text that is not a string shows as "?", which no expected list contains. The length
// comes from the BSTR itself, so the text is not cut at an embedded null.
std::string msgtext(IUnknown* item)
{
    const kv::com::Variant v = param(item, u"msgtext");
    return v.vt == VT_BSTR ? kv::text::utf16ToUtf8({v.bstrVal, SysStringLen(v.bstrVal)}) : "?";
}

std::string hresult(HRESULT hr)
{
    return hr == S_OK ? "S_OK" : hr == S_FALSE ? "S_FALSE" : "0x" + std::to_string(std::uint32_t(hr));
}

// Next for `count` items: their message texts joined by ",", then "|" and the result.
std::string next(IEnumUnknown* reader, ULONG count)
{
    std::vector<IUnknown*> items(count, nullptr);
    ULONG fetched = 99;
    const HRESULT hr = reader->Next(count, items.data(), &fetched);
    std::string out;
    for (ULONG i = 0; i < fetched; ++i) {
        out += (i ? "," : "") + msgtext(items[i]);
        // Next hands over one reference for each item, and a vector of raw pointers does not
        // release them.
        items[i]->Release();
    }
    return out + "|" + hresult(hr);
}

// Runs each test once per driver, with a source and table of its own. Tests write rows through
// table and read them through OpenReader, which gets only the settings and so reaches the source
// by name.
class OdbcReaderTest : public ::testing::TestWithParam<Driver> {
protected:
    OdbcReaderTest() : source(GetParam()) {}

    void SetUp() override
    {
        // registerBuiltLibraries returns an empty text on success. A fatal failure in SetUp keeps
        // the test body from running, so the tests may rely on the libraries and the table.
        ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "ObDiagnosticsODBC.so"}), "");
        ASSERT_TRUE(table.Ready());
    }

    AdaptorSettings settings() const
    {
        AdaptorSettings s;
        s.DSNType = u"DSN";
        s.DataSrcName = source.Name();
        s.TableName = u"MessageLog";
        s.UserId = u"kv";
        return s;
    }

    // The ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    void write(const ActivityRecord& r) { ASSERT_TRUE(table.Write(r)); }

    // Rows `first` to `last`, message text the number, RecordID in the same order, and
    // three rows to each second, so that equal times meet at page edges.
    void writeNumbered(int first, int last)
    {
        for (int n = first; n <= last; ++n) {
            ActivityRecord r;
            char id[32];
            // The zeros keep the text order of the ids equal to the number order: without them
            // "TEST-1-10" would sort before "TEST-1-9".
            std::snprintf(id, sizeof id, "TEST-1-%05d", n);
            r.SetRecordID(kv::text::utf8ToUtf16(id));
            r.SetParentID(u"00000000-0000-0000-0000-000000000000");
            // n / 3 is an integer division: rows 99, 100 and 101 all get second 33, and 150, 151
            // and 152 all get second 50. With pages of 100 rows, the edge after row 100 from the
            // start and the one between 151 and 150 from the end both fall between equal times,
            // where RecordID has to decide.
            r.SetTimeStmp(kNoon + (n / 3) / 86400.0);
            r.SetChainTime(kNoon);
            r.SetMessageText(kv::text::utf8ToUtf16(std::to_string(n)));
            r.SetLocation(u"SIM-1");
            write(r);
        }
    }

    ComPtr<IEnumUnknown> open(std::u16string_view filter = {})
    {
        ComPtr<IEnumUnknown> reader;
        // On failure the returned pointer is null; loops over many filters test it and go on with
        // the next filter.
        EXPECT_EQ(OpenReader(settings(), filter, reader.put()), S_OK) << kv::text::utf16ToUtf8(filter);
        return reader;
    }

    // Gives the interface that sets direction and position. It works on the same cursor as the
    // enumerator, so a test may steer through one and read through the other.
    static ComPtr<IQVXDiagnosticReader> reading(const ComPtr<IEnumUnknown>& reader)
    {
        ComPtr<IQVXDiagnosticReader> r;
        EXPECT_EQ(reader.as(r), S_OK);
        return r;
    }

    // Declared before table, whose initializer uses it; members are built in this order.
    TestSource source;
    testing::MessageTable table{source};
};

// One step on a reader and what it gives.
struct Step {
    enum Op { Next, Skip, Direction, Position, Reset } op;
    // The count for Next and Skip, the direction or the position for those steps, and unused for
    // Reset.
    long a;
    long b;
    std::string expect;  // Next: texts|result; Skip: result
};

// Next for `count` items, expecting "texts|result".
Step Take(long count, std::string expect)
{
    return {Step::Next, count, 0, std::move(expect)};
}
Step Skip(long count, std::string result)
{
    return {Step::Skip, count, 0, std::move(result)};
}
Step Direction(QVXDiagnosticDirection direction)
{
    return {Step::Direction, direction, 0, {}};
}
Step Position(QVXDiagnosticPosition position, long offset)
{
    return {Step::Position, position, offset, {}};
}
Step ResetStep()
{
    return {Step::Reset, 0, 0, {}};
}

constexpr auto kReverse = QVXDiagnosticDirection_Reverse, kForward = QVXDiagnosticDirection_Forward;
constexpr auto kStart = QVXDiagnosticPosition_Start, kCurrent = QVXDiagnosticPosition_Current,
               kEnd = QVXDiagnosticPosition_End;

// Plays the steps on one reader, so each starts where the last one left the cursor. A failed step
// does not stop the run and can make later ones fail too, so the lowest step number reported
// matters most.
void run(IQVXDiagnosticReader* reader, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.op) {
        case Step::Next:
            EXPECT_EQ(next(reader, ULONG(s.a)), s.expect);
            break;
        case Step::Skip:
            EXPECT_EQ(hresult(reader->Skip(ULONG(s.a))), s.expect);
            break;
        case Step::Direction:
            EXPECT_EQ(reader->SetDirection(QVXDiagnosticDirection(s.a)), S_OK);
            break;
        case Step::Position:
            EXPECT_EQ(reader->SetPosition(QVXDiagnosticPosition(s.a), LONG(s.b)), S_OK);
            break;
        case Step::Reset:
            EXPECT_EQ(reader->Reset(), S_OK);
            break;
        }
    }
}

// The cursor stands between rows, not on one. After rows 1 to 5 it is between 5 and 6, so reverse
// gives 5 again; moving it by -3 puts it between 2 and 3, so forward gives 3. S_FALSE means fewer
// rows than asked for, also when some were delivered.
TEST_P(OdbcReaderTest, CursorTable)
{
    writeNumbered(1, 250);  // two and a half pages
    // In the first case 250 rows less 3 read and 244 skipped leave 3, so a request for 5 gives
    // 3,2,1 and S_FALSE. In the page edge case from the end, skipping 99 and reading 151 uses up
    // the first page of 100, and 150 needs the second; turning round there must give 150, 151 and
    // 152 with none lost.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"end and reverse read newest first, across pages, to the start",
         {Direction(kReverse),
          Position(kEnd, 0),
          Take(3, "250,249,248|S_OK"),
          Skip(244, "S_OK"),
          Take(5, "3,2,1|S_FALSE"),
          Take(1, "|S_FALSE")}},
        {"forward to row 5, then reverse repeats it",
         {Take(5, "1,2,3,4,5|S_OK"), Direction(kReverse), Take(2, "5,4|S_OK")}},
        {"current -3 moves back and keeps forward",
         {Take(5, "1,2,3,4,5|S_OK"), Position(kCurrent, -3), Take(2, "3,4|S_OK")}},
        {"a direction change on a page edge from the end",
         {Position(kEnd, 0),
          Direction(kReverse),
          Skip(99, "S_OK"),
          Take(2, "151,150|S_OK"),
          Direction(kForward),
          Take(3, "150,151,152|S_OK")}},
        {"a direction change on a page edge from the start",
         {Skip(101, "S_OK"),
          Direction(kReverse),
          Take(3, "101,100,99|S_OK"),
          Direction(kForward),
          Take(2, "99,100|S_OK")}},
        {"offsets from either end",
         {Position(kStart, 200),
          Take(2, "201,202|S_OK"),
          Position(kEnd, -1),
          Take(2, "250|S_FALSE"),
          Position(kStart, 0),
          Take(1, "1|S_OK")}},
        {"forward past the end, then back",
         {Position(kStart, 248),
          Take(5, "249,250|S_FALSE"),
          Direction(kReverse),
          Take(1, "250|S_OK")}},
        {"backwards at the start, then forward",
         {Direction(kReverse),
          Take(1, "|S_FALSE"),
          Skip(1, "S_FALSE"),
          Direction(kForward),
          Take(1, "1|S_OK")}},
        {"reset goes to the end of the direction",
         {Take(10, "1,2,3,4,5,6,7,8,9,10|S_OK"),
          Direction(kReverse),
          ResetStep(),
          Take(1, "250|S_OK"),
          Skip(1000, "S_FALSE"),
          Direction(kForward),
          ResetStep(),
          Take(1, "1|S_OK")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new reader, which starts before row 1 and reads forward; some cases
        // rely on that and begin with a plain Take.
        const auto reader = open();
        run(reading(reader).get(), c.steps);
    }
}

// Both ends are the same place here, so moving and turning succeed while each read or skip gives
// S_FALSE.
TEST_P(OdbcReaderTest, AnEmptyTableHasNoRows)
{
    const auto reader = reading(open());
    run(reader.get(), {Take(1, "|S_FALSE"),
                       Skip(1, "S_FALSE"),
                       Position(kEnd, 0),
                       Direction(kReverse),
                       Take(3, "|S_FALSE")});
}

TEST_P(OdbcReaderTest, AClonedReaderMovesOnItsOwn)
{
    writeNumbered(1, 120);
    auto reader = open();
    EXPECT_EQ(next(reader.get(), 5), "1,2,3,4,5|S_OK");
    ComPtr<IEnumUnknown> clone;
    // The clone starts at the reader's present place, after row 5, and from here on each has its
    // own position and direction.
    ASSERT_EQ(reader->Clone(clone.put()), S_OK);
    EXPECT_EQ(next(reader.get(), 2), "6,7|S_OK");
    EXPECT_EQ(next(clone.get(), 1), "6|S_OK");
    ASSERT_EQ(reading(clone)->SetDirection(QVXDiagnosticDirection_Reverse), S_OK);
    EXPECT_EQ(next(reader.get(), 1), "8|S_OK");
    reader.reset();  // the clone keeps the query
    // The clone has read up to 6, so in reverse it gives 6 again and then 5, whatever the other
    // reader did.
    EXPECT_EQ(next(clone.get(), 2), "6,5|S_OK");
    ASSERT_EQ(reading(clone)->SetPosition(QVXDiagnosticPosition_End, 0), S_OK);
    EXPECT_EQ(next(clone.get(), 1), "120|S_OK");
}

TEST_P(OdbcReaderTest, RowsWrittenLaterAreNotSeen)
{
    writeNumbered(10, 12);
    // Nothing is read before the later writes, so the set of rows has to be fixed by the opening
    // itself and not by the first page.
    const auto reader = open();
    writeNumbered(13, 14);  // newer
    writeNumbered(1, 1);    // older
    run(reading(reader).get(), {Position(kEnd, 0),
                                Direction(kReverse),
                                Take(5, "12,11,10|S_FALSE"),
                                Position(kStart, 0),
                                Direction(kForward),
                                Take(5, "10,11,12|S_FALSE")});
    EXPECT_EQ(next(open().get(), 7), "1,10,11,12,13,14|S_FALSE");
}

TEST_P(OdbcReaderTest, AnItemCarriesTheFieldsOfItsRow)
{
    ActivityRecord r;
    r.SetRecordID(u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
    r.SetParentID(u"00000000-0000-0000-0000-000000000000");
    r.SetTimeStmp(dateOf(2002, 12, 1, 6, 0, 7) + 0.4 / 86400);  // the fraction is dropped
    r.SetChainTime(kNoon);
    r.SetMessageText(u"Valve it's open on ZMT-1");
    r.SetAudience(9);
    r.SetSeverity(2);
    r.SetVerbosity(5);
    r.SetLocation(u"Line 4");
    r.SetProvider(u"SIM-1 Provider");
    r.SetUserID(u"op1");
    r.SetUserFullName(u"Operator Öne");
    write(r);
    const auto reader = open();
    ComPtr<IUnknown> item;
    // The COM rules let the count pointer be null only when one item is asked for.
    ASSERT_EQ(reader->Next(1, item.put(), nullptr), S_OK);
    const kv::com::Variant when = param(item.get(), u"datetime");
    EXPECT_EQ(when.vt, VT_DATE);
    // The tolerance of 1e-9 days is about 0.09 ms, far below the 0.4 s added above, so a fraction
    // that was kept would fail here.
    EXPECT_NEAR(when.date, dateOf(2002, 12, 1, 6, 0, 7), 1e-9);
    // The item's field names differ from the record's: "username" is the UserID and
    // "userdescription" the UserFullName.
    const struct {
        const char16_t* name;
        VARTYPE vt;
        std::string value;
    } fields[] = {
        {u"msgtext", VT_BSTR, "Valve it's open on ZMT-1"},
        {u"audience", VT_I4, "9"},
        {u"severity", VT_I4, "2"},
        {u"verbosity", VT_I4, "5"},
        {u"location", VT_BSTR, "Line 4"},
        {u"provider", VT_BSTR, "SIM-1 Provider"},
        {u"username", VT_BSTR, "op1"},
        {u"userdescription", VT_BSTR, "Operator Öne"},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(f.name));
        const kv::com::Variant v = param(item.get(), f.name);
        // Fatal, because the next check picks the member of the Variant's union by this type.
        ASSERT_EQ(v.vt, f.vt);
        EXPECT_EQ(v.vt == VT_I4 ? std::to_string(v.lVal) : kv::text::utf16ToUtf8({v.bstrVal, SysStringLen(v.bstrVal)}),
                  f.value);
    }
}

// The same filters select the same rows on both databases, newest first.
TEST_P(OdbcReaderTest, FilterRowSets)
{
    // Row 6 is written last but has the oldest time, so the expected order 5,4,3,2,1,6 shows that
    // time decides and not the order of writing.
    const struct {
        int severity, audience, verbosity;
        const char16_t* location;
        const char16_t* text;
        DATE when;
    } stored[] = {
        {1, 8, 0, u"Line 4", u"1 pump stopped", dateOf(2002, 12, 1, 5, 0, 0)},
        {2, 4, 2, u"Line 4", u"2 Valve it's open", dateOf(2002, 12, 1, 6, 0, 0)},
        {4, 2, 5, u"Press", u"3 PUMP restarted", dateOf(2002, 12, 1, 7, 0, 0)},
        {1, 9, 0, u"Press", u"4 Pümp ÄRGER 100%", dateOf(2002, 12, 2, 6, 0, 0)},
        {6, 1, 9, u"a And b", u"5 pump_a\\b", dateOf(2003, 1, 1, 0, 0, 0)},
        {1, 8, 0, u"Line 4", u"6 ärger", dateOf(1999, 6, 30, 23, 59, 59)},
    };
    int id = 0;
    for (const auto& s : stored) {
        ActivityRecord r;
        r.SetRecordID(kv::text::utf8ToUtf16("TEST-1-" + std::to_string(++id)));
        r.SetTimeStmp(s.when);
        r.SetChainTime(s.when);
        r.SetSeverity(std::uint16_t(s.severity));
        r.SetAudience(std::uint16_t(s.audience));
        r.SetVerbosity(std::uint16_t(s.verbosity));
        r.SetLocation(s.location);
        r.SetMessageText(s.text);
        r.SetUserID(u"op1");
        r.SetUserFullName(u"Operator One");
        write(r);
    }
    // A backslash in a pattern is an ordinary character: '%100\%' asks for a backslash after 100
    // and so misses row 4, which ends in "100%". The year "00" is 2000, so only row 6 from 1999 is
    // earlier. The upper bound 01/01/03 is exclusive and leaves out row 5, stored at exactly that
    // midnight.
    const struct {
        std::u16string filter;
        std::string rows;  // the leading numbers of the message texts, newest first
    } rows[] = {
        {u"", "5,4,3,2,1,6"},
        {u"severity =1 ", "4,1,6"},
        {u"severity =1 And msgtext LIKE '*pump*' ", "1"},
        {u"msgtext LIKE '%PUMP%' ", "3"},
        {u"msgtext LIKE '%pump%' ", "5,1"},
        {u"msgtext LIKE '4 P*' ", "4"},
        {u"msgtext LIKE '4 p*' ", ""},
        {u"msgtext LIKE '%ärger%' ", "6"},
        {u"msgtext LIKE '%ÄRGER%' ", "4"},
        {u"msgtext LIKE '*_a\\b' ", "5"},
        {u"msgtext LIKE '%100\\%' ", ""},
        {u"msgtext = '1 pump stopped' ", "1"},
        {u"msgtext = '1 PUMP STOPPED' ", ""},
        {u"msgtext = '2 Valve it''s open' ", "2"},
        {u"location = 'a And b' Or location = 'Line 4' ", "5,2,1,6"},
        {u"datetime >='12/01/02 06:00:00' And datetime <'01/01/03 00:00:00' ", "4,3,2"},
        {u"datetime <='12/01/02 06:00:00' ", "2,1,6"},
        {u"datetime >#12/01/02 06:00:00# ", "5,4,3"},
        {u"datetime <#01/01/00 00:00:00# ", "6"},
        {u"Not (severity =1) And audience <>1 ", "3,2"},
        {u"(severity =1 Or severity =2) And Not (location = 'Press') ", "2,1,6"},
        {u"verbosity >=5 ", "5,3"},
        {u"[userdescription] = 'Operator One' And username <> 'op1' ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.filter));
        const auto reader = open(row.filter);
        if (!reader)
            continue;
        const auto r = reading(reader);
        r->SetPosition(QVXDiagnosticPosition_End, 0);
        r->SetDirection(QVXDiagnosticDirection_Reverse);
        std::string got;
        // One item at a time, so the loop ends at the first result other than S_OK, be it the end
        // of the rows or an error.
        for (;;) {
            ComPtr<IUnknown> item;
            if (reader->Next(1, item.put(), nullptr) != S_OK)
                break;
            const std::string text = msgtext(item.get());
            got += (got.empty() ? "" : ",") + text.substr(0, text.find(' '));
        }
        EXPECT_EQ(got, row.rows);
    }
}

// Every filter the viewer's Filter page writes is accepted and selects what its lines
// mean, as the event-log reader selects them, except that a pattern matches with case.
TEST_P(OdbcReaderTest, FiltersOfTheFilterPage)
{
    namespace corpus = kv::filter::corpus;
    int id = 0;
    for (const auto& m : corpus::kMessages) {
        kv::filter::FilterDate d;
        ASSERT_TRUE(kv::filter::parseFilterDate(m.when, d));
        const DATE when = dateOf(d.year, d.month, d.day, d.hour, d.minute, d.second);
        ActivityRecord r;
        r.SetRecordID(kv::text::utf8ToUtf16("TEST-1-" + std::to_string(++id)));
        r.SetTimeStmp(when);
        r.SetChainTime(when);
        r.SetSeverity(std::uint16_t(m.severity));
        r.SetAudience(std::uint16_t(m.audience));
        r.SetVerbosity(std::uint16_t(m.verbosity));
        r.SetLocation(m.location);
        r.SetMessageText(m.msgtext);
        write(r);
    }
    for (const auto& row : corpus::cases()) {
        SCOPED_TRACE(row.name);
        // A case may have a second spelling of its filter, and both have to select the same
        // messages.
        for (const std::u16string& text : {row.text, row.spelled}) {
            // An empty spelling beside a non-empty text means there is no second one; opened as a
            // filter it would select all rows.
            if (text.empty() && !row.text.empty())
                continue;
            SCOPED_TRACE(kv::text::utf16ToUtf8(text));
            const auto reader = open(text);
            if (!reader)
                continue;
            std::string got;
            for (;;) {
                ComPtr<IUnknown> item;
                if (reader->Next(1, item.put(), nullptr) != S_OK)
                    break;
                const std::string message = msgtext(item.get());
                // Turns the message back into its place in the corpus, as a digit: the first
                // message gives "1". One digit for each holds for at most nine messages.
                for (std::size_t i = 0; i < std::size(corpus::kMessages); ++i)
                    if (message == kv::text::utf16ToUtf8(corpus::kMessages[i].msgtext))
                        got += char('1' + i);
            }
            // Reading gives the order of time, but only the set of messages matters here.
            std::sort(got.begin(), got.end());
            // "%pump%" leaves out "PUMP restarted" here.
            EXPECT_EQ(got, std::string_view(row.name) == "text contains" ? "1" : row.selects);
        }
    }
}

TEST_P(OdbcReaderTest, TheReadEntryFailsCleanly)
{
    writeNumbered(1, 3);
    // An empty source keeps the one from settings(). The table name is taken in any case but must
    // be a plain identifier, so a name with SQL after a semicolon gives E_FAIL.
    const struct {
        const char* name;
        std::u16string table;
        std::u16string source;
        std::u16string filter;
        HRESULT result;
    } rows[] = {
        {"the table in another case", u"MESSAGELOG", {}, u"", S_OK},
        {"a refused filter", u"MessageLog", {}, u"computer = 'x' ", E_FAIL},
        {"unbalanced parentheses", u"MessageLog", {}, u"(severity =1 ", E_FAIL},
        {"no such table", u"Missing", {}, u"", E_FAIL},
        {"a table name that is no identifier", u"MessageLog; DROP TABLE MessageLog", {}, u"", E_FAIL},
        {"no such data source", u"MessageLog", u"NoSuchSource", u"", E_FAIL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AdaptorSettings s = settings();
        s.TableName = row.table;
        if (!row.source.empty())
            s.DataSrcName = row.source;
        ComPtr<IEnumUnknown> reader;
        EXPECT_EQ(OpenReader(s, row.filter, reader.put()), row.result);
        EXPECT_EQ(reader == nullptr, row.result != S_OK);
    }
    EXPECT_EQ(OpenReader(settings(), u"", nullptr), E_INVALIDARG);
    EXPECT_EQ(next(open().get(), 4), "1,2,3|S_FALSE");  // the table is untouched
}

// A time that the file holds but that names no day of the calendar gives the DATE 0; the
// rows around it are read as usual.
TEST_P(OdbcReaderTest, ATimeThatIsNoDateGivesTheDateZero)
{
    if (GetParam() != Driver::Sqlite)
        GTEST_SKIP() << "a server's timestamp column holds calendar dates only";
    writeNumbered(1, 2);
    // Written by SQL, as a record takes its time as a DATE, which cannot express month 0. The time
    // "2002-00-10" orders before those of 2025, so this row comes first.
    ASSERT_TRUE(table.Execute(u"INSERT INTO MessageLog (RecordID, TimeStmp, MessageText) "
                              u"VALUES ('TEST-1-00000', '2002-00-10 10:00:00', 'month 0')"));
    const auto reader = open();
    EXPECT_EQ(next(reader.get(), 4), "month 0,1,2|S_FALSE");
    reading(reader)->SetDirection(QVXDiagnosticDirection_Reverse);
    reading(reader)->SetPosition(QVXDiagnosticPosition_End, 0);
    ComPtr<IUnknown> item;
    ASSERT_EQ(reader->Skip(2), S_OK);
    ASSERT_EQ(reader->Next(1, item.put(), nullptr), S_OK);
    EXPECT_EQ(msgtext(item.get()), "month 0");
    const kv::com::Variant when = param(item.get(), u"datetime");
    // The field stays a date with the value 0 and does not turn into an empty Variant.
    EXPECT_EQ(when.vt, VT_DATE);
    EXPECT_EQ(when.date, 0.0);
}

// The table writer stores no time for a DATE that it cannot convert. Such rows are read
// too, each with the DATE 0, before the oldest row with a time, in the order of RecordID.
TEST_P(OdbcReaderTest, RowsWithoutATimeAreReadFirstWithTheDateZero)
{
    // With the 3 rows below this makes 123, more than one page, so the rows without a time lie on
    // the first page from the start and on the second from the end.
    writeNumbered(1, 120);
    for (int n = 1; n <= 3; ++n) {
        ActivityRecord r;
        r.SetRecordID(kv::text::utf8ToUtf16("TEST-0-" + std::to_string(n)));
        // Set on the field itself and not through SetTimeStmp. The last day a DATE can name is
        // 2958465, in the year 9999.
        r.TimeStmp = 1e9;  // far past the calendar's end
        r.ChainTime = kNoon;
        r.SetMessageText(kv::text::utf8ToUtf16("untimed " + std::to_string(n)));
        write(r);
    }
    const auto reader = open();
    EXPECT_EQ(next(reader.get(), 4), "untimed 1,untimed 2,untimed 3,1|S_OK");
    const auto r = reading(reader);
    r->SetPosition(kEnd, 0);
    r->SetDirection(kReverse);
    // Passes 120 down to 2, so the next read crosses from the rows with a time to those without.
    ASSERT_EQ(reader->Skip(119), S_OK);
    EXPECT_EQ(next(reader.get(), 5), "1,untimed 3,untimed 2,untimed 1|S_FALSE");
    ComPtr<IUnknown> item;
    r->SetPosition(kStart, 0);
    r->SetDirection(kForward);
    ASSERT_EQ(reader->Next(1, item.put(), nullptr), S_OK);
    const kv::com::Variant when = param(item.get(), u"datetime");
    EXPECT_EQ(when.vt, VT_DATE);
    EXPECT_EQ(when.date, 0.0);
    EXPECT_EQ(next(open(u"msgtext LIKE 'untimed*' ").get(), 4), "untimed 1,untimed 2,untimed 3|S_FALSE");

    // Rows by number from either end, each read without the pages before it.
    const struct {
        RowRef row;
        const char* text;  // null: no such row
    } rows[] = {
        {{true, 121}, "untimed 3"}, {{true, 123}, "untimed 1"}, {{true, 124}, nullptr},  {{false, 2}, "untimed 2"},
        {{false, 4}, "1"},          {{false, 123}, "120"},      {{false, 124}, nullptr}, {{true, 1}, "120"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.row.index) + (row.row.fromEnd ? " from the end" : " from the start"));
        // A new query for each row, so no page from an earlier lookup can answer it.
        ReaderQuery query;
        ASSERT_TRUE(query.Open(settings(), ReaderFilter{}));
        const StoredRow* got = query.Row(row.row);
        EXPECT_EQ(got ? kv::text::utf16ToUtf8(got->messageText) : "none", row.text ? row.text : "none");
    }
}

// Rows written by another program may carry fractions of a second: the pages go on from
// the exact time of the row next to them, so rows within one second are each read once.
TEST_P(OdbcReaderTest, RowsWithinOneSecondAreEachReadOnce)
{
    if (GetParam() != Driver::Postgres)
        GTEST_SKIP() << "the table writer stores whole seconds; only the server is filled by SQL here";
    // Row n at n milliseconds, RecordIDs in the opposite order.
    ASSERT_EQ(testing::PgServer::Instance().Psql(
                  {"-c", "INSERT INTO messagelog (RecordID, TimeStmp, MessageText) SELECT 'F-' || lpad((1000 - i)::text, "
                         "4, '0'), timestamp '2025-01-01 00:00:00' + i * interval '1 millisecond', i::text FROM "
                         "generate_series(1, 150) AS i"}),
              0);
    const auto reader = open();
    std::string expected, got;
    for (int n = 150; n >= 1; --n)
        expected += (n < 150 ? "," : "") + std::to_string(n);
    const auto r = reading(reader);
    r->SetDirection(QVXDiagnosticDirection_Reverse);
    r->SetPosition(QVXDiagnosticPosition_End, 0);
    // The bound of 200 is above the 150 rows, so repeated rows show up in got, and a reader that
    // never ends cannot hang the test.
    for (int i = 0; i < 200; ++i) {
        ComPtr<IUnknown> item;
        if (reader->Next(1, item.put(), nullptr) != S_OK)
            break;
        got += (got.empty() ? "" : ",") + msgtext(item.get());
    }
    EXPECT_EQ(got, expected);
}

// The lambda puts the driver's name into the test name; each name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothDrivers, OdbcReaderTest, ::testing::Values(Driver::Sqlite, Driver::Postgres),
                         [](const auto& info) { return testing::DriverName(info.param); });

// A reader made by its ProgID has no database and so no rows.
TEST(OdbcReaderObjectTest, MadeByItsProgIdItHasNoRows)
{
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"ObDiagnosticsODBC.so"}), "");
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ObDiagnosticsODBC.ObODBCReader.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ObODBCReader);
    ASSERT_EQ(CLSIDFromProgID(u"ObDiagnosticsODBC.ObODBCReader", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ObODBCReader);
    ComPtr<IQVXDiagnosticReader> reader;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticReader::kIid, reader.putVoid()),
              S_OK);
    ComPtr<IEnumUnknown> enumerator;
    ASSERT_EQ(reader.as(enumerator), S_OK);
    // One object with one pointer for both interfaces, as the reader interface extends
    // IEnumUnknown.
    EXPECT_EQ(static_cast<void*>(enumerator.get()), static_cast<void*>(reader.get()));
    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(reader.as(errors), S_OK);
    // Rich error information is promised for the reader's own interface, not for the inherited
    // one.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IQVXDiagnosticReader::kIid), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IEnumUnknown::kIid), S_FALSE);
    // Without a database the reader acts like one on an empty table: reads and skips give S_FALSE,
    // Reset succeeds, and a clone can be made and has no rows either.
    EXPECT_EQ(next(reader.get(), 1), "|S_FALSE");
    EXPECT_EQ(reader->Reset(), S_OK);
    EXPECT_EQ(reader->Skip(1), S_FALSE);
    ComPtr<IEnumUnknown> clone;
    ASSERT_EQ(reader->Clone(clone.put()), S_OK);
    EXPECT_EQ(next(clone.get(), 1), "|S_FALSE");
}

}  // namespace
}  // namespace kv::odbc
