// Host log slot, display formatting, the monotonic clock and the FNV-1a hash.
#include "support/hash.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>& received() {
    static std::vector<std::string> messages;
    return messages;
}
void captureLog(const char* message) {
    received().push_back(message);
}

// The slot starts empty: whatever is logged before a host function arrives
// is lost, not queued for later; a null function switches logging off again.
TEST(Log, MessagesWithoutHostFunctionAreDropped) {
    received().clear();
    kt::logMessage("Quarnix before any host function");
    kt::setHostLog(captureLog);
    kt::logMessage("Quarnix: %d font families (%d files) in %.0f ms", 12, 30, 41.6);
    kt::setHostLog(nullptr);
    kt::logMessage("Quarnix after switching off");
    kt::setHostLog(captureLog);
    kt::setHostLog(nullptr);
    // Nothing is prefixed or appended to the formatted text.
    EXPECT_EQ(received(), std::vector<std::string>{"Quarnix: 12 font families (30 files) in 42 ms"});
}

TEST(Log, LongMessageIsCutAt1023Bytes) {
    received().clear();
    kt::setHostLog(captureLog);
    const std::string log(3000, 'x');
    kt::logMessage("Quarnix shader '%s' failed: %s", "text", log.c_str());
    kt::logMessage("Quarnix %s", std::string(1023 - 8, 'y').c_str()); // exactly 1023 bytes
    kt::setHostLog(nullptr);
    ASSERT_EQ(received().size(), 2u);
    const std::string full = "Quarnix shader 'text' failed: " + log;
    EXPECT_EQ(received()[0], full.substr(0, 1023));
    EXPECT_EQ(received()[1], "Quarnix " + std::string(1015, 'y'));
}

#if defined(__GLIBC__)
// A text the formatter cannot produce (a wide character no encoding has)
// neither reaches the host as undefined bytes nor leaves a display undefined.
TEST(Log, FormattingErrorsGiveNoText) {
    const wchar_t invalid[] = {L'a', (wchar_t)0x7FFFFFFF, 0};
    received().clear();
    kt::setHostLog(captureLog);
    kt::logMessage("Quarnix %ls", invalid);
    kt::setHostLog(nullptr);
    EXPECT_TRUE(received().empty());

    char buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(kt::formatDisplay(buffer, "%ls", invalid), 0);
    EXPECT_EQ(buffer[0], 0);
}
#endif

TEST(Log, FormatDisplay) {
    struct Case {
        const char* what;
        int length;           // what formatDisplay returns
        std::string expected; // what the buffer holds
        int (*format)(char (&)[64]);
    } cases[] = {
        {"%.3f of one half", 5, "0.500", [](char(&b)[64]) { return kt::formatDisplay(b, "%.3f", 0.5); }},
        {"%.3f rounds", 5, "0.667", [](char(&b)[64]) { return kt::formatDisplay(b, "%.3f", 2.0 / 3.0); }},
        {"%d", 3, "-42", [](char(&b)[64]) { return kt::formatDisplay(b, "%d", -42); }},
        {"%s empty", 0, "", [](char(&b)[64]) { return kt::formatDisplay(b, "%s", ""); }},
        {"%s of 100 characters", 100, std::string(63, 'a'),
         [](char(&b)[64]) { return kt::formatDisplay(b, "%s", std::string(100, 'a').c_str()); }},
        {"%s of exactly 63 characters", 63, std::string(63, 'b'),
         [](char(&b)[64]) { return kt::formatDisplay(b, "%s", std::string(63, 'b').c_str()); }},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(c.format(buffer), c.length) << c.what;
        ASSERT_NE(std::memchr(buffer, 0, sizeof buffer), nullptr) << c.what << ": not terminated";
        EXPECT_EQ(std::string(buffer), c.expected) << c.what;
    }
}

TEST(Clock, SteadySecondsIsMonotonicAndInSeconds) {
    double previous = kt::steadySeconds();
    EXPECT_GE(previous, 0.0);
    for (int i = 0; i < 10000; ++i) {
        double now = kt::steadySeconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // A sleep lasts at least as long as asked, so this lower bound checks the
    // unit (seconds, not milli- or nanoseconds) without depending on speed.
    const double before = kt::steadySeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double elapsed = kt::steadySeconds() - before;
    EXPECT_GE(elapsed, 0.020);
    EXPECT_LT(elapsed, 1000.0);
}

TEST(Hash, Fnv1a64PublishedVectors) {
    struct Case {
        std::string input;
        uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kt::fnv1a64(c.input.data(), c.input.size()), c.hash) << "'" << c.input << "'";
        kt::Fnv1a64 h;
        h.text(c.input);
        EXPECT_EQ(h.value, c.hash) << "incremental '" << c.input << "'";
    }
}

// The incremental form continues one hash over several pieces, and numbers
// enter as their little-endian bytes.
TEST(Hash, IncrementalPiecesAndNumbers) {
    kt::Fnv1a64 pieces;
    pieces.text("foo");
    pieces.text("bar");
    EXPECT_EQ(pieces.value, kt::fnv1a64("foobar", 6));

    kt::Fnv1a64 number;
    number.u32(0x64636261u); // 'a' 'b' 'c' 'd' in little-endian order
    EXPECT_EQ(number.value, kt::fnv1a64("abcd", 4));

    kt::Fnv1a64 wide;
    wide.u64(0x6867666564636261ull);
    EXPECT_EQ(wide.value, kt::fnv1a64("abcdefgh", 8));

    kt::Fnv1a64 one, other;
    one.f32(1.0f);
    other.f32(-1.0f);
    EXPECT_NE(one.value, other.value);
}

} // namespace
