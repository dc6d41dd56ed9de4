// Fonts for what the chosen face cannot draw: per character, the installed
// families that usually carry the character's script on this platform, then
// any catalogue face whose character map has it; for a whole text, a
// substitute face when the chosen one cannot be loaded at all. Which faces
// cover which characters is read from their character maps alone (not a
// full load) and remembered per file for the process.
#pragma once

#include "fonts/face/font_data.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kt::fonts {

// How a face is named to the user: family and style from the catalogue, or
// only the path (and index) of a face the catalogue does not list.
struct FaceName {
    std::string family, style, path;
    int32_t index = 0;
    // "Family Style", or "path#index" when the family is unknown.
    std::string display() const;
};

// The fallback search of one strip build (under the strip-builder lock).
// It keeps every font it loaded alive until the build ends.
class FallbackFonts {
public:
    // `text`: the code points being set; Han characters prefer Japanese
    // faces when the text has kana, Korean faces when it has Hangul, and
    // characters of no script look through the families of the text's
    // scripts first. `fontStyle`: the "Font Style" every fallback face is
    // picked for, so that it matches the letters around it.
    explicit FallbackFonts(const std::vector<uint32_t>& text = {}, int fontStyle = 0);
    // Only these families, in order, and no catalogue search (tests).
    void useOnly(std::vector<std::string> families);

    // A font other than the chosen face that draws `codePoint`, or null.
    FontDataPtr find(uint32_t codePoint);
    // The same for a character of no script of its own shown as text,
    // standing in a run of `script` (an hb_script_t tag), when no face of
    // the line has it: the families of the run's script, then those of the
    // line's other scripts in the order they first appear, then those of the
    // script the character is mostly written with (CJK punctuation: the Han
    // families, in the order the text's kana or Hangul ask for), passing over
    // faces that draw it as a colour glyph; then `findText`.
    FontDataPtr findInLine(uint32_t codePoint, uint32_t script);
    // A font of the platform's emoji families that draws `codePoint` as a
    // colour glyph, or null (for a character shown as emoji).
    FontDataPtr emoji(uint32_t codePoint);
    // A font other than the chosen face that draws `codePoint` from an
    // outline (for a character shown as text; the built-in face too), else
    // what `find` gives: a colour emoji font only when no text face has the
    // character.
    FontDataPtr findText(uint32_t codePoint);
    // The name of a font this search (or the caller, through `name`) loaded.
    FaceName nameOf(const FontData* font) const;
    void name(const FontData* font, FaceName n) { names_[font] = std::move(n); }

    bool kana() const { return kana_; }
    bool hangul() const { return hangul_; }

private:
    // The usable font of a catalogue face, loaded once per build (null when
    // it cannot draw outlines; that is logged once per face).
    FontDataPtr load(const std::string& path, int32_t index, const std::string& family,
                     const std::string& style);
    FontDataPtr fromFamily(const std::string& family, uint32_t codePoint);
    int32_t familyIndex(const std::string& family); // findFamily, remembered for the build
    // With `textOnly`, a face that draws the code point as a colour glyph
    // is passed over.
    FontDataPtr fromCatalogue(uint32_t codePoint, bool textOnly = false);
    // The built-in face, when it draws the code point: the last fallback.
    FontDataPtr lastResort(uint32_t codePoint);

    bool kana_ = false, hangul_ = false;
    std::vector<uint32_t> lineScripts_; // scripts of the text's letters, in order of first use
    int style_ = 0;
    bool only_ = false;
    std::vector<std::string> onlyFamilies_;
    std::map<std::string, FontDataPtr> loaded_; // by face key; null: unusable
    std::map<const FontData*, FaceName> names_;
    std::map<uint32_t, FontDataPtr> found_; // each code point searched once per build (null: no font has it)
    std::map<uint32_t, FontDataPtr> foundText_;                        // the same for findText
    std::map<std::pair<uint32_t, uint32_t>, FontDataPtr> foundInLine_; // findInLine, by code point and script
    std::map<std::string, int32_t> familyIndex_;
};

struct GlyphChoice {
    FontDataPtr font;
    int glyph = 0;
    float scale = 0; // pixels per font unit of `font`
};

// Font, glyph and scale that draw `codePoint` at an em of `size` pixels:
// the chosen face when it has the glyph and can draw it (a space always
// comes from it), else the first fallback font that has it (at its own
// scale), else glyph 0 of the chosen face.
// `next` is the code point after it (0 when none), which with the
// character's own Emoji_Presentation decides how it is shown
// (presentationOf): as emoji, a colour glyph of an emoji font comes first
// unless the chosen face has one; as text, the fallback fonts are searched
// for a text face first (findText).
GlyphChoice resolveGlyph(uint32_t codePoint, const FontDataPtr& chosen, float size, FallbackFonts& fallback,
                         uint32_t next = 0);

// The same for a character of no script of its own (punctuation, digits,
// symbols, brackets) standing in a run of `runScript` (an hb_script_t tag),
// `next` the code point after it. `lineFaces` are the faces the line already
// uses, best first (the run's face, the face of the run on its other side,
// then the rest). Shown as text: the first of them that draws the character
// other than as a colour glyph (the chosen face, the user's, whatever it
// draws), else the fallback search ordered by the line's scripts, passing
// over colour glyphs (findInLine). Shown as emoji: resolveGlyph.
GlyphChoice resolveInLine(uint32_t codePoint, const FontDataPtr& chosen,
                          const std::vector<FontDataPtr>& lineFaces, uint32_t runScript, float size,
                          FallbackFonts& fallback, uint32_t next = 0);

// Characters of a line that no face draws, reported so that nothing vanishes
// silently. The text for them: "3 characters have no font here: U+65E5
// U+672C U+8A9E" (the first 64 code points, then how many more); empty for
// none.
std::string missingCharactersText(const std::vector<uint32_t>& missing);
// Logs that text (after the log prefix) once per text: a text built again
// (another size, style or weight) logs nothing new. True when it logged.
bool reportMissingCharacters(const std::string& text, const std::vector<uint32_t>& missing);

// Families tried, in order, for a character the chosen face lacks, on this
// platform: those of its script (emoji and symbols have lists of their own),
// then the general list below.
std::vector<std::string> fallbackFamiliesFor(uint32_t codePoint, bool kana, bool hangul);
// The general list, tried for every character after its script's families;
// also the faces a text is set in when the chosen face cannot be loaded.
const std::vector<std::string>& fallbackFamilies();

// True when the face at `path`/`index` maps `codePoint` to a glyph it has,
// from its character map alone. The map is read once per face and kept for
// the process (a face that cannot be read covers nothing).
bool faceCovers(const std::string& path, int32_t index, uint32_t codePoint);
// Faces whose character maps were read so far (diagnostics and tests).
size_t coverageFacesRead();

// Why the face at `path`/`index` cannot be drawn, for the log: a short
// reason such as "bitmap-only colour font (no outlines)". Reads the file's
// table directory again; call only after the face failed to load.
std::string faceProblem(const std::string& path, int32_t index);

// Logs once per face (by `key`) that it cannot be drawn and why, naming it by
// `name`; later calls for the same face log nothing. True when it logged.
bool reportUnusableFace(const std::string& key, const std::string& name, const std::string& reason);

// The face a text is set in when the chosen face cannot be loaded: the
// first family of `fallbackFamilies` (then of the catalogue) whose Regular
// face loads; null when none does. `avoid` is the failed face's key.
FontDataPtr substituteFace(const std::string& avoid, FaceName& name);

} // namespace kt::fonts
