// The benchmarks' clock: milliseconds from the performance counter.
#pragma once

#include "frame/win.h"

inline double benchNowMs() {
    static const double ticksPerMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / ticksPerMs;
}

// The shortest of runs calls of f, in milliseconds.
template <class F>
double benchBestMs(int runs, F f) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        double t0 = benchNowMs();
        f();
        double t = benchNowMs() - t0;
        if (t < best) best = t;
    }
    return best;
}

// The least time per call, in milliseconds, over `repeats` runs of `calls` calls of f: the machine is
// shared, so the best run is the one least disturbed.
template <class F>
double benchBestMsPerCall(int repeats, int calls, F&& f) {
    double least = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const double t0 = benchNowMs();
        for (int i = 0; i < calls; ++i) f();
        const double t = (benchNowMs() - t0) / calls;
        if (t < least) least = t;
    }
    return least;
}
