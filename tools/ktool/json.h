// JSON output of ktool's commands: strings and numbers as JSON texts.
#pragma once

#include <string>

namespace ktool {

// A JSON string (quotes included). Text is UTF-8; ill-formed parts become
// U+FFFD, so the output is always valid UTF-8.
std::string jsonString(const std::string& s);
// Shortest text that reads back as the same number; "null" when not finite.
std::string jsonNumber(double v);
std::string jsonNumber(float v);

} // namespace ktool
