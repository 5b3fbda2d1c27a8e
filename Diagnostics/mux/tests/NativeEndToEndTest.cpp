// Client processes log through the service host's multiplexor into the event-log adaptor:
// each item becomes one ObDiag record, read back newest first by the adaptor, and a
// backup of the log is read by an independent reader. Clearing that fails is audited.
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "Diagnostics/mux/tests/MuxFixture.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/OleDate.h"
#include "platform/fs/Fs.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/Files.h"
#include "platform/text/Utf.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace kv::diagnostics::testing {
namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

using kv::testing::commandOutput;

class NativeEndToEnd : public HostFixture {
protected:
    NativeEndToEnd()
    {
        EXPECT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnosticsNative.so"}), "");
    }

    template <class I>
    static ComPtr<I> nativeLog()
    {
        ComPtr<I> out;
        EXPECT_EQ(CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_INPROC_SERVER, I::kIid, out.putVoid()), S_OK);
        return out;
    }

    static std::u16string text(IQVXDiagnosticLogItemEx* item, const char16_t* field)
    {
        Variant v;
        item->GetParam(Bstr(field).get(), &v);
        return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
    }

    static LONG number(IQVXDiagnosticLogItemEx* item, const char16_t* field)
    {
        Variant v;
        item->GetParam(Bstr(field).get(), &v);
        return v.vt == VT_I4 ? v.lVal : -1;
    }

    // The record text as an event viewer shows it, from the item's own fields; the
    // message is given as it must appear (with "%" doubled).
    static std::u16string expectedText(IQVXDiagnosticLogItemEx* item, const std::u16string& message)
    {
        Variant date;
        item->GetParam(Bstr(u"datetime").get(), &date);
        SYSTEMTIME st{};
        EXPECT_EQ(date.vt, VT_DATE);
        EXPECT_TRUE(VariantTimeToSystemTime(date.date, &st));
        std::tm tm{};
        tm.tm_year = st.wYear - 1900, tm.tm_mon = st.wMonth - 1, tm.tm_mday = st.wDay;
        tm.tm_hour = st.wHour, tm.tm_min = st.wMinute, tm.tm_sec = st.wSecond, tm.tm_wday = st.wDayOfWeek;
        char when[128];
        std::strftime(when, sizeof when, "%H:%M:%S %A, %B %d, %Y", &tm);
        return u"Logged Date: " + kv::text::utf8ToUtf16(when) + u"\nLocation: " + text(item, u"location")
            + u"   Provider: " + text(item, u"provider") + u"\nUsername: " + text(item, u"username")
            + u"   Verbosity: " + kv::text::utf8ToUtf16(std::to_string(number(item, u"verbosity"))) + u"\n\n" + message;
    }

    static ComPtr<CQVXDiagnosticLogItem> itemOf(const std::vector<std::uint8_t>& data)
    {
        auto item = kv::com::make<CQVXDiagnosticLogItem>();
        EXPECT_EQ(item->LoadBytes(data), S_OK);
        return item;
    }
};

struct ClientItem {
    std::string tag;
    int severity, audience;
    std::uint16_t eventType, category;
};

TEST_F(NativeEndToEnd, EachItemOfAClientIsOneRecordReadBackNewestFirst)
{
    const ClientItem items[] = {
        {"info for engineers 50%", 4, 4, kv::eventlog::EVENTLOG_INFORMATION_TYPE, 3},
        {"warning and info for eng and op", 6, 12, kv::eventlog::EVENTLOG_WARNING_TYPE, 4},
        {"error for operators", 1, 8, kv::eventlog::EVENTLOG_ERROR_TYPE, 4},
    };
    for (const auto& c : items)
        ASSERT_EQ(waitExit(spawnClient(c.tag, 0, 1, {std::to_string(c.severity), std::to_string(c.audience)})), 0)
            << c.tag;

    const auto records = obDiagRecords();
    ASSERT_EQ(records.size(), std::size(items));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& c = items[i];
        const auto& r = records[i];
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(r.recordNumber, i + 1);
        EXPECT_EQ(r.sourceName, u"OrbisynDiagnostics");
        EXPECT_EQ(r.eventType, c.eventType);
        EXPECT_EQ(r.eventCategory, c.category);
        EXPECT_EQ(r.eventId, 0x01FF03E9u);
        EXPECT_TRUE(r.userSid.empty());
        // The data is exactly the item's stream: it loads and saves to the same bytes.
        auto item = itemOf(r.data);
        std::vector<std::uint8_t> saved;
        ASSERT_EQ(item->SaveBytes(saved), S_OK);
        EXPECT_EQ(saved, r.data);
        std::u16string message = kv::text::utf8ToUtf16(c.tag + "-sync-end");
        EXPECT_EQ(text(item.get(), u"msgtext"), message);
        EXPECT_EQ(number(item.get(), u"severity"), c.severity);
        EXPECT_EQ(number(item.get(), u"audience"), c.audience);
        EXPECT_FALSE(text(item.get(), u"username").empty());  // filled in by the multiplexor
        for (std::size_t at = message.find(u'%'); at != std::u16string::npos; at = message.find(u'%', at + 2))
            message.insert(at, 1, u'%');
        EXPECT_EQ(r.strings, std::vector<std::u16string>{expectedText(item.get(), message)});
    }

    // The adaptor's local read backwards from the start gives the newest item first.
    auto reader = nativeLog<IQvxDiagnosticNativeLocalRead>();
    LONG bytesLeft = 0, recordNumber = -1;
    std::vector<std::string> newestFirst;
    for (HRESULT hr = S_OK; hr == S_OK;) {
        ComPtr<IUnknown> unknown;
        hr = reader->ReadNextItem(&bytesLeft, unknown.put(), 0, 0, &recordNumber);
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        ComPtr<IQVXDiagnosticLogItemEx> item;
        ASSERT_TRUE(unknown && SUCCEEDED(unknown.as(item)));
        newestFirst.push_back(kv::text::utf16ToUtf8(text(item.get(), u"msgtext")));
    }
    EXPECT_EQ(newestFirst, (std::vector<std::string>{"error for operators-sync-end",
                                                     "warning and info for eng and op-sync-end",
                                                     "info for engineers 50%-sync-end"}));

    // A backup written by the adaptor holds the same records for an independent reader.
    const auto backup = root_.path() / "backup.evt";
    auto store = nativeLog<IQvxDiagnosticNativeStore>();
    ASSERT_EQ(store->BackupLog(Bstr(u"ObDiag").get(), Bstr(kv::text::utf8ToUtf16(backup.string())).get()), S_OK);
    EXPECT_THAT(commandOutput("evtinfo " + backup.string() + " 2>&1"), ::testing::HasSubstr("Number of records\t\t: 3"));
    const std::string exported = commandOutput("evtexport " + backup.string() + " 2>&1");
    for (const auto& r : records) {
        EXPECT_THAT(exported, ::testing::HasSubstr("Event number\t\t\t: " + std::to_string(r.recordNumber) + "\n"));
        EXPECT_THAT(exported, ::testing::HasSubstr("Source name\t\t\t: OrbisynDiagnostics\nEvent category\t\t\t: "
                                                   + std::to_string(r.eventCategory)
                                                   + "\nEvent identifier\t\t: 0x01ff03e9 (33489897)\n"
                                                     "Number of strings\t\t: 1\nString: 1\t\t\t: "
                                                   + kv::text::utf16ToUtf8(r.strings[0]) + "\n"));
    }
    std::string expected;
    for (const auto& r : records) {
        char hex[3];
        expected += std::to_string(r.recordNumber) + " 0x01ff03e9 OrbisynDiagnostics ";
        for (std::uint8_t b : r.data)
            std::snprintf(hex, sizeof hex, "%02x", b), expected += hex;
        expected += " " + kv::text::utf16ToUtf8(r.strings[0]) + "\n";
    }
    EXPECT_EQ(commandOutput("/usr/bin/python3 " KV_EVENTLOG_TEST_DIR "/read_backup.py " + backup.string()), expected);
}

// A clear that cannot write the emptied log keeps the records and says so: E_FAIL and an
// audit record that names the failure. Once the fault is gone, the clear goes through.
TEST_F(NativeEndToEnd, ClearThatFailsKeepsTheRecordsAndIsAuditedAsAFailure)
{
    ASSERT_EQ(waitExit(spawnClient("before", 0, 1)), 0);
    ASSERT_EQ(obDiagRecords().size(), 1u);
    // Probes wait for the audit item, which travels on a connection of its own: each probe
    // is a round trip through the multiplexor, the time limit only a safety net. The
    // probes' connection is made first, so that the audit's is the last one opened.
    auto manager = kv::com::make<CQVXDiagnosticLogMgr>();
    ComPtr<IQVXDiagnosticLog> log;
    ComPtr<IQVXDiagnosticLogEx> logEx;
    ASSERT_EQ(manager->CreateQVXDiagnosticLog(nullptr, nullptr, log.put()), S_OK);
    ASSERT_EQ(log.as(logEx), S_OK);
    const auto probe = [&] {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, QVXDiagAudience_Eng, 0,
                                     Variant(std::u16string_view(u"probe")), nullptr, nullptr, nullptr, item.put()),
                  S_OK);
        EXPECT_EQ(logEx->LogThisItemEx(item.get(), VARIANT_TRUE, 30000), S_OK);
    };
    probe();
    const auto auditIn = [](std::u16string_view what) {
        for (const auto& r : obDiagRecords()) {
            auto item = itemOf(r.data);
            if (number(item.get(), u"severity") == 8 && text(item.get(), u"msgtext").find(what) != std::u16string::npos)
                return true;
        }
        return false;
    };
    const auto waitForAudit = [&](std::u16string_view what) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!auditIn(what) && std::chrono::steady_clock::now() < end)
            probe();
        return auditIn(what);
    };

    // The emptied log is written beside the old one and renamed into place; a folder in
    // the way makes that fail.
    const auto inTheWay = kv::fs::machineRoot() / "eventlog" / "OBDIAG" / "records.new";
    ASSERT_TRUE(std::filesystem::create_directory(inTheWay));
    auto store = nativeLog<IQvxDiagnosticNativeStore>();
    EXPECT_EQ(store->ClearLog(Bstr(u"ObDiag").get()), E_FAIL);
    EXPECT_TRUE(waitForAudit(u"The log could not be cleared"));
    const auto kept = obDiagRecords();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept[0].recordNumber, 1u);
    EXPECT_EQ(text(itemOf(kept[0].data).get(), u"msgtext"), u"before-sync-end");

    std::filesystem::remove(inTheWay);
    EXPECT_EQ(store->ClearLog(Bstr(u"ObDiag").get()), S_OK);
    EXPECT_TRUE(waitForAudit(u"The log was cleared."));
    EXPECT_FALSE(auditIn(u"could not be cleared"));
    EXPECT_EQ(obDiagRecords().front().recordNumber, 1u);
}

}  // namespace
}  // namespace kv::diagnostics::testing
