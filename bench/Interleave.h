// Compares two paths on a machine whose load drifts: runs them in turns (A B A B ...),
// takes the ratio of each pair's wall times and reports the median with its range, and
// the CPU time per unit of work of each path (this process and the children it reaped,
// from getrusage), which still means something when the wall times suffer from load.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <type_traits>
#include <vector>

namespace kv::bench {

// Fewer pairs than this give no usable median.
inline constexpr int kMinimumPairs = 5;

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user and system
};

inline double cpuSeconds()
{
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// A path whose work runs partly in a process that is neither this one nor a child it
// reaps (a service) returns that process's CPU seconds for the run, which count too.
template <class F>
Timing timed(F&& run)
{
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    double elsewhere = 0;
    if constexpr (std::is_same_v<decltype(run()), double>)
        elsewhere = run();
    else
        run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpuSeconds() - cpu + elsewhere};
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Comparison {
    std::vector<Timing> a, b;

    // a's wall time over b's, per pair.
    std::vector<double> ratios() const
    {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size(); ++i)
            r.push_back(a[i].wall / b[i].wall);
        return r;
    }
    double medianRatio() const { return median(ratios()); }

    // Prints the ratio a/b (median, min, max) and for each path the median wall and CPU
    // time per unit of work, in microseconds.
    void print(const char* nameA, const char* nameB, double units, const char* unit) const
    {
        const auto r = ratios();
        std::printf("%s / %s wall: median %.3f (min %.3f, max %.3f) over %zu interleaved pairs\n", nameA, nameB,
                    median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()),
                    r.size());
        auto line = [&](const char* name, const std::vector<Timing>& runs) {
            std::vector<double> wall, cpu;
            for (const Timing& t : runs) {
                wall.push_back(t.wall * 1e6 / units);
                cpu.push_back(t.cpu * 1e6 / units);
            }
            std::printf("  %-28s wall %10.2f us/%s   CPU %10.2f us/%s (medians)\n", name, median(wall), unit,
                        median(cpu), unit);
        };
        line(nameA, a);
        line(nameB, b);
        std::vector<double> cpuRatio;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (b[i].cpu > 0)
                cpuRatio.push_back(a[i].cpu / b[i].cpu);
        if (!cpuRatio.empty())
            std::printf("  CPU %s / %s: median %.3f\n", nameA, nameB, median(cpuRatio));
    }
};

// Runs `a` and `b` in turns, `pairs` times each (at least kMinimumPairs).
template <class A, class B>
Comparison interleave(int pairs, A&& a, B&& b)
{
    Comparison c;
    for (int i = 0; i < std::max(pairs, kMinimumPairs); ++i) {
        c.a.push_back(timed(a));
        c.b.push_back(timed(b));
    }
    return c;
}

}  // namespace kv::bench
