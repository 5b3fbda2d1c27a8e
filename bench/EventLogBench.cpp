// The event log's main paths. Appends (ReportEvent, one record per call) in turns of
// records/pairs each against writing the same record bytes to a plain append-only file and
// against inserting them into an SQLite table, one transaction per batch (WAL, synchronous
// NORMAL: like the log, no flush per record); reads back forwards against backwards
// (sequential ReadEventLog, 64 KB buffers), each also as a ratio to the plain write; reads
// by record number (random numbers) in a log of N records against the same in a log of
// 10,000 records (2 or more would mean the read scans), and each against SQLite's read by
// primary key in a table of as many records. Each comparison prints its median ratio with
// min and max and the CPU time per record.
// Records have the shape of a logged item's: one text of 120 characters, 256 data bytes.
// Usage: event_log_bench [records] [pairs]   (default 1000000 records, 10 pairs)
#include "bench/Interleave.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kv::eventlog;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "event_log_bench: %s\n", why.c_str());
    std::exit(1);
}

EventRecord itemLikeRecord(std::uint32_t i)
{
    EventRecord r;
    r.sourceName = u"OrbisynDiagnostics";
    r.computerName = u"benchhost";
    r.eventId = 0x01FF03E9;
    r.eventType = EVENTLOG_INFORMATION_TYPE;
    r.eventCategory = 3;
    r.strings = {std::u16string(120, char16_t(u'a' + i % 26))};
    r.data.assign(256, std::uint8_t(i));
    return r;
}

// A log that holds everything: the largest size, overwriting as needed.
std::unique_ptr<EventLog> openLog(const std::string& name)
{
    if (installLog(name) != ERROR_SUCCESS)
        fail("cannot install " + name);
    kv::registry::Key key;
    if (kv::registry::Key::open(kv::registry::Hive::LocalMachine, std::string(kEventlogKey) + "\\" + name, key)
        || key.setDword("MaxSize", 0xFFFF0000u) || key.setDword("Retention", 0))
        fail("cannot set the limits of " + name);
    std::unique_ptr<EventLog> log;
    if (EventLog::open(name, log) != ERROR_SUCCESS)
        fail("cannot open " + name);
    return log;
}

// Records first .. first + count - 1.
void append(EventLog& log, std::uint32_t first, std::uint32_t count)
{
    for (std::uint32_t i = first; i < first + count; ++i)
        if (log.report(itemLikeRecord(i)) != ERROR_SUCCESS)
            fail("report failed at record " + std::to_string(i));
}

// The same bytes, one write per record, to a plain file opened for appending.
void plainAppend(int fd, std::uint32_t first, std::uint32_t count)
{
    for (std::uint32_t i = first; i < first + count; ++i) {
        EventRecord r = itemLikeRecord(i);
        r.recordNumber = i;
        r.timeGenerated = r.timeWritten = 1'700'000'000;
        const auto bytes = encodeRecord(r);
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            fail("plain write failed");
    }
}

void readAll(const std::string& name, std::uint32_t flags, std::uint32_t expected)
{
    std::unique_ptr<EventLog> log;
    if (EventLog::open(name, log) != ERROR_SUCCESS)
        fail("cannot open " + name);
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint32_t records = 0, got = 0, needed = 0;
    while (log->read(flags, 0, buffer.data(), std::uint32_t(buffer.size()), got, needed) == ERROR_SUCCESS)
        for (std::uint32_t at = 0; at < got; ++records)
            at += std::uint32_t(validRecordLength(buffer.data() + at, got - at));
    if (records != expected)
        fail("read " + std::to_string(records) + " records of " + std::to_string(expected));
}

// Reads of one record each by a random record number.
void seekRead(EventLog& log, std::uint32_t records, std::uint32_t reads, std::mt19937& random)
{
    std::uniform_int_distribution<std::uint32_t> number(1, records);
    std::vector<std::uint8_t> buffer(1024);  // one record fits, two do not
    std::uint32_t got = 0, needed = 0;
    for (std::uint32_t i = 0; i < reads; ++i) {
        const std::uint32_t n = number(random);
        EventRecord r;
        if (log.read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, n, buffer.data(), std::uint32_t(buffer.size()), got,
                     needed) != ERROR_SUCCESS
            || !decodeRecord(buffer.data(), got, r) || r.recordNumber != n)
            fail("read by number " + std::to_string(n) + " failed");
    }
}

// The same records in an SQLite table keyed by their number.
class SqliteLog {
public:
    explicit SqliteLog(const std::filesystem::path& file)
    {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
            fail("cannot open " + file.string());
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE log (number INTEGER PRIMARY KEY, record BLOB NOT NULL)");
        if (sqlite3_prepare_v2(db_, "INSERT INTO log VALUES (?, ?)", -1, &insert_, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(db_, "SELECT record FROM log WHERE number = ?", -1, &select_, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db_));
    }
    ~SqliteLog()
    {
        sqlite3_finalize(insert_);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }

    // Records first .. first + count - 1 in one transaction.
    void append(std::uint32_t first, std::uint32_t count)
    {
        exec("BEGIN");
        for (std::uint32_t i = first; i < first + count; ++i) {
            EventRecord r = itemLikeRecord(i);
            r.recordNumber = i;
            r.timeGenerated = r.timeWritten = 1'700'000'000;
            const auto bytes = encodeRecord(r);
            sqlite3_bind_int64(insert_, 1, i);
            sqlite3_bind_blob(insert_, 2, bytes.data(), int(bytes.size()), SQLITE_STATIC);
            if (sqlite3_step(insert_) != SQLITE_DONE)
                fail(sqlite3_errmsg(db_));
            sqlite3_reset(insert_);
        }
        exec("COMMIT");
    }

    void seekRead(std::uint32_t records, std::uint32_t reads, std::mt19937& random)
    {
        std::uniform_int_distribution<std::uint32_t> number(1, records);
        std::vector<std::uint8_t> buffer(1024);
        for (std::uint32_t i = 0; i < reads; ++i) {
            const std::uint32_t n = number(random);
            EventRecord r;
            sqlite3_bind_int64(select_, 1, n);
            if (sqlite3_step(select_) != SQLITE_ROW)
                fail("no record " + std::to_string(n) + " in SQLite");
            const auto size = std::size_t(sqlite3_column_bytes(select_, 0));
            std::memcpy(buffer.data(), sqlite3_column_blob(select_, 0), std::min(size, buffer.size()));
            sqlite3_reset(select_);
            if (!decodeRecord(buffer.data(), std::min(size, buffer.size()), r) || r.recordNumber != n)
                fail("SQLite read by number " + std::to_string(n) + " failed");
        }
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::uint32_t records = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1'000'000;
    const int pairs = argc > 2 ? std::max(kv::bench::kMinimumPairs, std::atoi(argv[2])) : 10;
    constexpr std::uint32_t kSmall = 10'000, kSeekReads = 200'000;
    if (records < kSmall)
        fail("at least 10000 records");
    kv::testing::TempMachineRoot root;

    // Appends in turns of one batch each, the log and the plain file growing alike.
    const std::uint32_t batch = records / static_cast<std::uint32_t>(pairs);
    const std::filesystem::path plainFile = root.path() / "plain.bin";
    const int fd = ::open(plainFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create " + plainFile.string());
    auto large = openLog("BenchLarge");
    SqliteLog sqlLarge(root.path() / "large.sqlite");
    // Three paths in turns: the log's runs pair with each of the others'.
    kv::bench::Comparison appends, sqlAppends;
    for (int i = 0; i < pairs; ++i) {
        const std::uint32_t first = std::uint32_t(i) * batch + 1;
        appends.a.push_back(kv::bench::timed([&] { append(*large, first, batch); }));
        appends.b.push_back(kv::bench::timed([&] { plainAppend(fd, first, batch); }));
        sqlAppends.b.push_back(kv::bench::timed([&] { sqlLarge.append(first, batch); }));
    }
    sqlAppends.a = appends.a;
    ::close(fd);
    const std::uint32_t stored = batch * std::uint32_t(pairs);

    const auto reads = kv::bench::interleave(
        kv::bench::kMinimumPairs,
        [&] { readAll("BenchLarge", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, stored); },
        [&] { readAll("BenchLarge", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, stored); });

    auto small = openLog("BenchSmall");
    append(*small, 1, kSmall);
    SqliteLog sqlSmall(root.path() / "small.sqlite");
    sqlSmall.append(1, kSmall);
    std::mt19937 random(14);
    const std::uint32_t seekBatch = kSeekReads / static_cast<std::uint32_t>(pairs);
    const auto seeks = kv::bench::interleave(
        pairs, [&] { seekRead(*large, stored, seekBatch, random); },
        [&] { seekRead(*small, kSmall, seekBatch, random); });
    const auto sqlSeeksLarge = kv::bench::interleave(
        pairs, [&] { seekRead(*large, stored, seekBatch, random); },
        [&] { sqlLarge.seekRead(stored, seekBatch, random); });
    const auto sqlSeeksSmall = kv::bench::interleave(
        pairs, [&] { seekRead(*small, kSmall, seekBatch, random); },
        [&] { sqlSmall.seekRead(kSmall, seekBatch, random); });

    std::vector<double> plainWall;
    for (const auto& t : appends.b)
        plainWall.push_back(t.wall);
    const double plainPerRecord = kv::bench::median(plainWall) / batch;
    auto toPlain = [&](const std::vector<kv::bench::Timing>& runs) {
        std::vector<double> wall;
        for (const auto& t : runs)
            wall.push_back(t.wall / stored);
        return kv::bench::median(wall) / plainPerRecord;
    };

    std::printf("records: %u, batches of %u\n\n", stored, batch);
    appends.print("append (report)", "plain append-only write", batch, "record");
    std::printf("\n");
    sqlAppends.print("append (report)", "SQLite batched insert", batch, "record");
    std::printf("  goal: ratio at most 1\n\n");
    reads.print("read forwards", "read backwards", stored, "record");
    std::printf("  time ratio to the plain write: forwards %.2f, backwards %.2f\n\n", toPlain(reads.a),
                toPlain(reads.b));
    seeks.print("read by number, large log", "read by number, 10000 records", seekBatch, "read");
    std::printf("  goal: ratio under 2\n\n");
    sqlSeeksLarge.print("read by number, large log", "SQLite key read, as many", seekBatch, "read");
    std::printf("\n");
    sqlSeeksSmall.print("read by number, 10000 records", "SQLite key read, 10000", seekBatch, "read");
    std::printf("  goal: both ratios at most 1\n");
    return 0;
}
