/*
 * Checks how a diagnostic item turns into an event log record, first through the pure mapping and
 * text functions with tables of inputs, then through the adaptor itself. The fixture tests pass an
 * item to LogItem and read the log back with records(), so they see what was stored and not just
 * the return code. The remaining tests cover the registry entries, the interfaces and the
 * description that the adaptor offers.
 */
#include "Diagnostics/native/NativeRecord.h"
#include "Diagnostics/native/NativeStrings.h"
#include "Diagnostics/native/tests/NativeFixture.h"
#include "platform/com/Memory.h"
#include "platform/com/Persist.h"
#include "platform/com/Stream.h"
#include "platform/registry/Registry.h"

namespace kv::diagnostics::native::testing {
namespace {

// One mask and the number it must map to; an empty value stands for an item that gives no answer,
// which is not the same as a mask of 0.
struct FlagRow {
    std::optional<LONG> value;
    std::uint16_t expected;
};

TEST(RecordMapping, SeverityToEventType)
{
    // The lowest of the bits 1, 2, 4 and 8 decides, so 3 gives 1 and 6 gives 2. Higher bits are
    // ignored: 0x104 gives 4, while 0x100 has none of the four and gives 8, as 0 does. An absent
    // value gives 1 instead.
    const FlagRow rows[] = {
        {1, 1}, {2, 2}, {4, 4}, {8, 8}, {3, 1}, {6, 2}, {0, 8}, {0x100, 8}, {0x104, 4}, {std::nullopt, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(severityToEventType(row.value), row.expected) << (row.value ? *row.value : -1);
}

TEST(RecordMapping, AudienceToCategory)
{
    // Here the highest known bit decides, the reverse of severity: 12 is 8 + 4 and gives 4, and 6
    // is 4 + 2 and gives 3. Everything without bit 8 or 4 ends at 2, the absent value included.
    const FlagRow rows[] = {
        {8, 4}, {12, 4}, {4, 3}, {6, 3}, {2, 2}, {1, 2}, {0, 2}, {0x108, 4}, {std::nullopt, 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(audienceToCategory(row.value), row.expected) << (row.value ? *row.value : -1);
}

DATE dateOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s)
{
    // The third field is the day of the week, which the conversion ignores, so 0 will do for any
    // date.
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Passing VT_EMPTY gives a variant that is present but holds no date, unlike std::nullopt in
// ItemText, which leaves out the date line altogether.
VARIANT dateVariant(DATE date, VARTYPE vt = VT_DATE)
{
    VARIANT v{};
    v.vt = vt;
    v.date = date;
    return v;
}

TEST(RecordText, EachPartOnlyWhenTheItemAnswersIt)
{
    // The fixed current time is handed to formatEventText, so the rows that fall back to it have a
    // predictable text; a leap day also checks the calendar.
    const DATE now = dateOf(2024, 2, 29, 23, 59, 58);
    struct Row {
        const char* name;
        ItemText item;
        std::u16string expected;
    } rows[] = {
        {"full", {dateVariant(dateOf(2002, 12, 1, 6, 5, 4)), u"Line 4", u"Pump", u"anna", 3, u"50% done"},
         u"Logged Date: 06:05:04 Sunday, December 01, 2002\nLocation: Line 4   Provider: Pump\n"
         u"Username: anna   Verbosity: 3\n\n50%% done"},
        {"empty date is now", {dateVariant(0, VT_EMPTY), {}, {}, {}, {}, {}},
         u"Logged Date: 23:59:58 Thursday, February 29, 2024\n"},
        {"zero date is now", {dateVariant(0), {}, {}, {}, {}, {}}, u"Logged Date: 23:59:58 Thursday, February 29, 2024\n"},
        {"out of range", {dateVariant(3e6), {}, {}, {}, {}, {}}, u"Logged Date: Invalid DateTime\n"},
        {"no date", {std::nullopt, u"", u"", u"", 0, u"%%"},
         u"Location:    Provider: \nUsername:    Verbosity: 0\n\n%%%%"},
        {"message only", {std::nullopt, {}, {}, {}, {}, u"a"}, u"\na"},
    };
    // The rows separate absent from empty: empty strings still print their labels, absent ones
    // print nothing. 3e6 lies past 2958465, the DATE of 9999-12-31, and so reads as invalid. Each
    // percent sign in the message is doubled, and the message brings its own newline, which makes
    // the blank line after the other parts.
    for (const auto& row : rows)
        EXPECT_EQ(formatEventText(row.item, now), row.expected) << row.name;
}

using ItemRecordTest = NativeFixture;

TEST_F(ItemRecordTest, LogItemWritesOneRecordWithTextAndStream)
{
    // Severity 6 must come back as event type 2 and audience 12 as category 4, the same results as
    // in the mapping tables.
    auto item = makeItem({6, 12, u"pressure 5% high", u"Unknown Provider"});
    ASSERT_EQ(adaptor_->LogItem(item.get()), S_OK);

    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    const auto& record = all[0];
    EXPECT_EQ(record.sourceName, u"OrbisynDiagnostics");
    EXPECT_EQ(record.eventType, 2);
    EXPECT_EQ(record.eventCategory, 4);
    EXPECT_EQ(record.eventId, kItemEventId);
    EXPECT_TRUE(record.userSid.empty());
    ASSERT_EQ(record.strings.size(), 1u);
    EXPECT_EQ(record.strings[0],
              u"Logged Date: 06:05:04 Sunday, December 01, 2002\nLocation: Line 4   Provider: Unknown Provider\n"
              u"Username: anna   Verbosity: 3\n\npressure 5%% high");

    // The data is the item's stream, GetSizeMax bytes long.
    ComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(item.as(persist), S_OK);
    ULARGE_INTEGER size{};
    persist->GetSizeMax(&size);
    EXPECT_EQ(record.data.size(), size.QuadPart);
    ComPtr<IQVXDiagnosticLogItemEx> back;
    ComPtr<IPersistStreamInit> backPersist;
    ComPtr<IStream> stream;
    // A second, blank item loads the record's data, which shows that the bytes are a complete
    // stream and not merely of the right length.
    ASSERT_EQ(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                               IQVXDiagnosticLogItemEx::kIid, back.putVoid()),
              S_OK);
    ASSERT_EQ(back.as(backPersist), S_OK);
    ASSERT_EQ(kv::com::createMemoryStream(record.data, stream.put()), S_OK);
    ASSERT_EQ(backPersist->Load(stream.get()), S_OK);
    Variant message;
    back->GetParam(Bstr(u"msgtext").get(), &message);
    // The message returns with its single percent sign, since the doubling belongs to the record's
    // text and not to the saved item.
    EXPECT_EQ(std::u16string(message.bstrVal, SysStringLen(message.bstrVal)), u"pressure 5% high");
}

TEST_F(ItemRecordTest, ProviderWithItsOwnSourceIsTheRecordSource)
{
    // The subkey under ObDiag is what makes the provider an event source, so it must exist before
    // the item is logged.
    kv::registry::Key key;
    kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                              "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag\\Pump Control", key);
    ASSERT_EQ(adaptor_->LogItem(makeItem({1, 1, u"x", u"Pump Control"}).get()), S_OK);
    // The name with a path in it would lead to another place in the registry tree; it must not be
    // taken as a source, and the record goes under the default one.
    ASSERT_EQ(adaptor_->LogItem(makeItem({0, 0, u"y", u"..\\Pump Control"}).get()), S_OK);
    const auto all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].sourceName, u"Pump Control");
    EXPECT_EQ(all[0].eventType, 1);
    EXPECT_EQ(all[0].eventCategory, 2);
    EXPECT_EQ(all[1].sourceName, u"OrbisynDiagnostics");
    EXPECT_EQ(all[1].eventType, 8);
}

TEST_F(ItemRecordTest, RegistrationWritesAdaptorKeyAndEventSource)
{
    // The test registers nothing itself, so both keys must already be there once the fixture is
    // set up.
    kv::registry::Key adaptor, source;
    ASSERT_EQ(kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                      std::string(kDiagnosticsKey) + "\\Adaptors\\Orbisyn Native", adaptor),
              0);
    std::string clsid;
    adaptor.getString("CLSID", clsid);
    EXPECT_EQ(clsid, kv::com::toRegistryForm(CLSID_QvxNativeLog));
    ASSERT_EQ(kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                      "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\ObDiag\\OrbisynDiagnostics",
                                      source),
              0);
    std::uint32_t categories = 0, types = 0;
    std::string messageFile;
    source.getDword("CategoryCount", categories);
    source.getDword("TypesSupported", types);
    source.getString("EventMessageFile", messageFile);
    // Four categories cover the highest value audienceToCategory gives in its table, and 31 is 1 +
    // 2 + 4 + 8 + 16, which includes the four event types used for severities.
    EXPECT_EQ(categories, 4u);
    EXPECT_EQ(types, 31u);
    EXPECT_EQ(std::filesystem::path(messageFile).filename(), "QVXDiagnosticsNative.so");
}

TEST_F(ItemRecordTest, AnswersItsInterfacesAndMasks)
{
    LONG supported = 0, byDefault = 0;
    ASSERT_EQ(adaptor_->GetSupportedAudiences(&supported, &byDefault), S_OK);
    // The audience mask 14 is 2 + 4 + 8, of which 4 + 8 are on by default; all four severity bits,
    // 15, are both supported and on.
    EXPECT_EQ(supported, 14);
    EXPECT_EQ(byDefault, 12);
    ASSERT_EQ(adaptor_->GetSupportedSeverities(&supported, &byDefault), S_OK);
    EXPECT_EQ(supported, 15);
    EXPECT_EQ(byDefault, 15);
    EXPECT_EQ(adaptor_->GetAdaptorName(nullptr), E_INVALIDARG);
    EXPECT_EQ(as<IQVXDiagnosticAdaptorRead>()->CreateMessageSubscription(0, nullptr, nullptr, 0, 0, nullptr),
              E_NOTIMPL);
    CAUUID pages{};
    ASSERT_EQ(as<ISpecifyPropertyPages>()->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_QvxNativeLogPPG);
    // The callee allocates the page array and the caller owns it, so it is freed here.
    CoTaskMemFree(pages.pElems);
}

TEST_F(ItemRecordTest, DescribeAdaptorSpecificOneLinePerLog)
{
    struct Row {
        std::u16string settings;
        std::u16string expected;
    } rows[] = {
        {u"", u"Event log ObDiag on localhost\r\n"},
        {u"not xml", u"Event log ObDiag on localhost\r\n"},
        {u"<Logs>\r\n    <Log>\"alpha\\ObDiag\"</Log>\r\n    <Log>\"beta\\ObDiag\"</Log>\r\n</Logs>\r\n",
         u"Event log ObDiag on alpha\r\nEvent log ObDiag on beta\r\n"},
        {u"<Logs><Log>\"</Log></Logs>", u"Event log ObDiag on \r\n"},
    };
    auto config = as<IQVXDiagnosticsAdaptorReadConfig>();
    for (const auto& row : rows) {
        // Declared inside the loop so that each call writes into an empty string and no earlier
        // result is leaked or compared.
        Bstr description;
        ASSERT_EQ(config->DescribeAdaptorSpecific(Bstr(row.settings).get(), description.out()), S_OK);
        EXPECT_EQ(description.view(), row.expected);
    }
}

}  // namespace
}  // namespace kv::diagnostics::native::testing
