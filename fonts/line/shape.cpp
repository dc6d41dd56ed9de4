#include "fonts/line/shape.h"

#include "fonts/line/bidi.h"
#include "fonts/unicode/emoji.h"

#include <hb.h>

#include <algorithm>

namespace kt::fonts {

namespace {

hb_unicode_funcs_t* unicodeFuncs() {
    return hb_unicode_funcs_get_default();
}

// Joiners and variation selectors.
bool selectorOrJoiner(uint32_t cp) {
    return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Characters that belong to the one before them: marks, joiners and
// variation selectors stay in the font of their base letter.
bool continuesLetter(uint32_t cp) {
    switch (hb_unicode_general_category(unicodeFuncs(), cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        break;
    }
    return selectorOrJoiner(cp);
}

// Invisible format characters (direction controls, joiners, boundary
// neutrals): the shaper hides them in any font, so they never start a run
// of the fallback font.
bool invisibleControl(uint32_t cp) {
    const BidiClass c = bidiClass(cp);
    return bidiRemoved(c) || c == BidiClass::LRI || c == BidiClass::RLI || c == BidiClass::FSI ||
           c == BidiClass::PDI || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

// The bracket a paired bracket is matched as: the angle brackets U+2329 and
// U+232A are canonically the same as U+3008 and U+3009.
uint32_t canonicalBracket(uint32_t cp) {
    return cp == 0x2329 ? 0x3008 : cp == 0x232A ? 0x3009 : cp;
}

constexpr size_t kNoIndex = SIZE_MAX;

// Opening brackets and quotes (general categories Ps and Pi).
bool opensSomething(uint32_t cp) {
    const hb_unicode_general_category_t c = hb_unicode_general_category(unicodeFuncs(), cp);
    return c == HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION ||
           c == HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION;
}

// Scripts of the code points, and for each closing bracket the index of its
// opening partner (kNoIndex when it has none). Common and inherited
// characters (spaces, punctuation, digits, marks) take the script of the
// letters before them, at the start of the line that of the first letter
// after them; a closing bracket takes the script of its opening partner, as
// do the characters after it.
struct LineScripts {
    std::vector<hb_script_t> script;
    std::vector<size_t> opening;
};

LineScripts scriptsOf(const std::vector<uint32_t>& cps) {
    LineScripts out;
    out.script.assign(cps.size(), HB_SCRIPT_COMMON);
    out.opening.assign(cps.size(), kNoIndex);
    hb_script_t last = HB_SCRIPT_INVALID;
    size_t pending = 0; // code points at the start still without a script
    // Open brackets: the closing bracket each waits for and its index. As
    // deep as the bidirectional algorithm's bracket stack; deeper ones are
    // not paired.
    constexpr size_t kMaxOpen = 63;
    std::vector<std::pair<uint32_t, size_t>> open;
    for (size_t i = 0; i < cps.size(); ++i) {
        const hb_script_t s = hb_unicode_script(unicodeFuncs(), cps[i]);
        if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) {
            bool opening = false;
            const uint32_t pair = bracketPair(cps[i], opening);
            if (pair != 0 && opening) {
                if (open.size() < kMaxOpen) open.emplace_back(canonicalBracket(pair), i);
            } else if (pair != 0) {
                const uint32_t want = canonicalBracket(cps[i]);
                for (size_t k = open.size(); k-- > 0;)
                    if (open[k].first == want) {
                        out.opening[i] = open[k].second;
                        open.resize(k);
                        break;
                    }
            }
            if (out.opening[i] != kNoIndex && last != HB_SCRIPT_INVALID) {
                last = out.script[out.opening[i]];
                out.script[i] = last;
            } else if (last != HB_SCRIPT_INVALID) {
                out.script[i] = last;
            } else {
                ++pending;
            }
            continue;
        }
        if (last == HB_SCRIPT_INVALID)
            for (size_t j = 0; j < pending; ++j) out.script[j] = s;
        last = s;
        out.script[i] = s;
    }
    return out;
}

// The script a character has of its own: HB_SCRIPT_COMMON for the
// characters of no script (Common, Inherited, Unknown).
hb_script_t ownScriptLetter(uint32_t cp) {
    const hb_script_t s = hb_unicode_script(unicodeFuncs(), cp);
    return s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN ? HB_SCRIPT_COMMON : s;
}

// The shared face of `face` among the line's fonts; null when it is none.
FontDataPtr lineFont(const FontData* face, const std::vector<FontDataPtr>& fonts) {
    for (const FontDataPtr& f : fonts)
        if (f.get() == face) return f;
    return nullptr;
}

struct Run {
    size_t start = 0, end = 0;
    const FontData* font = nullptr;
    hb_script_t script = HB_SCRIPT_COMMON;
    uint8_t level = 0;
};

} // namespace

ShapedLine shapeLine(const std::vector<uint32_t>& cps, const FontDataPtr& chosen) {
    FallbackFonts fallback(cps);
    return shapeLine(cps, chosen, fallback);
}

ShapedLine shapeLine(const std::vector<uint32_t>& cps, const FontDataPtr& chosen, FallbackFonts& fallback) {
    ShapedLine line;
    if (!chosen || !chosen->ok || !chosen->shaper || cps.empty()) return line;
    line.fonts.push_back(chosen);

    const LineScripts lineScripts = scriptsOf(cps);
    const std::vector<hb_script_t>& scripts = lineScripts.script;

    // The font of every code point: letters of a script of their own first,
    // then the characters of no script (punctuation, digits, symbols), which
    // take the face of the letters whose script they took (as HarfBuzz and
    // Pango itemise), so that 。 stays in the face of the Han letters around
    // it rather than in whatever face the fallback search meets first.
    std::vector<const FontData*> fontOf(cps.size(), chosen.get());
    std::vector<uint8_t> ofNoScript(cps.size(), 0);
    auto use = [&](size_t i, const FontDataPtr& font) {
        fontOf[i] = font.get();
        if (font != chosen && std::find(line.fonts.begin(), line.fonts.end(), font) == line.fonts.end())
            line.fonts.push_back(font);
    };
    for (size_t i = 0; i < cps.size(); ++i) {
        const FontData* prev = i > 0 ? fontOf[i - 1] : chosen.get();
        // What follows a character still undecided is decided with it.
        if (i > 0 && ofNoScript[i - 1] &&
            (invisibleControl(cps[i]) || selectorOrJoiner(cps[i]) || continuesLetter(cps[i]))) {
            ofNoScript[i] = 2;
            continue;
        }
        // Joiners and variation selectors stay with their letter whether or
        // not its font maps them: the shaper reads them in sequences (emoji
        // ZWJ sequences, variants) or hides them.
        if (invisibleControl(cps[i]) ||
            (i > 0 &&
             (selectorOrJoiner(cps[i]) || (continuesLetter(cps[i]) && prev->glyphFor(cps[i]) != 0)))) {
            fontOf[i] = prev;
            continue;
        }
        // A character shown as emoji (Emoji_Presentation, or U+FE0F after
        // it) takes an emoji face whatever run it stands in; U+FE0E after a
        // character asks for its text presentation.
        const uint32_t next = i + 1 < cps.size() ? cps[i + 1] : 0;
        const bool emoji = cps[i] != 0x20 && presentationOf(cps[i], next) == Presentation::Emoji;
        if (!emoji && cps[i] != 0x20 && ownScriptLetter(cps[i]) == HB_SCRIPT_COMMON) {
            ofNoScript[i] = 1; // decided below, once its neighbours have faces
            continue;
        }
        use(i, resolveGlyph(cps[i], chosen, 16.f, fallback, next).font);
    }
    // A character of no script is set as a typesetter would: a closing
    // bracket in the face of its opening partner; an opening bracket or
    // quote in the face of the letter after it; else in the face of the run
    // it stands in (that of the letter whose script it took: the nearest
    // letter before it, else the nearest after it), then the face of the run
    // on its other side, then any other face the line uses. So punctuation
    // between a Latin word and Japanese comes from the Japanese face when
    // the Latin one lacks it. Only when no face of the line has it, the
    // fallback search, ordered by the line's scripts.
    const size_t none = cps.size();
    std::vector<size_t> letterBefore(cps.size(), none), letterAfter(cps.size(), none);
    auto isLetter = [&](size_t j) { return !ofNoScript[j] && ownScriptLetter(cps[j]) != HB_SCRIPT_COMMON; };
    for (size_t i = 0, last = none; i < cps.size(); ++i) {
        letterBefore[i] = last;
        if (isLetter(i)) last = i;
    }
    for (size_t i = cps.size(), next = none; i-- > 0;) {
        letterAfter[i] = next;
        if (isLetter(i)) next = i;
    }
    std::vector<FontDataPtr> lineFaces;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (ofNoScript[i] != 1) continue;
        lineFaces.clear();
        auto prefer = [&](const FontData* face) {
            if (!face) return;
            for (const FontDataPtr& f : lineFaces)
                if (f.get() == face) return;
            if (FontDataPtr f = lineFont(face, line.fonts)) lineFaces.push_back(std::move(f));
        };
        const size_t opening = lineScripts.opening[i];
        if (opening != kNoIndex) prefer(fontOf[opening]);
        const size_t before = letterBefore[i], after = letterAfter[i];
        if (after != none && opensSomething(cps[i])) prefer(fontOf[after]);
        const bool beforeInRun = before != none && scripts[before] == scripts[i];
        size_t letter = beforeInRun ? before : after;
        if (letter != none && scripts[letter] != scripts[i]) letter = none;
        if (letter != none) prefer(fontOf[letter]);
        if (before != none) prefer(fontOf[before]);
        if (after != none) prefer(fontOf[after]);
        for (const FontDataPtr& f : line.fonts) prefer(f.get());
        use(i, resolveInLine(cps[i], chosen, lineFaces, (uint32_t)scripts[i], 16.f, fallback,
                             i + 1 < cps.size() ? cps[i + 1] : 0)
                   .font);
        // Joiners, selectors and controls after it go with it, and so do
        // marks its face has; a mark it lacks is looked for on its own.
        for (size_t k = i + 1; k < cps.size() && ofNoScript[k] == 2; ++k) {
            if (invisibleControl(cps[k]) || selectorOrJoiner(cps[k]) || fontOf[i]->glyphFor(cps[k]) != 0)
                fontOf[k] = fontOf[i];
            else
                use(k, resolveGlyph(cps[k], chosen, 16.f, fallback).font);
        }
    }
    // A fallback font without a shaper (never expected) draws nothing of
    // its own: its letters go back to the chosen face.
    for (const FontData*& f : fontOf)
        if (!f->shaper) f = chosen.get();
    // What no face draws (spaces and the characters the shaper hides aside).
    for (size_t i = 0; i < cps.size(); ++i) {
        const uint32_t cp = cps[i];
        if (cp == 0x20 || invisibleControl(cp) || selectorOrJoiner(cp) || fontOf[i]->glyphFor(cp) != 0)
            continue;
        if (std::find(line.missing.begin(), line.missing.end(), cp) == line.missing.end())
            line.missing.push_back(cp);
    }

    const BidiLevels bidi = bidiLevels(cps);
    line.paragraphLevel = bidi.paragraph;

    std::vector<Run> runs;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (runs.empty() || runs.back().font != fontOf[i] || runs.back().script != scripts[i] ||
            runs.back().level != bidi.levels[i]) {
            Run r;
            r.start = i;
            r.font = fontOf[i];
            r.script = scripts[i];
            r.level = bidi.levels[i];
            runs.push_back(r);
        }
        runs.back().end = i + 1;
    }
    std::vector<uint8_t> runLevels(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) runLevels[r] = runs[r].level;

    hb_buffer_t* buffer = hb_buffer_create();
    line.glyphs.reserve(cps.size());
    for (size_t r : visualOrder(runLevels)) {
        const Run& run = runs[r];
        hb_buffer_clear_contents(buffer);
        // The whole line is the context, so letters join across run edges.
        hb_buffer_add_codepoints(buffer, cps.data(), (int)cps.size(), (unsigned)run.start,
                                 (int)(run.end - run.start));
        hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, run.script);
        hb_buffer_set_flags(buffer, (hb_buffer_flags_t)((run.start == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                                        (run.end == cps.size() ? HB_BUFFER_FLAG_EOT : 0)));
        hb_shape(run.font->shaper, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
        if (!info || !pos) continue; // shaping ran out of memory: the run is left out
        for (unsigned g = 0; g < count; ++g) {
            ShapedGlyph s;
            s.font = run.font;
            s.glyph = info[g].codepoint < (unsigned)run.font->numGlyphs ? (int)info[g].codepoint : 0;
            s.advance = pos[g].x_advance;
            s.xOffset = pos[g].x_offset;
            s.yOffset = pos[g].y_offset;
            s.cluster = std::min<uint32_t>(info[g].cluster, (uint32_t)cps.size() - 1);
            s.fallback = run.font != chosen.get();
            line.glyphs.push_back(s);
        }
    }
    hb_buffer_destroy(buffer);
    return line;
}

} // namespace kt::fonts
