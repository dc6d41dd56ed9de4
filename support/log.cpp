#include "support/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace kt {

namespace {
// The host's log function. Written only by SetLogCallback; read without a
// lock (a pointer-sized atomic keeps that well defined).
std::atomic<HostLogFn> hostLog{nullptr};
} // namespace

void setHostLog(HostLogFn fn) {
    hostLog.store(fn, std::memory_order_release);
}

void logMessage(const char* fmt, ...) {
    HostLogFn fn = hostLog.load(std::memory_order_acquire);
    if (!fn) return;
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // A formatting error leaves the buffer undefined; such a message is dropped.
    if (n < 0) return;
    buffer[sizeof buffer - 1] = 0;
    fn(buffer);
}

int formatDisplay(char (&buffer)[64], const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    buffer[sizeof buffer - 1] = 0;
    if (n < 0) {
        buffer[0] = 0;
        n = 0;
    }
    return n;
}

double steadySeconds() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now(); // thread-safe one-time initialisation
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - origin).count() / 1e9;
}

} // namespace kt
