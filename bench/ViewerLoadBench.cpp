// The viewer's first rows: the time from StartLoad and the first row request to the
// notification of the first batch, and the peak of heap memory allocated meanwhile, with
// a source of 1,000,000 items against one of 10,000 (the source makes items on demand and
// stores none). The viewer reads one batch from the newest end, so neither figure should
// grow with the store: both ratios are printed (goal: under 1.5). The sizes alternate.
// Usage: viewer_load_bench [pairs] [loads per sample]   (defaults 15 and 20)
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "bench/Interleave.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Heap accounting: every allocation through operator new carries its size in front.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = liveBytes.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void release(void* p)
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace kv::diagnostics::viewer;
using namespace kv::diagnostics::viewer::testing;

struct Sample {
    kv::bench::Timing timing;
    double peakBytes = 0;  // above what was live before the loads
};

// `loads` loads of a source with `items` items, each up to its first rows.
Sample run(LONG items, int loads)
{
    auto manager = kv::com::make<FakeLogManager>();
    auto receiver = std::make_shared<RecordingReceiver>();
    DocumentServices services;
    services.createLogManager = [manager](IQVXDiagnosticLogMgrEx** out) {
        *out = manager.get();
        manager->AddRef();
        return S_OK;
    };
    CViewerDocument document(services);
    receiver->attach(document);

    Sample sample;
    double wall = 0, cpu = 0;
    std::size_t peak = 0;
    for (int i = 0; i < loads; ++i) {
        auto reader = kv::com::make<FakeReader>(items);
        manager->local = {S_OK, kv::com::ComPtr<IEnumUnknown>(static_cast<IQVXDiagnosticReader*>(reader.get())), {}};
        const std::size_t before = liveBytes.load();
        peakBytes.store(before);
        const auto t = kv::bench::timed([&] {
            if (document.StartLoad() != S_OK || document.GetEvent(0))
                std::abort();
            const auto post = receiver->waitFor(std::size_t(i) + 1);
            if (post.message != kLoadProgress || post.shift.headShift != 1099)
                std::abort();
        });
        wall += t.wall;
        cpu += t.cpu;
        peak = std::max(peak, peakBytes.load() - before);
    }
    sample.timing = {wall, cpu};
    sample.peakBytes = double(peak);
    return sample;
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(std::atoi(argv[1]), kv::bench::kMinimumPairs) : 15;
    const int loads = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 20;
    run(10'000, 2);  // warm-up

    kv::bench::Comparison time;
    std::vector<double> memoryRatios, bigPeaks, smallPeaks;
    for (int i = 0; i < pairs; ++i) {
        const Sample big = run(1'000'000, loads);
        const Sample small = run(10'000, loads);
        time.a.push_back(big.timing);
        time.b.push_back(small.timing);
        memoryRatios.push_back(big.peakBytes / small.peakBytes);
        bigPeaks.push_back(big.peakBytes);
        smallPeaks.push_back(small.peakBytes);
    }
    std::printf("viewer first rows, %d loads per sample, newest first\n", loads);
    time.print("1,000,000 items", "10,000 items", loads, "load");
    std::printf("peak heap 1,000,000 / 10,000 items: median %.3f (min %.3f, max %.3f); medians %.0f and %.0f bytes\n",
                kv::bench::median(memoryRatios), *std::min_element(memoryRatios.begin(), memoryRatios.end()),
                *std::max_element(memoryRatios.begin(), memoryRatios.end()), kv::bench::median(bigPeaks),
                kv::bench::median(smallPeaks));
    const bool met = time.medianRatio() < 1.5 && kv::bench::median(memoryRatios) < 1.5;
    std::printf("goal (both ratios under 1.5): %s\n", met ? "met" : "missed");
    return met ? 0 : 1;
}
