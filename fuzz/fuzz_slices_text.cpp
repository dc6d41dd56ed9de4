// libFuzzer target: the "Slices" selection text and its wildcard patterns.
// The input is split at its first zero byte into slice names (one per line,
// "screen/name") and the selection text. The selection is a subset of the
// set, in set order, each slice once; globMatch agrees with a plain
// dynamic-programming matcher; the area vertices built from the selection
// are finite.
#include "typography/areas.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Whole-text match by a table over (pattern prefix, text prefix).
bool referenceMatch(const std::string& p, const std::string& t) {
    std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
    m[0][0] = 1;
    for (size_t i = 1; i <= p.size(); ++i) {
        for (size_t j = 0; j <= t.size(); ++j) {
            if (p[i - 1] == '*')
                m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
            else if (j > 0 && (p[i - 1] == '?' || p[i - 1] == t[j - 1]))
                m[i][j] = m[i - 1][j - 1];
        }
    }
    return m[p.size()][t.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string names = cut == std::string::npos ? std::string() : input.substr(0, cut);
    const std::string text = cut == std::string::npos ? input : input.substr(cut + 1);

    auto set = std::make_shared<kt::SliceSet>();
    set->width = 1920;
    set->height = 1080;
    size_t start = 0;
    for (int n = 0; start <= names.size() && n < 64; ++n) {
        size_t end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        const std::string line = names.substr(start, end - start);
        kt::Slice s;
        const size_t slash = line.find('/');
        s.screenName = slash == std::string::npos ? "" : line.substr(0, slash);
        s.name = slash == std::string::npos ? line : line.substr(slash + 1);
        const double x = 20.0 * n, y = 10.0 * (n % 7);
        s.quad[0] = {x, y};
        s.quad[1] = {x + 15, y};
        s.quad[2] = {x + 15, y + 9};
        s.quad[3] = {x, y + 9};
        s.polygon.assign(s.quad, s.quad + 4);
        s.boundsMin = {x, y};
        s.boundsMax = {x + 15, y + 9};
        s.number = n + 1;
        set->slices.push_back(s);
        start = end + 1;
    }

    const std::vector<const kt::Slice*> chosen = kt::selectSlices(*set, text);
    const kt::Slice* previous = nullptr;
    for (const kt::Slice* s : chosen) {
        if (s < set->slices.data() || s >= set->slices.data() + set->slices.size()) std::abort();
        if (previous && s <= previous) std::abort(); // set order, once each
        previous = s;
    }

    // The text as a pattern against each name, both ways round.
    if (text.size() <= 256) {
        for (const kt::Slice& s : set->slices) {
            if (kt::globMatch(text, s.name) != referenceMatch(text, s.name)) std::abort();
            if (kt::globMatch(s.name, text) != referenceMatch(s.name, text)) std::abort();
        }
    }

    kt::AreaState state;
    for (float v : kt::buildAreaVertices(state, true, text, set, 1280, 720))
        if (!std::isfinite(v)) std::abort();
    if (state.areaCount < 1 || state.areaCount > (int32_t)set->slices.size() + 1) std::abort();
    return 0;
}
