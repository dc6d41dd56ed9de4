// Small timing helpers the frame benchmarks share: a steady clock in
// seconds and the median and worst of a list of times.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kt::bench {

inline double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline double worst(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

} // namespace kt::bench
