// Text encodings and small string helpers. Portable: no platform calls.
#include "support/files.h"

#include <new>

namespace kt {

namespace {

// Values from 0x10000 up become a surrogate pair. For example, U+1F600 minus 0x10000 is 0xF600;
// its top ten bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back((char16_t)cp);
    } else {
        cp -= 0x10000;
        out.push_back((char16_t)(0xD800 + (cp >> 10)));
        out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    }
}

// A continuation byte has 10 as its top two bits, so it lies in 0x80 to 0xBF.
bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

} // namespace

std::string toUtf8(const std::u16string& wide) {
    std::string out;
    if (wide.empty()) return out;
    try {
        // Each UTF-16 unit yields at most three bytes, and a surrogate pair (two units) yields
        // only four, so this reserve is never exceeded.
        out.reserve(wide.size() * 3);
        const size_t n = wide.size();
        for (size_t i = 0; i < n; ++i) {
            uint32_t u = wide[i];
            if (u >= 0xD800 && u <= 0xDBFF) {
                // A high surrogate counts only together with a following low one.
                if (i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                    // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200
                    // = 0x1F600. The loop then skips the low unit it consumed.
                    uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t)(wide[i + 1] - 0xDC00);
                    appendUtf8(out, cp);
                    ++i;
                } else {
                    // Only the lone high unit is replaced; the unit after it is decoded on its own
                    // in the next pass.
                    appendUtf8(out, kReplacementChar);
                }
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                appendUtf8(out, kReplacementChar);
            } else {
                appendUtf8(out, u);
            }
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure returns the same empty string as empty input, so callers cannot
        // tell the two apart.
        return std::string();
    }
    return out;
}

// One replacement per maximal subpart: a lead byte with the continuation
// bytes that could still have completed it. Overlong forms, encoded
// surrogates and values above U+10FFFF are ill-formed.
std::vector<uint32_t> decodeUtf8(const std::string& utf8) {
    std::vector<uint32_t> out;
    if (utf8.empty()) return out;
    try {
        // Each input byte yields at most one code point, so the vector never grows past this.
        out.reserve(utf8.size());
        const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8.data());
        const size_t n = utf8.size();
        size_t i = 0;
        while (i < n) {
            unsigned char b = s[i];
            if (b < 0x80) {
                out.push_back(b);
                ++i;
                continue;
            }
            int need = 0;
            uint32_t cp = 0;
            unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
            // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall through to the
            // replacement branch, as do 0xF5 to 0xFF.
            if (b >= 0xC2 && b <= 0xDF) {
                need = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                need = 2;
                cp = b & 0x0F;
                if (b == 0xE0)
                    lo = 0xA0; // no overlong forms
                else if (b == 0xED)
                    hi = 0x9F; // no surrogates
            } else if (b >= 0xF0 && b <= 0xF4) {
                need = 3;
                cp = b & 0x07;
                if (b == 0xF0)
                    lo = 0x90; // no overlong forms
                else if (b == 0xF4)
                    hi = 0x8F; // nothing above U+10FFFF
            } else {
                // Stray continuation byte or a byte that never starts a sequence.
                out.push_back(kReplacementChar);
                ++i;
                continue;
            }
            size_t j = i + 1;
            int got = 0;
            while (got < need && j < n) {
                unsigned char c = s[j];
                // Only the second byte is held to lo..hi; the bytes after it only need to be
                // continuation bytes.
                bool ok = got == 0 ? (c >= lo && c <= hi) : isContinuation(c);
                if (!ok) break;
                // For example, E2 82 AC gives 2, then 0x82, then 0x20AC.
                cp = (cp << 6) | (c & 0x3F);
                ++j;
                ++got;
            }
            out.push_back(got == need ? cp : kReplacementChar);
            // The byte that broke a sequence is not consumed. It is read again as a possible lead,
            // so "E2 82 41" gives one replacement followed by 'A'.
            i = j;
        }
    } catch (const std::bad_alloc&) {
        return std::vector<uint32_t>();
    }
    return out;
}

// If decoding fails for lack of memory, decodeUtf8 returns an empty vector, so the result here is
// empty too.
std::u16string toWide(const std::string& utf8) {
    std::u16string out;
    try {
        const std::vector<uint32_t> cps = decodeUtf8(utf8);
        out.reserve(cps.size());
        for (uint32_t cp : cps) appendUtf16(out, cp);
    } catch (const std::bad_alloc&) {
        return std::u16string();
    }
    return out;
}

// Only A to Z change. Bytes of 0x80 and above are left alone, so multi-byte UTF-8 passes through
// intact.
std::string asciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return s;
}

// Every byte up to 32 (space and control characters) counts as blank, so an all-blank string trims
// to empty.
std::string trim(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && (unsigned char)s[begin] <= 32) ++begin;
    while (end > begin && (unsigned char)s[end - 1] <= 32) --end;
    return s.substr(begin, end - begin);
}

// n delimiters always give n + 1 pieces, with empty ones kept: "a,,b" gives "a", "", "b", and an
// empty input gives one empty piece.
std::vector<std::string> split(const std::string& s, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(delimiter, start);
        if (at == std::string::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back((char)cp);
    } else if (cp < 0x800) {
        out.push_back((char)(0xC0 | (cp >> 6)));
        out.push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp <= 0xFFFF) {
        out.push_back((char)(0xE0 | (cp >> 12)));
        out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        // For example, 0x1F600 encodes as F0 9F 98 80.
        out.push_back((char)(0xF0 | (cp >> 18)));
        out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (cp & 0x3F)));
    }
}

} // namespace kt
