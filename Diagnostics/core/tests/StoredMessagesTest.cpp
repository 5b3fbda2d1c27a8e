// Stored messages read and exported through the log manager: the multiplexor runs in
// this process, the event-log adaptor holds the export sample items in ObDiag.
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/core/tests/ExportSample.h"
#include "Diagnostics/native/tests/EventLogStack.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/eventlog/EventLog.h"

namespace kv::diagnostics::testing {
namespace {

// The exact spelling that counts as the local log. Tests pass its lower-case form to reach the
// same adaptor by way of the reader instead.
const std::u16string kNativeText = kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog));

std::u16string lowerCase(std::u16string text)
{
    for (auto& c : text)
        c = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return text;
}

// Both arguments are pasted in unescaped, so they must already be valid inside XML.
std::u16string sourceControl(const std::u16string& clsid, const std::u16string& logs)
{
    return u"<SourceControl AdaptorCLSID=\"" + clsid + u"\"><AdaptorSpecific><Logs>" + logs
        + u"</Logs></AdaptorSpecific></SourceControl>";
}

class StoredMessages : public EventLogStack {
protected:
    void SetUp() override
    {
        // The base class comes first because adaptor_ and the log it writes to belong to it.
        EventLogStack::SetUp();
        for (const auto& item : exportSampleItems())
            ASSERT_EQ(adaptor_->LogItem(static_cast<IQVXDiagnosticLogItemEx*>(item.get())), S_OK);
        // A fatal assertion inside a called function only leaves that function; the wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(startMultiplexor());
        manager_ = kv::com::make<CQVXDiagnosticLogMgr>();
    }

    void TearDown() override
    {
        // The manager is released while the multiplexor and the log are still up.
        manager_ = nullptr;
        EventLogStack::TearDown();
    }

    // The messages of the items an enumerator gives in the reader's direction, each as the
    // first letter of its message; with `fault` the result of the first Next that fails.
    static std::string drain(IEnumUnknown* items, HRESULT* fault = nullptr)
    {
        std::string found;
        for (;;) {
            ComPtr<IUnknown> unknown;
            const HRESULT hr = items->Next(1, unknown.put(), nullptr);
            // At an ordinary end this is the S_FALSE of the last Next, so a caller can tell the
            // end of the items from a failure.
            if (fault)
                *fault = hr;
            if (hr != S_OK)
                return found;
            ComPtr<IErrorInfo> info;
            Bstr message;
            EXPECT_EQ(unknown.as(info), S_OK);
            info->GetDescription(message.out());
            // An item without a message still adds a character, so the length of the result stays
            // the number of items.
            found += message.empty() ? '?' : char(message.view()[0]);
        }
    }

    static std::string utf16Bytes(std::u16string_view text)
    {
        std::string bytes;
        for (char16_t c : text) {
            // Low byte first, as in the export file: '<' becomes the bytes 3C 00.
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        return bytes;
    }

    static std::string errorText()
    {
        ComPtr<IErrorInfo> info;
        Bstr description;
        // GetErrorInfo hands over the thread's error object and clears it, so a second call in a
        // row gives an empty text.
        if (GetErrorInfo(0, info.put()) == S_OK)
            info->GetDescription(description.out());
        return description.utf8();
    }

    static void appendRecord(std::vector<std::uint8_t> data)
    {
        std::unique_ptr<kv::eventlog::EventSource> source;
        // Writes straight to the event source, past the adaptor, so that a record can carry data
        // that is not an item.
        ASSERT_EQ(kv::eventlog::EventSource::open(kNativeEventSource, source), 0);
        ASSERT_EQ(source->report(1, 2, 0x01FF03E9, {u"no item"}, data), 0);
    }

    ComPtr<CQVXDiagnosticLogMgr> manager_;
};

// The sample items are "<\"&>" (Error, older) and "it's plain" (Info, newer).
TEST_F(StoredMessages, ReadMessagesInEitherDirectionThroughTheFilter)
{
    // Severity is tested as flags, so "=4" finds only the Info item. A filter that nothing matches
    // is still a successful read, with no items.
    const struct {
        std::u16string source;
        const char16_t* filter;
        QVXDiagnosticDirection direction;
        const char* items;
    } rows[] = {
        {u"", u"", QVXDiagnosticDirection_Forward, "<i"},
        {u"", u"", QVXDiagnosticDirection_Reverse, "i<"},
        {u"", u"severity =4 ", QVXDiagnosticDirection_Forward, "i"},
        {u"", u"severity =4 ", QVXDiagnosticDirection_Reverse, "i"},
        {u"", u"location  = 'Line \"4\"' ", QVXDiagnosticDirection_Reverse, "<"},
        {u"", u"location  = 'Nowhere' ", QVXDiagnosticDirection_Reverse, ""},
        {sourceControl(kNativeText, u"<Log>\"localhost\\ObDiag\"</Log>"), u"", QVXDiagnosticDirection_Reverse, "i<"},
        {sourceControl(lowerCase(kNativeText), u""), u"", QVXDiagnosticDirection_Forward, "<i"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.source + u" | " + row.filter));
        ComPtr<IEnumUnknown> items;
        ASSERT_EQ(manager_->ReadMessages(1024, Bstr(row.source).get(), Bstr(row.filter).get(), items.put()), S_OK);
        ComPtr<IQVXDiagnosticReader> reader;
        ASSERT_EQ(items.as(reader), S_OK);
        // Turning round is not enough by itself: the reader's cursor would stay before the oldest
        // record, where a backward read ends at once.
        if (row.direction == QVXDiagnosticDirection_Reverse) {
            // As the viewer starts a reverse read: from the newest end.
            EXPECT_EQ(reader->SetDirection(QVXDiagnosticDirection_Reverse), S_OK);
            EXPECT_EQ(reader->SetPosition(QVXDiagnosticPosition_End, 0), S_OK);
        }
        EXPECT_EQ(drain(items.get()), row.items);
    }
}

TEST_F(StoredMessages, ReadLocalMessagesLeavesTheLocalLogToTheCaller)
{
    ComPtr<IEnumUnknown> items;
    // With neither source nor filter the manager gives S_FALSE and no enumerator, which tells the
    // caller to read the local log itself.
    EXPECT_EQ(manager_->ReadLocalMessages(1024, nullptr, nullptr, items.put()), S_FALSE);
    EXPECT_FALSE(items);
    // A filter alone is enough for the manager to do the reading, although the source is still the
    // local log.
    EXPECT_EQ(manager_->ReadLocalMessages(1024, nullptr, Bstr(u"severity =1 ").get(), items.put()), S_OK);
    ASSERT_TRUE(items);
    EXPECT_EQ(drain(items.get()), "<");
    // Exactly the adaptor's class id, in lower case: not local, read by the adaptor.
    items = nullptr;
    EXPECT_EQ(manager_->ReadLocalMessages(1024, Bstr(sourceControl(lowerCase(kNativeText), u"")).get(), nullptr,
                                          items.put()),
              S_OK);
    ASSERT_TRUE(items);
    EXPECT_EQ(drain(items.get()), "<i");
}

// Each of the four operations gives the error of opening the adaptor; the event-log
// adaptor takes no subscriptions.
TEST_F(StoredMessages, SourcesThatCannotBeRead)
{
    // A well-formed class id for which no adaptor can be opened, in contrast to the malformed one
    // in the second row.
    const std::u16string unknownAdaptor = u"{1A5F3E20-7B4C-4D89-A6E1-0C2B9D8F4A71}";
    // The first three sources fail when opened, with the same code from each operation. The last
    // one opens, and its failure shows only at the first Next, because the reader keeps the names
    // of computers it cannot read until then.
    const struct {
        std::u16string source;
        HRESULT opened;
        HRESULT next;         // of the first Next, when opened
        const char* computers;  // the error text after its ':'
    } rows[] = {
        {sourceControl(unknownAdaptor, u""), E_FAIL, S_OK, ""},
        {u"<SourceControl AdaptorCLSID=\"{not a class id}\"/>", CO_E_CLASSSTRING, S_OK, ""},
        {u"not xml", E_FAIL, S_OK, ""},
        {sourceControl(kNativeText, u"<Log>\"localhost\\ObDiag\"</Log><Log>\"plant7\\ObDiag\"</Log>"), S_OK, E_FAIL,
         " plant7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.source));
        ComPtr<IEnumUnknown> items, local;
        ComPtr<IConnectionPointContainer> subscription;
        // Opening comes first: a source that cannot be opened gives its own error, and only one
        // that opens gets as far as E_NOTIMPL.
        EXPECT_EQ(manager_->CreateMessageSubscription(1024, Bstr(row.source).get(), nullptr, 1000, 100,
                                                      subscription.put()),
                  FAILED(row.opened) ? row.opened : E_NOTIMPL);
        EXPECT_EQ(manager_->ReadLocalMessages(1024, Bstr(row.source).get(), nullptr, local.put()), row.opened);
        ASSERT_EQ(manager_->ReadMessages(1024, Bstr(row.source).get(), nullptr, items.put()), row.opened);
        const auto file = root_.path() / "export.xml";
        // Removes what an earlier row may have left, so that the check for a missing file means
        // something.
        std::filesystem::remove(file);
        // An export cut short by a source that cannot be read is no success.
        EXPECT_EQ(manager_->PersistMessages(1024, Bstr(row.source).get(), nullptr, QVXDiagnosticFileFormat_XML,
                                            Bstr(kv::text::utf8ToUtf16(file.string())).get()),
                  FAILED(row.opened) ? row.opened : row.next);
        // An adaptor that fails to open must do so before the export file is created.
        if (FAILED(row.opened)) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        HRESULT fault = S_OK;
        EXPECT_EQ(drain(items.get(), &fault), "");
        EXPECT_EQ(fault, row.next);
        // Taken right after the failing Next, since a later call that sets or clears the thread's
        // error object would replace the text.
        const std::string text = errorText();
        // Must be fatal: npos + 1 wraps to 0, and the substring below would then be the whole
        // text.
        ASSERT_NE(text.find(':'), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find(':') + 1), row.computers);
        // The file is still complete XML, holding what came before the failure.
        EXPECT_EQ(readFile(file), readFile(goldenFile("ExportEmpty.xml")));
    }
}

TEST_F(StoredMessages, PersistMessagesWritesTheGoldenFile)
{
    // Audience is tested as flags too, so "<> 2" passes items whose audience lacks that bit, here
    // both of them. The first two rows take different routes to the same bytes.
    const struct {
        std::u16string source;
        const char16_t* filter;
        const char* golden;
    } rows[] = {
        {u"", u"", "ExportSample.xml"},  // record by record from the local log
        {sourceControl(lowerCase(kNativeText), u""), u"", "ExportSample.xml"},  // through the reader
        {u"", u"audience  <>  2 ", "ExportSample.xml"},
        {u"", u"location  = 'Nowhere' ", "ExportEmpty.xml"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.source + u" | " + row.filter));
        // The path is reused from row to row, so the empty export at the end also shows that older
        // contents are gone.
        const auto file = root_.path() / "export.xml";
        EXPECT_EQ(manager_->PersistMessages(1024, Bstr(row.source).get(), Bstr(row.filter).get(),
                                            QVXDiagnosticFileFormat_XML,
                                            Bstr(kv::text::utf8ToUtf16(file.string())).get()),
                  S_OK);
        EXPECT_EQ(readFile(file), readFile(goldenFile(row.golden)));
        EXPECT_TRUE(wellFormed(file));
    }
}

TEST_F(StoredMessages, PersistMessagesRefusesOtherFormatsAndUnwritableFiles)
{
    const auto file = root_.path() / "export.xml";
    // An unsupported format is refused before the file is touched.
    EXPECT_EQ(manager_->PersistMessages(1024, nullptr, nullptr, QVXDiagnosticFileFormat(1),
                                        Bstr(kv::text::utf8ToUtf16(file.string())).get()),
              E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto missing = kv::text::utf8ToUtf16((root_.path() / "missing" / "x.xml").string());
    // A missing directory and a null file name both give E_FAIL, not E_INVALIDARG.
    EXPECT_EQ(manager_->PersistMessages(1024, nullptr, nullptr, QVXDiagnosticFileFormat_XML, Bstr(missing).get()),
              E_FAIL);
    EXPECT_EQ(manager_->PersistMessages(1024, nullptr, nullptr, QVXDiagnosticFileFormat_XML, nullptr), E_FAIL);
}

// Records whose data is no item stream (empty, or bytes of no item) among the items.
TEST_F(StoredMessages, RecordWithoutItemIsSkippedWithAClearError)
{
    // SetUp has already logged records 1 and 2. These two become 3 and 4, and the sample items
    // logged again become 5 and 6.
    appendRecord({});
    appendRecord({0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0x7F});
    for (const auto& item : exportSampleItems())
        ASSERT_EQ(adaptor_->LogItem(static_cast<IQVXDiagnosticLogItemEx*>(item.get())), S_OK);

    ComPtr<IEnumUnknown> items;
    ASSERT_EQ(manager_->ReadMessages(1024, nullptr, nullptr, items.put()), S_OK);
    ComPtr<IUnknown> item;
    EXPECT_EQ(items->Next(1, item.put(), nullptr), S_OK);
    EXPECT_EQ(items->Next(1, item.put(), nullptr), S_OK);
    // Clears any earlier error, so that the text checked below can only come from the third Next.
    SetErrorInfo(0, nullptr);
    item = nullptr;
    EXPECT_EQ(items->Next(1, item.put(), nullptr), S_OK);  // passes records 3 and 4
    // The call succeeds and still leaves an error text. Record 3 was reported as well, but the
    // report for record 4 replaced it.
    EXPECT_EQ(errorText(), "Record 4 holds no log item and was skipped");
    // The third Next returned record 5, so only record 6 is left.
    EXPECT_EQ(drain(items.get()), "i");

    ComPtr<IQVXDiagnosticReader> reader;
    ASSERT_EQ(items.as(reader), S_OK);
    reader->SetDirection(QVXDiagnosticDirection_Reverse);
    reader->SetPosition(QVXDiagnosticPosition_End, 0);
    // Backwards the reader gives 6 and 5, passes over 4 and 3, and then gives 2 and 1.
    EXPECT_EQ(drain(items.get()), "i<i<");

    // Record by record, too, the bad records are skipped and the export holds every item.
    const auto file = root_.path() / "export.xml";
    EXPECT_EQ(manager_->PersistMessages(1024, nullptr, nullptr, QVXDiagnosticFileFormat_XML,
                                        Bstr(kv::text::utf8ToUtf16(file.string())).get()),
              S_OK);
    // The sample items were logged before the bad records and again after them.
    const std::string sample = readFile(goldenFile("ExportSample.xml"));
    // The golden file is UTF-16, so the tags are searched for as bytes.
    const std::string open = utf16Bytes(u"<QVXDiagnosticItems>\n"), close = utf16Bytes(u"</QVXDiagnosticItems>\n");
    // first is just behind the opening line and last at the start of the closing one, so the part
    // between them is the items alone.
    const std::size_t first = sample.find(open) + open.size(), last = sample.rfind(close);
    const std::string logged = sample.substr(first, last - first);
    // The expected file is the sample's head, its items twice in log order, and the closing line.
    EXPECT_EQ(readFile(file), sample.substr(0, first) + logged + logged + close);
    EXPECT_TRUE(wellFormed(file));
}

}  // namespace
}  // namespace kv::diagnostics::testing
