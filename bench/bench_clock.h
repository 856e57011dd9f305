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
