/*
 * Resolves the bidirectional embedding level of each code point in one line, and turns levels into
 * a display order. A Resolver first classifies every code point, keeping the original classes in
 * `initial_`. It then pairs isolate initiators with their PDIs and fixes the paragraph level.
 * After that it assigns explicit levels, groups the characters into isolating run sequences, and
 * resolves weak types, brackets, neutrals and implicit levels one sequence at a time. It rewrites
 * `types_` in place, so each step sees the result of the one before. `visualOrder` then reverses
 * runs level by level to produce the left-to-right display order.
 */
#include "fonts/line/bidi.h"

#include <algorithm>

namespace kt::fonts {

namespace {

using C = BidiClass;

// Deepest level an embedding or isolate may open; a push that would pass it is counted as overflow
// instead, and the matching terminator only undoes that count.
constexpr int kMaxDepth = 125;
// Openers kept while pairing brackets; past this the pairing stops.
constexpr size_t kMaxOpeners = 63;

bool isIsolateInitiator(C c) {
    return c == C::LRI || c == C::RLI || c == C::FSI;
}

bool isStrong(C c) {
    return c == C::L || c == C::R || c == C::AL;
}

// Neutral and isolate types of the neutral rules.
bool isNeutral(C c) {
    return c == C::B || c == C::S || c == C::WS || c == C::ON || isIsolateInitiator(c) || c == C::PDI;
}

// Strong direction of a resolved type for the neutral rules: L, R (numbers
// count as R) or ON.
C strongDirection(C c) {
    if (c == C::L) return C::L;
    if (c == C::R || c == C::AL || c == C::EN || c == C::AN) return C::R;
    return C::ON;
}

// Applied both to an opener's expected closer and to each closer seen, so a pair written with
// either spelling of the angle brackets still matches.
uint32_t canonicalBracket(uint32_t cp) {
    // The angle brackets of U+2329/U+232A are canonically U+3008/U+3009.
    if (cp == 0x2329) return 0x3008;
    if (cp == 0x232A) return 0x3009;
    return cp;
}

// Paragraph direction by the first strong character of [from, to), skipping
// isolates; -1 when there is none.
int firstStrong(const std::vector<C>& types, const std::vector<size_t>& matchingPdi, size_t from, size_t to) {
    // At an isolate initiator the index jumps to its matching PDI, and the loop's increment then
    // steps past it, so nothing inside the isolate decides the direction.
    for (size_t i = from; i < to; ++i) {
        const C t = types[i];
        if (t == C::L) return 0;
        if (t == C::R || t == C::AL) return 1;
        if (isIsolateInitiator(t)) {
            if (matchingPdi[i] == SIZE_MAX) return -1; // isolate runs to the end
            i = matchingPdi[i];
        }
    }
    return -1;
}

// One isolating run sequence; sos and eos are the types taken at its start and end, from the
// higher of its level and the neighbouring level.
struct Sequence {
    std::vector<size_t> idx; // characters in order, removed ones left out
    C sos = C::L, eos = C::L;
    uint8_t level = 0;
};

class Resolver {
public:
    // A paragraph value of 0 or 1 forces the direction; any other value detects it from the first
    // strong character, falling back to 0 (left to right) when there is none.
    Resolver(const std::vector<uint32_t>& cps, int paragraph) : cps_(cps), n_(cps.size()) {
        initial_.resize(n_);
        for (size_t i = 0; i < n_; ++i) initial_[i] = bidiClass(cps[i]);
        types_ = initial_;
        // Must run before firstStrong, which follows matchingPdi_ to skip isolates.
        matchIsolates();
        if (paragraph == 0 || paragraph == 1) {
            para_ = (uint8_t)paragraph;
        } else {
            para_ = firstStrong(initial_, matchingPdi_, 0, n_) == 1 ? 1 : 0;
        }
        levels_.assign(n_, para_);
    }

    // Explicit levels come first because `sequences` groups characters by levels_; the four
    // per-sequence steps depend on each other's rewritten types, so their order matters.
    BidiLevels run() {
        explicitLevels();
        for (Sequence& s : sequences()) {
            weakTypes(s);
            brackets(s);
            neutralTypes(s);
            implicitLevels(s);
        }
        // Works from initial_, so it sees separators and white space even after their types were
        // resolved to L or R.
        trailingWhitespace();
        // Removed characters travel with the character before them.
        for (size_t i = 0; i < n_; ++i)
            if (bidiRemoved(initial_[i])) levels_[i] = i > 0 ? levels_[i - 1] : para_;
        BidiLevels out;
        out.paragraph = para_;
        out.levels = std::move(levels_);
        return out;
    }

private:
    const std::vector<uint32_t>& cps_;
    size_t n_;
    std::vector<C> initial_, types_;
    std::vector<uint8_t> levels_;
    std::vector<size_t> matchingPdi_; // per isolate initiator, SIZE_MAX when unmatched
    std::vector<bool> matchedPdi_;    // per PDI: it closes an initiator
    uint8_t para_ = 0;

    // Keeps a stack of open initiators; a PDI closes the innermost one, and a paragraph separator
    // drops all of them, so isolates never pair across it. Unmatched PDIs keep matchedPdi_ false.
    void matchIsolates() {
        matchingPdi_.assign(n_, SIZE_MAX);
        matchedPdi_.assign(n_, false);
        std::vector<size_t> open;
        for (size_t i = 0; i < n_; ++i) {
            if (isIsolateInitiator(initial_[i])) {
                open.push_back(i);
            } else if (initial_[i] == C::PDI && !open.empty()) {
                matchingPdi_[open.back()] = i;
                matchedPdi_[i] = true;
                open.pop_back();
            } else if (initial_[i] == C::B) {
                open.clear();
            }
        }
    }

    // Embedding levels, overrides and isolates.
    void explicitLevels() {
        struct Entry {
            uint8_t level;
            C override; // ON for none
            bool isolate;
        };
        std::vector<Entry> stack;
        stack.reserve(kMaxDepth + 2);
        stack.push_back({para_, C::ON, false});
        int overflowIsolates = 0, overflowEmbeddings = 0, validIsolates = 0;
        for (size_t i = 0; i < n_; ++i) {
            const C t = initial_[i];
            switch (t) {
            case C::RLE:
            case C::LRE:
            case C::RLO:
            case C::LRO: {
                const bool rtl = t == C::RLE || t == C::RLO;
                // Next odd level for right-to-left, next even for left-to-right: from level 0, RLE
                // gives (0+1)|1 = 1 and LRE gives (0+2)&~1 = 2; from level 1, RLE gives 3 and LRE
                // gives 2.
                const int level = rtl ? ((stack.back().level + 1) | 1) : ((stack.back().level + 2) & ~1);
                if (level <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
                    const C o = t == C::RLO ? C::R : t == C::LRO ? C::L : C::ON;
                    stack.push_back({(uint8_t)level, o, false});
                } else if (overflowIsolates == 0) {
                    ++overflowEmbeddings;
                }
                levels_[i] = stack.back().level;
                break;
            }
            case C::RLI:
            case C::LRI:
            case C::FSI: {
                // The initiator itself sits at the outer level and takes the outer override, not
                // those of the isolate it opens.
                levels_[i] = stack.back().level;
                if (stack.back().override != C::ON) types_[i] = stack.back().override;
                bool rtl = t == C::RLI;
                if (t == C::FSI) {
                    // An FSI looks ahead only to its own PDI, or to the end of the line when it
                    // has none.
                    const size_t end = matchingPdi_[i] == SIZE_MAX ? n_ : matchingPdi_[i];
                    rtl = firstStrong(initial_, matchingPdi_, i + 1, end) == 1;
                }
                const int level = rtl ? ((stack.back().level + 1) | 1) : ((stack.back().level + 2) & ~1);
                if (level <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
                    ++validIsolates;
                    stack.push_back({(uint8_t)level, C::ON, true});
                } else {
                    ++overflowIsolates;
                }
                break;
            }
            case C::PDI:
                if (overflowIsolates > 0) {
                    --overflowIsolates;
                } else if (validIsolates > 0) {
                    // A matched PDI closes every embedding opened inside the isolate, then the
                    // isolate entry itself, and forgets any embedding overflow from inside it.
                    overflowEmbeddings = 0;
                    while (!stack.back().isolate) stack.pop_back();
                    stack.pop_back();
                    --validIsolates;
                }
                levels_[i] = stack.back().level;
                if (stack.back().override != C::ON) types_[i] = stack.back().override;
                break;
            case C::PDF:
                // A PDF never pops an isolate entry or the paragraph entry at the bottom of the
                // stack, and does nothing while an isolate has overflowed.
                if (overflowIsolates > 0) {
                } else if (overflowEmbeddings > 0) {
                    --overflowEmbeddings;
                } else if (!stack.back().isolate && stack.size() >= 2) {
                    stack.pop_back();
                }
                levels_[i] = stack.back().level;
                break;
            case C::B:
                // A paragraph separator inside the line ends every embedding.
                levels_[i] = para_;
                stack.resize(1);
                overflowIsolates = overflowEmbeddings = validIsolates = 0;
                break;
            // BN takes the current level but never an override type.
            case C::BN:
                levels_[i] = stack.back().level;
                break;
            default:
                levels_[i] = stack.back().level;
                if (stack.back().override != C::ON) types_[i] = stack.back().override;
                break;
            }
        }
    }

    // Level runs joined across matched isolates into isolating run sequences.
    std::vector<Sequence> sequences() {
        // Runs are maximal stretches of equal level; removed characters join no run and keep runOf
        // at SIZE_MAX.
        std::vector<std::vector<size_t>> runs;
        std::vector<size_t> runOf(n_, SIZE_MAX);
        for (size_t i = 0; i < n_; ++i) {
            if (bidiRemoved(initial_[i])) continue;
            if (runs.empty() || levels_[runs.back().back()] != levels_[i]) runs.emplace_back();
            runs.back().push_back(i);
            runOf[i] = runs.size() - 1;
        }
        std::vector<Sequence> out;
        for (const std::vector<size_t>& run : runs) {
            const size_t first = run.front();
            // A run starting with a matched PDI is skipped here because it was already appended to
            // the sequence of its initiator.
            if (initial_[first] == C::PDI && matchedPdi_[first]) continue; // joined to its initiator's
            Sequence s;
            const std::vector<size_t>* r = &run;
            for (;;) {
                s.idx.insert(s.idx.end(), r->begin(), r->end());
                const size_t last = r->back();
                // The chain continues only while a run ends with an initiator whose PDI exists.
                if (!isIsolateInitiator(initial_[last]) || matchingPdi_[last] == SIZE_MAX) break;
                const size_t next = runOf[matchingPdi_[last]];
                if (next == SIZE_MAX) break;
                r = &runs[next];
            }
            s.level = levels_[s.idx.front()];
            // Neighbouring levels, removed characters skipped.
            size_t before = s.idx.front();
            while (before > 0 && bidiRemoved(initial_[before - 1])) --before;
            const uint8_t prev = before > 0 ? levels_[before - 1] : para_;
            uint8_t next = para_;
            const size_t last = s.idx.back();
            // A sequence ending in an initiator that was not continued keeps the paragraph level
            // as its next level. For example, with a previous level of 0 and a sequence level of
            // 1, max(0, 1) = 1 is odd, so sos is R.
            if (!(isIsolateInitiator(initial_[last]))) {
                size_t after = last + 1;
                while (after < n_ && bidiRemoved(initial_[after])) ++after;
                if (after < n_) next = levels_[after];
            }
            s.sos = (std::max(prev, s.level) & 1) ? C::R : C::L;
            s.eos = (std::max(next, s.level) & 1) ? C::R : C::L;
            out.push_back(std::move(s));
        }
        return out;
    }

    void weakTypes(Sequence& s) {
        std::vector<size_t>& idx = s.idx;
        const size_t m = idx.size();
        // Non-spacing marks take the type before them.
        for (size_t k = 0; k < m; ++k) {
            C& t = types_[idx[k]];
            if (t != C::NSM) continue;
            if (k == 0) {
                t = s.sos;
            } else {
                const C p = types_[idx[k - 1]];
                t = (isIsolateInitiator(p) || p == C::PDI) ? C::ON : p;
            }
        }
        // European numbers after Arabic letters are Arabic numbers; Arabic
        // letters are R.
        C lastStrong = s.sos;
        for (size_t k = 0; k < m; ++k) {
            C& t = types_[idx[k]];
            if (isStrong(t))
                lastStrong = t;
            else if (t == C::EN && lastStrong == C::AL)
                t = C::AN;
        }
        for (size_t k = 0; k < m; ++k)
            if (types_[idx[k]] == C::AL) types_[idx[k]] = C::R;
        // A single separator between two numbers of one kind.
        for (size_t k = 1; k + 1 < m; ++k) {
            C& t = types_[idx[k]];
            const C a = types_[idx[k - 1]], b = types_[idx[k + 1]];
            if (t == C::ES && a == C::EN && b == C::EN)
                t = C::EN;
            else if (t == C::CS && a == b && (a == C::EN || a == C::AN))
                t = a;
        }
        // Terminators next to European numbers.
        for (size_t k = 0; k < m;) {
            if (types_[idx[k]] != C::ET) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < m && types_[idx[e]] == C::ET) ++e;
            const bool touches = (k > 0 && types_[idx[k - 1]] == C::EN) || (e < m && types_[idx[e]] == C::EN);
            if (touches)
                for (size_t j = k; j < e; ++j) types_[idx[j]] = C::EN;
            k = e;
        }
        // Any separator or terminator left over becomes ON, so the neutral rules handle it.
        for (size_t k = 0; k < m; ++k) {
            C& t = types_[idx[k]];
            if (t == C::ES || t == C::ET || t == C::CS) t = C::ON;
        }
        // European numbers after L are L.
        lastStrong = s.sos;
        for (size_t k = 0; k < m; ++k) {
            C& t = types_[idx[k]];
            if (t == C::L || t == C::R)
                lastStrong = t;
            else if (t == C::EN && lastStrong == C::L)
                t = C::L;
        }
    }

    // Paired brackets take the direction of what they enclose.
    void brackets(Sequence& s) {
        const std::vector<size_t>& idx = s.idx;
        const size_t m = idx.size();
        // Holds the closer an opener expects, in canonical form, and its position within the
        // sequence.
        struct Opener {
            uint32_t closer;
            size_t pos;
        };
        std::vector<Opener> stack;
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t k = 0; k < m; ++k) {
            const size_t i = idx[k];
            // Only characters still typed ON can pair, so brackets under an override are left out.
            if (types_[i] != C::ON) continue;
            bool opening = false;
            const uint32_t other = bracketPair(cps_[i], opening);
            if (other == 0) continue;
            if (opening) {
                // When the opener limit is reached, scanning stops; pairs found so far are still
                // resolved.
                if (stack.size() >= kMaxOpeners) break;
                stack.push_back({canonicalBracket(other), k});
            } else {
                const uint32_t self = canonicalBracket(cps_[i]);
                // A closer is matched against the nearest opener that expects it; that opener and
                // every opener above it are dropped. A closer with no match is ignored.
                for (size_t j = stack.size(); j-- > 0;) {
                    if (stack[j].closer == self) {
                        pairs.emplace_back(stack[j].pos, k);
                        stack.resize(j);
                        break;
                    }
                }
            }
        }
        // Sorting by opener position resolves outer and earlier pairs first, and their new types
        // are seen by later pairs.
        std::sort(pairs.begin(), pairs.end());
        const C embedding = (s.level & 1) ? C::R : C::L;
        const C opposite = embedding == C::L ? C::R : C::L;
        for (const auto& [open, close] : pairs) {
            bool sameInside = false, oppositeInside = false;
            for (size_t k = open + 1; k < close; ++k) {
                const C d = strongDirection(types_[idx[k]]);
                if (d == embedding)
                    sameInside = true;
                else if (d == opposite)
                    oppositeInside = true;
            }
            C chosen = C::ON;
            // For example, at level 1 (embedding R) with only L inside and an L before the opener,
            // both brackets become L; with nothing strong before, sos decides.
            if (sameInside) {
                chosen = embedding;
            } else if (oppositeInside) {
                C before = s.sos;
                for (size_t k = open; k-- > 0;) {
                    const C d = strongDirection(types_[idx[k]]);
                    if (d != C::ON) {
                        before = d;
                        break;
                    }
                }
                chosen = before == opposite ? opposite : embedding;
            }
            // A pair enclosing nothing strong stays ON and is left to the neutral rules.
            if (chosen == C::ON) continue;
            for (size_t k : {open, close}) {
                types_[idx[k]] = chosen;
                // Marks on a bracket follow it.
                for (size_t j = k + 1; j < m && initial_[idx[j]] == C::NSM; ++j) types_[idx[j]] = chosen;
            }
        }
    }

    void neutralTypes(Sequence& s) {
        const std::vector<size_t>& idx = s.idx;
        const size_t m = idx.size();
        const C embedding = (s.level & 1) ? C::R : C::L;
        // A run of neutrals takes the direction on both of its sides when they agree, and the
        // embedding direction otherwise. At level 0, R WS R gives R, while R WS L gives L.
        for (size_t k = 0; k < m;) {
            if (!isNeutral(types_[idx[k]])) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < m && isNeutral(types_[idx[e]])) ++e;
            // strongDirection counts numbers as R, so "R WS EN" resolves the space to R.
            const C before = k == 0 ? s.sos : strongDirection(types_[idx[k - 1]]);
            const C after = e == m ? s.eos : strongDirection(types_[idx[e]]);
            const C d = (before == after && before != C::ON) ? before : embedding;
            for (size_t j = k; j < e; ++j) types_[idx[j]] = d;
            k = e;
        }
    }

    // At even levels, R adds 1 and numbers add 2 (EN at level 0 becomes 2); at odd levels, L and
    // numbers add 1.
    void implicitLevels(Sequence& s) {
        for (size_t i : s.idx) {
            const C t = types_[i];
            uint8_t& l = levels_[i];
            if ((l & 1) == 0) {
                if (t == C::R)
                    l += 1;
                else if (t == C::AN || t == C::EN)
                    l += 2;
            } else if (t == C::L || t == C::EN || t == C::AN) {
                l += 1;
            }
        }
    }

    // Separators and the white space before them and at the end of the
    // line go back to the paragraph level.
    void trailingWhitespace() {
        // Scans backward; reset stays true from the line end, or from a separator, until a
        // character of another kind is met.
        bool reset = true; // the end of the line
        for (size_t i = n_; i-- > 0;) {
            const C t = initial_[i];
            if (t == C::S || t == C::B) {
                levels_[i] = para_;
                reset = true;
            } else if (t == C::WS || isIsolateInitiator(t) || t == C::PDI || bidiRemoved(t)) {
                if (reset) levels_[i] = para_;
            } else {
                reset = false;
            }
        }
    }
};

} // namespace

BidiClass bidiClass(uint32_t codePoint) {
    using namespace bidi_tables;
    // Finds the first range whose last code point is not below the target; a code point falling in
    // a gap between ranges, or past them all, is classed L.
    size_t lo = 0, hi = kClassRangeCount;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kClassRanges[mid].last < codePoint)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < kClassRangeCount && kClassRanges[lo].first <= codePoint) return kClassRanges[lo].cls;
    return BidiClass::L;
}

uint32_t bracketPair(uint32_t codePoint, bool& opening) {
    using namespace bidi_tables;
    const BracketPair* end = kBrackets + kBracketCount;
    // The bracket table is searched in order of codePoint; a code point with no entry returns 0
    // and sets opening to false.
    const BracketPair* it = std::lower_bound(
        kBrackets, end, codePoint, [](const BracketPair& b, uint32_t cp) { return b.codePoint < cp; });
    if (it == end || it->codePoint != codePoint) {
        opening = false;
        return 0;
    }
    opening = it->opening;
    return it->pair;
}

bool bidiRemoved(BidiClass c) {
    return c == C::RLE || c == C::LRE || c == C::RLO || c == C::LRO || c == C::PDF || c == C::BN;
}

BidiLevels bidiLevels(const std::vector<uint32_t>& codePoints, int paragraph) {
    return Resolver(codePoints, paragraph).run();
}

// order[v] is the logical index shown at visual position v, starting out as the identity.
std::vector<size_t> visualOrder(const std::vector<uint8_t>& levels) {
    std::vector<size_t> order(levels.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (levels.empty()) return order;
    uint8_t highest = 0, lowestOdd = 255;
    for (uint8_t l : levels) {
        highest = std::max(highest, l);
        if (l & 1) lowestOdd = std::min(lowestOdd, l);
    }
    // Reverses every maximal run at level k or higher, for each k from the highest level down to
    // the lowest odd level, never at level 0. With levels [0,1,1,2], k=2 reverses only position 3,
    // and k=1 reverses positions 1 to 3, giving [0,3,2,1]. When no level is odd, lowestOdd stays
    // 255, so nothing is reversed unless some level reaches 255.
    for (int k = highest; k >= (int)lowestOdd && k >= 1; --k) {
        for (size_t i = 0; i < order.size();) {
            if (levels[order[i]] < k) {
                ++i;
                continue;
            }
            size_t e = i;
            while (e < order.size() && levels[order[e]] >= k) ++e;
            std::reverse(order.begin() + (std::ptrdiff_t)i, order.begin() + (std::ptrdiff_t)e);
            i = e;
        }
    }
    return order;
}

} // namespace kt::fonts
