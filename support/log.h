// Host log, monotonic clock and display formatting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt {

// Host log function handed over through SetLogCallback; null = logging off.
typedef void (*HostLogFn)(const char* message);
void setHostLog(HostLogFn fn);

// printf-style message of at most 1023 bytes to the host log; dropped when
// the host gave no log function. Every format starts with "Quarnix".
void logMessage(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// printf-style formatting into a caller's 64-byte display buffer (cut at 63
// bytes, always terminated). Returns the length the full text would have.
int formatDisplay(char (&buffer)[64], const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Seconds on the monotonic clock since the first call in this library.
double steadySeconds();

} // namespace kt
