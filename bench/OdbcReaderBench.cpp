// Time to the first 100 items, newest first, from the database reader (open the read, set
// the end and the reverse direction, Next for 100 items) on a table of 1,000,000 rows
// against one of 10,000 rows, on SQLite and on PostgreSQL. The two sizes alternate; the
// median ratio is printed. A reader that walked or copied the table before its first item
// would show a ratio near 100.
// Usage: odbc_reader_bench [pairs]   (default 15)
#include "Diagnostics/odbc/ObODBCReader.h"
#include "Interleave.h"
#include "OdbcReaderFill.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kv::com::ComPtr;
using kv::odbc::testing::Driver;
using kv::odbc::testing::TestSource;

constexpr int kSmall = 10000;
constexpr int kLarge = 1000000;
constexpr ULONG kItems = 100;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "odbc_reader_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string msgtext(IUnknown* item)
{
    ComPtr<IQVXDiagnosticLogItemEx> log;
    kv::com::Variant v;
    if (FAILED(item->QueryInterface(IQVXDiagnosticLogItemEx::kIid, log.putVoid())) ||
        FAILED(log->GetParam(kv::com::Bstr(u"msgtext").get(), &v)) || v.vt != VT_BSTR)
        return {};
    return kv::text::utf16ToUtf8({v.bstrVal, SysStringLen(v.bstrVal)});
}

// The first 100 items of `table`, newest first; checks that they are the newest rows.
void firstHundred(const TestSource& source, const std::u16string& table, int rows)
{
    kv::odbc::AdaptorSettings settings;
    settings.DSNType = u"DSN";
    settings.DataSrcName = source.Name();
    settings.TableName = table;
    settings.UserId = u"kv";
    ComPtr<IEnumUnknown> reader;
    if (kv::odbc::OpenReader(settings, u"", reader.put()) != S_OK)
        fail("the read failed");
    ComPtr<IQVXDiagnosticReader> cursor;
    reader.as(cursor);
    cursor->SetDirection(QVXDiagnosticDirection_Reverse);
    cursor->SetPosition(QVXDiagnosticPosition_End, 0);
    IUnknown* items[kItems] = {};
    ULONG fetched = 0;
    const HRESULT hr = reader->Next(kItems, items, &fetched);
    const bool newest = fetched == kItems && msgtext(items[0]) == std::to_string(rows) &&
                        msgtext(items[kItems - 1]) == std::to_string(rows - int(kItems) + 1);
    for (ULONG i = 0; i < fetched; ++i)
        items[i]->Release();
    if (hr != S_OK || !newest)
        fail("the first items are not the newest rows");
}

void compare(Driver driver, int pairs)
{
    const TestSource source(driver);
    std::printf("%s: filling %d and %d rows...\n", kv::odbc::testing::DriverName(driver).c_str(), kSmall, kLarge);
    std::fflush(stdout);
    kv::odbc::bench::FillTable(source, u"BenchSmall", kSmall);
    kv::odbc::bench::FillTable(source, u"BenchLarge", kLarge);
    firstHundred(source, u"BenchSmall", kSmall);  // warm both
    firstHundred(source, u"BenchLarge", kLarge);
    const auto result = kv::bench::interleave(
        pairs, [&] { firstHundred(source, u"BenchLarge", kLarge); },
        [&] { firstHundred(source, u"BenchSmall", kSmall); });
    result.print("1,000,000 rows", "10,000 rows", kItems, "item");
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    kv::testing::TempMachineRoot root;
    if (const std::string error = kv::testing::registerBuiltLibraries({"QVXDiagnostics.so"}); !error.empty())
        fail(error);
    std::printf("Time to the first %lu items newest first (open, end, reverse, Next), goal: ratio under 2\n",
                static_cast<unsigned long>(kItems));
    compare(Driver::Sqlite, pairs);
    compare(Driver::Postgres, pairs);
    return 0;
}
