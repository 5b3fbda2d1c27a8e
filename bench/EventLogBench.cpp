// The event log's main paths. Appends (ReportEvent) against writing the same record bytes
// to a plain append-only file, in turns of records/pairs each; reads back forwards against
// backwards (sequential ReadEventLog, 64 KB buffers), each also as a ratio to the plain
// write; and reads by record number (random numbers) in a log of N records against the
// same in a log of 10,000 records, in turns (2 or more would mean the read scans). Each
// comparison prints its median ratio with min and max and the CPU time per record.
// Records have the shape of a logged item's: one text of 120 characters, 256 data bytes.
// Usage: event_log_bench [records] [pairs]   (default 1000000 records, 10 pairs)
#include "bench/Interleave.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    std::uint32_t logNext = 1, plainNext = 1;
    const auto appends = kv::bench::interleave(
        pairs, [&] { append(*large, logNext, batch), logNext += batch; },
        [&] { plainAppend(fd, plainNext, batch), plainNext += batch; });
    ::close(fd);
    const std::uint32_t stored = logNext - 1;

    const auto reads = kv::bench::interleave(
        kv::bench::kMinimumPairs,
        [&] { readAll("BenchLarge", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, stored); },
        [&] { readAll("BenchLarge", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, stored); });

    auto small = openLog("BenchSmall");
    append(*small, 1, kSmall);
    std::mt19937 random(14);
    const std::uint32_t seekBatch = kSeekReads / static_cast<std::uint32_t>(pairs);
    const auto seeks = kv::bench::interleave(
        pairs, [&] { seekRead(*large, stored, seekBatch, random); },
        [&] { seekRead(*small, kSmall, seekBatch, random); });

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
    reads.print("read forwards", "read backwards", stored, "record");
    std::printf("  time ratio to the plain write: forwards %.2f, backwards %.2f\n\n", toPlain(reads.a),
                toPlain(reads.b));
    seeks.print("read by number, large log", "read by number, 10000 records", seekBatch, "read");
    std::printf("  goal: ratio under 2\n");
    return 0;
}
