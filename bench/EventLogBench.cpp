// The event log's main paths. Records per second appended (ReportEvent) and read back
// forwards and backwards (sequential ReadEventLog, 64 KB buffers) over N records, each
// as a ratio against writing the same record bytes to a plain append-only file; and the
// time of a read by record number (random numbers) in a log of N records against the
// same in a log of 10,000 records, as a ratio (2 or more would mean the read scans).
// Records have the shape of a logged item's: one text of 120 characters, 256 data bytes.
// Usage: event_log_bench [records]   (default 1000000)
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

using Clock = std::chrono::steady_clock;
using namespace kv::eventlog;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "event_log_bench: %s\n", why.c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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

double appendAll(EventLog& log, std::uint32_t records)
{
    const auto start = Clock::now();
    for (std::uint32_t i = 1; i <= records; ++i)
        if (log.report(itemLikeRecord(i)) != ERROR_SUCCESS)
            fail("report failed at record " + std::to_string(i));
    return secondsSince(start);
}

// The same bytes, one write per record, to a plain file opened for appending.
double plainAppend(const std::filesystem::path& file, std::uint32_t records)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create " + file.string());
    const auto start = Clock::now();
    for (std::uint32_t i = 1; i <= records; ++i) {
        EventRecord r = itemLikeRecord(i);
        r.recordNumber = i;
        r.timeGenerated = r.timeWritten = 1'700'000'000;
        const auto bytes = encodeRecord(r);
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            fail("plain write failed");
    }
    const double seconds = secondsSince(start);
    ::close(fd);
    return seconds;
}

double readAll(const std::string& name, std::uint32_t flags, std::uint32_t expected)
{
    std::unique_ptr<EventLog> log;
    if (EventLog::open(name, log) != ERROR_SUCCESS)
        fail("cannot open " + name);
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint32_t records = 0, got = 0, needed = 0;
    const auto start = Clock::now();
    while (log->read(flags, 0, buffer.data(), std::uint32_t(buffer.size()), got, needed) == ERROR_SUCCESS)
        for (std::uint32_t at = 0; at < got; ++records)
            at += std::uint32_t(validRecordLength(buffer.data() + at, got - at));
    const double seconds = secondsSince(start);
    if (records != expected)
        fail("read " + std::to_string(records) + " records of " + std::to_string(expected));
    return seconds;
}

// Seconds per read of one record by a random record number.
double seekRead(EventLog& log, std::uint32_t records, std::uint32_t reads)
{
    std::mt19937 random(14);
    std::uniform_int_distribution<std::uint32_t> number(1, records);
    std::vector<std::uint8_t> buffer(1024);  // one record fits, two do not
    std::uint32_t got = 0, needed = 0;
    const auto start = Clock::now();
    for (std::uint32_t i = 0; i < reads; ++i) {
        const std::uint32_t n = number(random);
        EventRecord r;
        if (log.read(EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, n, buffer.data(), std::uint32_t(buffer.size()), got,
                     needed) != ERROR_SUCCESS
            || !decodeRecord(buffer.data(), got, r) || r.recordNumber != n)
            fail("read by number " + std::to_string(n) + " failed");
    }
    return secondsSince(start) / reads;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint32_t records = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1'000'000;
    constexpr std::uint32_t kSmall = 10'000, kSeekReads = 200'000;
    if (records < kSmall)
        fail("at least 10000 records");
    kv::testing::TempMachineRoot root;

    const double plain = plainAppend(root.path() / "plain.bin", records);
    auto large = openLog("BenchLarge");
    const double append = appendAll(*large, records);
    const double forwards = readAll("BenchLarge", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, records);
    const double backwards = readAll("BenchLarge", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, records);
    auto small = openLog("BenchSmall");
    appendAll(*small, kSmall);
    const double seekSmall = seekRead(*small, kSmall, kSeekReads);
    const double seekLarge = seekRead(*large, records, kSeekReads);

    auto rate = [&](double seconds) { return records / seconds; };
    std::printf("records: %u\n", records);
    std::printf("plain append-only write: %12.0f records/s\n", rate(plain));
    std::printf("append (report):         %12.0f records/s  time ratio to plain write %.2f\n", rate(append),
                append / plain);
    std::printf("read forwards:           %12.0f records/s  time ratio to plain write %.2f\n", rate(forwards),
                forwards / plain);
    std::printf("read backwards:          %12.0f records/s  time ratio to plain write %.2f\n", rate(backwards),
                backwards / plain);
    std::printf("read by number: %.2f us at %u records, %.2f us at %u records, ratio %.2f (goal: under 2)\n",
                seekLarge * 1e6, records, seekSmall * 1e6, kSmall, seekLarge / seekSmall);
    return 0;
}
