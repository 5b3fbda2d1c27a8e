// Records per second appended through the database adaptor's buffer writer (Open and
// Write per record, as the intake does: folder check, folder search, schedule, open,
// flush) with 0, 100 and 1,000 other buffer files in the folder, against plain appends of
// the same 724-byte records to one file. The two paths alternate; the median ratio of
// seven rounds is printed.
// Usage: buffer_writer_bench [records per round]   (default 500)
#include "Diagnostics/odbc/ActivityBufferWriter.h"
#include "platform/testing/TempMachineRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kv::odbc;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "buffer_writer_bench: %s\n", why.c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

ActivityRecord itemLikeRecord(int i)
{
    ActivityRecord r;
    r.SetRecordID(u"6f1c2a4e-0000-4000-8000-000000000000");
    r.SetParentID(u"00000000-0000-0000-0000-000000000000");
    r.SetSequenceNumber(static_cast<std::uint16_t>(i % 50));
    r.SetChainTime(46006.5);
    r.SetTimeStmp(46006.5);
    r.SetMessageText(std::u16string(120, static_cast<char16_t>(u'a' + i % 26)));
    r.SetProvider(u"TEST-1 Driver");
    return r;
}

// Buffer files of earlier days, which no pruning removes during the run.
void fillFolder(const std::filesystem::path& folder, int files)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2020%02d%02d%cI.DAT", 1 + i / 26 / 28 % 12, 1 + i / 26 % 28, 'A' + i % 26);
        std::ofstream(folder / name) << "x";
    }
}

double writerRound(const std::filesystem::path& folder, int records)
{
    ActivityBufferWriter writer;
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        if (FAILED(writer.Open(folder, false, ActivityBufferWriter::Daily, false, ActivityBufferWriter::Days, 10, false,
                               12)))
            fail("open failed");
        const ActivityRecord r = itemLikeRecord(i);
        if (FAILED(writer.Write(r)))
            fail("write failed");
    }
    return secondsSince(start);
}

double plainRound(const std::filesystem::path& file, int records)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create " + file.string());
    const std::string bytes(724, 'r');
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            fail("plain write failed");
    }
    const double s = secondsSince(start);
    ::close(fd);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 500;
    kv::testing::TempMachineRoot root;
    for (int files : {0, 100, 1000}) {
        const auto folder = root.path() / ("folder" + std::to_string(files));
        fillFolder(folder, files);
        std::vector<double> ratios, writerRates, plainRates;
        for (int round = 0; round < 7; ++round) {
            const double w = writerRound(folder, records);
            const double p = plainRound(root.path() / "plain.dat", records);
            writerRates.push_back(records / w);
            plainRates.push_back(records / p);
            ratios.push_back(w / p);
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%4d files: writer %.0f records/s, plain append %.0f records/s, writer/plain time ratio %.1f\n",
                    files, median(writerRates), median(plainRates), median(ratios));
    }
    return 0;
}
