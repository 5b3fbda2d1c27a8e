// Rows per second that the database adaptor's export moves from its buffer files into a
// PostgreSQL table (the transaction of the export thread: read a record, insert it through
// the prepared statement, store the position every window), against psql's \copy of the
// same rows into the same table. The two paths alternate; the median ratio is printed.
// The server is the test peers' own (a private initdb, Unix socket only).
// Usage: odbc_export_bench [records] [rounds]   (defaults 100000 and 3)
#include "Diagnostics/odbc/Connections.h"
#include "Diagnostics/odbc/tests/BufferFiles.h"
#include "OdbcPeers.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kv::odbc;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "odbc_export_bench: %s\n", why.c_str());
    std::exit(1);
}

// Formats whole seconds as PostgreSQL reads them, for example 2025-12-01 08:05:09; a fraction of a
// second is not written.
std::string stamp(DATE d)
{
    const auto ts = TimestampFromDate(d).value();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                  ts.second);
    return text;
}

// Quotes every field, so commas and line breaks in a text stay data, and doubles each inner quote:
// say "hi" becomes "say ""hi""". An empty text becomes a quoted empty field, which COPY loads as
// an empty string and not as NULL. Going byte by byte is sound because UTF-8 never uses the
// quote's byte inside a longer character.
std::string csvText(const char16_t* text)
{
    std::string out = "\"";
    for (char c : kv::text::utf16ToUtf8(text))
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The rows of the backlog as CSV in the table's column order.
std::string csvRows(int records)
{
    // The field order here must match the column list in copySeconds, since the CSV has no header
    // line.
    std::string out;
    for (int i = 0; i < records; ++i) {
        const ActivityRecord r = kv::odbc::testing::NumberedRecord(i);
        out += csvText(r.RecordID) + "," + csvText(r.ParentID) + "," + std::to_string(r.SequenceNumber) + "," +
               stamp(r.ChainTime) + "," + stamp(r.TimeStmp) + "," + csvText(r.MessageText) + "," +
               std::to_string(r.Audience) + "," + std::to_string(r.Severity) + "," + std::to_string(r.Verbosity) + "," +
               csvText(r.Location) + "," + csvText(r.Provider) + "," + csvText(r.UserID) + "," +
               csvText(r.UserFullName) + "\n";
    }
    return out;
}

void truncate(kv::odbc::testing::PgServer& server)
{
    if (server.Psql({"-c", "TRUNCATE messagelog"}) != 0)
        fail("cannot empty the table");
}

double exportSeconds()
{
    // Removes the stored position before the clock starts, so each export begins again at the
    // first record. Otherwise a later leg would continue from where the previous one ended and
    // leave the emptied table short.
    std::filesystem::remove(BufferFolder() / EXPCntrl::kFileName);
    const auto start = Clock::now();
    EXPConnect connection(u"KvPg", u"kv", u"", 0, {});
    if (!connection.Connect() || !connection.AddTransaction(u"MessageLog", 1, 0))
        fail("export cannot start");
    // Each call does a part of the backlog. kRunGoOn asks for another call, kRunCaughtUp ends the
    // timing, and any other result stops the benchmark.
    for (;;) {
        const int r = connection.RunTransactionOfKind(1, 20);
        if (r == kRunCaughtUp)
            break;
        if (r != kRunGoOn)
            fail("export failed");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The clock covers the whole Psql call, not only the copying of rows; the CSV goes in as its
// standard input.
double copySeconds(kv::odbc::testing::PgServer& server, const std::string& csv)
{
    const auto start = Clock::now();
    if (server.Psql(
            {"-c", "\\copy messagelog (RecordID, ParentID, SequenceNumber, ChainTime, TimeStmp, MessageText, Audience, "
                   "Severity, Verbosity, Location, Provider, UserID, UserFullName) FROM STDIN WITH (FORMAT csv)"},
            csv) != 0)
        fail("psql \\copy failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long rowCount(kv::odbc::testing::PgServer& server)
{
    std::string out;
    // The -t and -A options drop the heading and the padding, which leaves a bare number. Empty
    // output parses as 0, which main rejects because it expects a positive count.
    server.Psql({"-t", "-A", "-c", "SELECT COUNT(*) FROM messagelog"}, {}, &out);
    return std::strtol(out.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Text that is not a number becomes 0 in atoi and ends here too.
    if (records <= 0 || rounds <= 0)
        fail("usage: odbc_export_bench [records] [rounds]");
    kv::testing::TempMachineRoot root;
    kv::odbc::testing::TestSource source(kv::odbc::testing::Driver::Postgres);
    auto& server = kv::odbc::testing::PgServer::Instance();

    constexpr int kPerFile = 10000;
    // Splits the backlog into files whose two letters count upwards: 25,000 records give AA and AB
    // with 10,000 each and AC with 5,000. File 27 would be BB.
    for (int first = 0, n = 0; first < records; first += kPerFile, ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "20251201%c%cI.DAT", 'A' + n / 26, 'A' + n % 26);
        kv::odbc::testing::WriteBufferFile(BufferFolder() / name, first, std::min(kPerFile, records - first));
        // Creation times rise by one per file, in the same order as the records.
        BufferFileTimes().MarkCreated(BufferFolder() / name, 1000 + n);
    }
    // Built once, outside both timers, so the copy is not charged for formatting.
    const std::string csv = csvRows(records);
    exportSeconds();  // creates the table; not counted
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double exported = 0, copied = 0;
        for (int leg = 0; leg < 2; ++leg) {
            truncate(server);
            // Even rounds export first and odd rounds copy first, so neither path always gets the
            // second place. In round 1, leg 0 compares true with false and copies; leg 1 compares
            // false with false and exports.
            const bool exportLeg = (leg == 0) == (round % 2 == 0);
            (exportLeg ? exported : copied) = exportLeg ? exportSeconds() : copySeconds(server, csv);
            // A leg that lost or repeated rows would give a meaningless rate, so the count must
            // match exactly.
            if (rowCount(server) != records)
                fail("the table does not hold every row");
        }
        // Above 1 means the export is faster. 100,000 rows in 4 s against 0.5 s give 25,000 and
        // 200,000 rows/s, a ratio of 0.125.
        const double exportRate = records / exported, copyRate = records / copied;
        std::printf("round %d: export %.0f rows/s, psql \\copy %.0f rows/s, ratio %.4f\n", round + 1, exportRate,
                    copyRate, exportRate / copyRate);
        ratios.push_back(exportRate / copyRate);
    }
    std::sort(ratios.begin(), ratios.end());
    // For an even number of rounds this takes the upper of the two middle values, index 2 of 4.
    std::printf("median ratio export/copy over %d rounds of %d rows: %.4f\n", rounds, records,
                ratios[ratios.size() / 2]);
    return 0;
}
