// A log item stored through the event-log adaptor (LogItem, one item per call) against
// the append of the same record through an event source opened once, in turns of one
// batch each, both into the log ObDiag. Prints the median ratio with min and max and the
// CPU time per record of each path.
// Items have the shape of a logged item's: a message of 120 characters and every field set.
// Usage: native_append_bench [records] [pairs]   (default 200000 records, 10 pairs)
#include "bench/Interleave.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/native/NativeRecord.h"
#include "Diagnostics/native/NativeStrings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/OleDate.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;
using namespace kv::diagnostics::native;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "native_append_bench: %s\n", why.c_str());
    std::exit(1);
}

ComPtr<IQVXDiagnosticLogItemEx> makeItem()
{
    ComPtr<IQVXDiagnosticLogItemEx> item;
    if (CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticLogItemEx::kIid,
                         item.putVoid())
        != S_OK)
        fail("cannot make a log item");
    SYSTEMTIME st{2026, 3, 0, 14, 9, 26, 53, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    item->PutParam(Bstr(u"datetime").get(), Variant(date, VT_DATE));
    item->PutParam(Bstr(u"severity").get(), Variant(std::int32_t(QVXDiagSeverity_Info)));
    item->PutParam(Bstr(u"audience").get(), Variant(std::int32_t(QVXDiagAudience_Eng)));
    item->PutParam(Bstr(u"location").get(), Variant(std::u16string_view(u"Line 4, station SIM-1")));
    item->PutParam(Bstr(u"provider").get(), Variant(std::u16string_view(u"Bench Provider")));
    item->PutParam(Bstr(u"username").get(), Variant(std::u16string_view(u"operator")));
    item->PutParam(Bstr(u"verbosity").get(), Variant(std::int32_t(3)));
    const std::u16string message(120, u'm');
    item->PutParam(Bstr(u"msgtext").get(), Variant(std::u16string_view(message)));
    return item;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint32_t records = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 200'000;
    const int pairs = argc > 2 ? std::max(kv::bench::kMinimumPairs, std::atoi(argv[2])) : 10;
    kv::testing::TempMachineRoot root;
    if (const std::string failed =
            kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "QVXDiagnosticsNative.so"});
        !failed.empty())
        fail(failed);
    // A log that holds everything: the largest size, overwriting as needed.
    kv::registry::Key key;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                std::string(kv::eventlog::kEventlogKey) + "\\" + std::string(kNativeLogName), key)
        || key.setDword("MaxSize", 0xFFFF0000u) || key.setDword("Retention", 0))
        fail("cannot set the limits of the log");

    ComPtr<IQVXDiagnosticAdaptorIn> adaptor;
    if (CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticAdaptorIn::kIid,
                         adaptor.putVoid())
        != S_OK)
        fail("cannot make the adaptor");
    const auto item = makeItem();
    // The record the adaptor writes for the item, for the source opened once.
    ItemRecord record;
    if (itemRecordOf(item.get(), 0, record) != S_OK)
        fail("cannot make the item's record");
    std::unique_ptr<kv::eventlog::EventSource> source;
    if (kv::eventlog::EventSource::open(kv::text::utf16ToUtf8(record.source), source))
        fail("cannot open the event source");

    const std::uint32_t batch = records / static_cast<std::uint32_t>(pairs);
    const auto appends = kv::bench::interleave(
        pairs,
        [&] {
            for (std::uint32_t i = 0; i < batch; ++i)
                if (adaptor->LogItem(item.get()) != S_OK)
                    fail("LogItem failed");
        },
        [&] {
            for (std::uint32_t i = 0; i < batch; ++i)
                if (source->report(record.type, record.category, kItemEventId, {record.text}, record.data))
                    fail("report failed");
        });

    std::printf("records: %u per path, batches of %u, %zu data bytes per record\n\n", batch * std::uint32_t(pairs),
                batch, record.data.size());
    appends.print("LogItem (adaptor)", "report (source opened once)", batch, "record");
    std::printf("  goal: ratio at most 1.5\n");
    return 0;
}
