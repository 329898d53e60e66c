#pragma once

// Timing shared by the benchmarks: the best of a few rounds.

#include <windows.h>

#include <algorithm>
#include <functional>

namespace bench {

const int kRounds = 5;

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

} // namespace bench
