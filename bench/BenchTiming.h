#pragma once

// Timing shared by the benchmarks. A ratio row times the library and its floor
// (the same work done bare) side by side, round after round, so that both see
// the same moment of a shared machine; each round gives one ratio, and the row
// shows their min / median / max against its target. A row whose median is
// over its target is a miss: Result() then gives 1 for main to return.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

const int kRounds = 5;
// A sample shorter than this repeats its work: the clock and the scheduler
// would otherwise be most of what is measured.
const double kMinSampleMs = 2.0;

inline double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The best of rounds runs of work, in milliseconds; prepare runs untimed before each.
inline double Time(const std::function<void()>& work, const std::function<void()>& prepare = {},
                   int rounds = kRounds)
{
    double best = 1e30;
    for (int round = 0; round < rounds; ++round)
    {
        if (prepare)
            prepare();
        double start = Now();
        work();
        best = std::min(best, (Now() - start) * 1000.0);
    }
    return best;
}

// The ratios library / floor of the rounds, and the median time of one run of each.
struct Ratio
{
    double min = 0, median = 0, max = 0;
    double library = 0, floor = 0;  // milliseconds
};

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline Ratio RatioOf(const std::vector<double>& library, const std::vector<double>& floor)
{
    Ratio ratio;
    std::vector<double> ratios;
    for (size_t round = 0; round < library.size() && round < floor.size(); ++round)
        ratios.push_back(floor[round] > 0 ? library[round] / floor[round] : 0);
    if (ratios.empty())
        return ratio;
    ratio.min = *std::min_element(ratios.begin(), ratios.end());
    ratio.max = *std::max_element(ratios.begin(), ratios.end());
    ratio.median = Median(ratios);
    ratio.library = Median(library);
    ratio.floor = Median(floor);
    return ratio;
}

// A ratio that is not timed (bytes held against bytes read, say).
inline Ratio Fixed(double library, double floor)
{
    return RatioOf({library}, {floor});
}

// How often work runs in one sample, so that a sample lasts kMinSampleMs.
inline int RepeatsFor(const std::function<void()>& work)
{
    double start = Now();
    work();
    double once = (Now() - start) * 1000.0;
    return once >= kMinSampleMs ? 1 : static_cast<int>(std::ceil(kMinSampleMs / std::max(once, 1e-4)));
}

// Milliseconds of one run of work, over repeats runs.
inline double Sample(const std::function<void()>& work, int repeats)
{
    double start = Now();
    for (int n = 0; n < repeats; ++n)
        work();
    return (Now() - start) * 1000.0 / repeats;
}

// library and floor side by side: each round times one sample of each, the
// two taking turns to go first. prepare runs untimed before every run; work
// that needs it runs once a sample.
inline Ratio Compare(const std::function<void()>& library, const std::function<void()>& floor,
                     int rounds = kRounds, const std::function<void()>& prepare = {})
{
    int libraryRepeats = 1, floorRepeats = 1;
    if (!prepare)
    {
        libraryRepeats = RepeatsFor(library);
        floorRepeats = RepeatsFor(floor);
    }
    std::vector<double> libraryTimes, floorTimes;
    auto run = [&](const std::function<void()>& work, int repeats, std::vector<double>& times) {
        if (prepare)
            prepare();
        times.push_back(Sample(work, repeats));
    };
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 == 0)
        {
            run(library, libraryRepeats, libraryTimes);
            run(floor, floorRepeats, floorTimes);
        }
        else
        {
            run(floor, floorRepeats, floorTimes);
            run(library, libraryRepeats, libraryTimes);
        }
    }
    return RatioOf(libraryTimes, floorTimes);
}

inline int& Missed()
{
    static int missed = 0;
    return missed;
}

inline void Header(const char* library, const char* floor)
{
    std::printf("| %-36s | %11s | %-26s | %-20s | %-11s | %-6s |\n", "work", library, floor,
                "ratio min / med / max", "target", "");
    std::printf("|---|---|---|---|---|---|\n");
}

// One row of the table. unit names what library and floor count ("ms" for
// times); a median over target is a miss.
// A ratio with two decimals; one far below 1 with two significant digits.
inline const char* RatioText(double ratio, char (&text)[16])
{
    std::snprintf(text, sizeof text, ratio >= 0.1 ? "%.2f" : "%.2g", ratio);
    return text;
}

inline void Row(const char* what, const Ratio& ratio, double target, const char* floorName, const char* unit = "ms")
{
    bool met = ratio.median <= target;
    if (!met)
        ++Missed();
    char floor[64];
    std::snprintf(floor, sizeof floor, "%.3f %s (%s)", ratio.floor, unit, floorName);
    char within[32];
    std::snprintf(within, sizeof within, "within %.2f", target);
    char low[16], middle[16], high[16];
    std::printf("| %-36s | %8.3f %-2s | %-26s | %5s / %5s / %5s | %-11s | %-6s |\n", what, ratio.library, unit, floor,
                RatioText(ratio.min, low), RatioText(ratio.median, middle), RatioText(ratio.max, high), within,
                met ? "ok" : "MISSED");
    std::fflush(stdout);
}

// What main returns: 1 when a row missed its target, after a line that says so.
inline int Result()
{
    if (Missed() == 0)
    {
        std::printf("\nEvery ratio within its target.\n");
        return 0;
    }
    std::printf("\n%d ratio(s) over their target.\n", Missed());
    return 1;
}

} // namespace bench
