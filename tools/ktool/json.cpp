#include "tools/ktool/json.h"

#include "support/files.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ktool {

std::string jsonString(const std::string& s) {
    // Decoding replaces every ill-formed part with U+FFFD.
    std::string out = "\"";
    for (uint32_t c : kt::decodeUtf8(s)) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", (unsigned)c);
            out += esc;
        } else
            kt::appendUtf8(out, c);
    }
    return out + "\"";
}

namespace {
template <typename T> std::string shortestNumber(T v) {
    if (!std::isfinite(v)) return "null";
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("null");
}
} // namespace

std::string jsonNumber(double v) {
    return shortestNumber(v);
}

std::string jsonNumber(float v) {
    return shortestNumber(v);
}

} // namespace ktool
