// The host binding through this binary's own plugMain, which serves the
// probe plugin (tests/plugin/probe.cpp) exactly as it serves Typography in
// the plugin libraries.
#include "plugin/host_extensions.h"
#include "tests/common/common.h"
#include "tests/plugin/gl_target.h"
#include "tests/plugin/host.h"
#include "tests/plugin/probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace kt::test {
namespace {

const Host host{&plugMain};

// The probe's parameters, in registration order.
constexpr FFUInt32 kRows = 0, kCount = 1, kOn = 2, kRestart = 3, kMode = 4, kText = 5, kImage = 6, kRed = 7,
                   kAudio = 11, kLongName = 12, kParamCount = 13;

bool failed(FFMixed r) {
    return r.UIntValue == FF_FAIL;
}

class HostBinding : public ::testing::Test {
protected:
    void SetUp() override { resetProbe(); }
    void TearDown() override {
        if (instance) {
            EXPECT_EQ(host.num(FF_DEINSTANTIATE_GL, 0, instance).UIntValue, FF_SUCCESS);
        }
        resetProbe();
    }
    // A drawing instance; skips the test when no GL context can be had.
    FFInstanceID drawingInstance() {
        if (!glAvailable()) return nullptr;
        instance = host.instantiate(16, 8);
        EXPECT_NE(instance, nullptr);
        return instance;
    }
    FFInstanceID instance = nullptr;
};

#define NEED_INSTANCE(id)                                                                                    \
    FFInstanceID id = drawingInstance();                                                                     \
    KT_NEED(id, "a headless OpenGL 4.1 context")

TEST_F(HostBinding, IdentifiesThePluginBeforeAnyInitialisation) {
    // Deinitialising first drops the descriptive instance, so everything
    // below runs as in a freshly loaded library.
    ASSERT_EQ(host.num(FF_DEINITIALISE).UIntValue, FF_SUCCESS);

    auto* info = static_cast<const PluginInfoStruct*>(host.num(FF_GET_INFO).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    EXPECT_EQ(std::string(info->PluginUniqueID, 4), "KTT0");
    // A longer name fills the 16-byte field without a terminator.
    EXPECT_EQ(std::string(info->PluginName, 16), "Probe Plugin Nam");
    EXPECT_EQ(info->PluginType, FF_SOURCE);

    auto* ext = static_cast<const PluginExtendedInfoStruct*>(host.num(FF_GET_EXTENDED_INFO).PointerValue);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 3u);
    EXPECT_EQ(ext->PluginMinorVersion, 7u);
    EXPECT_STREQ(ext->Description, "probe description");
    EXPECT_STREQ(ext->About, "probe about");
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);

    // Descriptive queries work before FF_INITIALISE_V2 and without GL.
    EXPECT_EQ(host.paramCount(), kParamCount);
    EXPECT_EQ(host.num(FF_INITIALISE_V2).UIntValue, FF_SUCCESS);
    EXPECT_EQ(host.paramCount(), kParamCount);
    EXPECT_EQ(probeCounters().initGLCalls, 0);
}

TEST_F(HostBinding, RefusesRetiredAndUnknownCodes) {
    // FF_INITIALISE must fail so that hosts from before FFGL 2.0 refuse us.
    for (FFUInt32 code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 51u, 52u, 1000u, 0xFFFFFFFFu}) {
        FFMixed r = host.num(code, 0);
        EXPECT_EQ(rawBits(r), (uint64_t)FF_FAIL) << "code " << code;
    }
}

TEST_F(HostBinding, InstanceCallsNeedALiveHandle) {
    int notAnInstance = 0;
    SetParameterStruct set{kRows, numberArg(bitsOf(2.f))};
    for (FFInstanceID id : {(FFInstanceID) nullptr, (FFInstanceID)&notAnInstance}) {
        for (FFUInt32 code : {7u, 8u, 9u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 37u, 38u, 39u, 40u, 46u, 49u}) {
            FFMixed r = host.ptr(code, &set, id);
            EXPECT_EQ(r.UIntValue, FF_FAIL) << "code " << code;
        }
    }
}

TEST_F(HostBinding, ReadsNumbersFromTheLow32BitsAndZeroesNumericResults) {
    // numberArg() always sets the upper half; the answers must not notice.
    for (FFUInt32 code :
         {(FFUInt32)FF_GET_NUM_PARAMETERS, (FFUInt32)FF_GET_PARAMETER_TYPE, (FFUInt32)FF_GET_PARAMETER_USAGE,
          (FFUInt32)FF_GET_NUM_PARAMETER_ELEMENTS, (FFUInt32)FF_GET_PLUGIN_CAPS}) {
        FFMixed r = host.num(code, kMode);
        EXPECT_EQ(rawBits(r) >> 32, 0u) << "code " << code;
    }
    EXPECT_EQ(host.type(kMode), FF_TYPE_OPTION);
    EXPECT_EQ(rawBits(host.num(FF_GET_PARAMETER_DEFAULT, kRows)), (uint64_t)bitsOf(13.f));
}

TEST_F(HostBinding, DescribesEveryParameter) {
    struct Row {
        FFUInt32 index;
        const char* name;
        FFUInt32 type;
        float def;
        float min, max;
        const char* group;
        FFUInt32 elements;
        FFUInt32 usage;
    };
    const Row rows[] = {
        {kRows, "Rows", FF_TYPE_STANDARD, 13.f, 1.f, 60.f, "Numbers", 0, FF_USAGE_STANDARD},
        {kCount, "Count", FF_TYPE_INTEGER, 3.f, -5.f, 10.f, "Numbers", 0, FF_USAGE_STANDARD},
        {kOn, "On", FF_TYPE_BOOLEAN, 1.f, 0.f, 1.f, "Numbers", 0, FF_USAGE_STANDARD},
        {kRestart, "Restart", FF_TYPE_EVENT, 0.f, 0.f, 1.f, "Numbers", 0, FF_USAGE_STANDARD},
        {kMode, "Mode", FF_TYPE_OPTION, 1.f, 0.f, 3.f, "Words", 4, FF_USAGE_STANDARD},
        {kRed, "Foreground", FF_TYPE_RED, 1.f, 0.f, 1.f, "", 0, FF_USAGE_STANDARD},
        {kRed + 1, "Foreground G", FF_TYPE_GREEN, 0.92f, 0.f, 1.f, "", 0, FF_USAGE_STANDARD},
        {kRed + 2, "Foreground B", FF_TYPE_BLUE, 0.f, 0.f, 1.f, "", 0, FF_USAGE_STANDARD},
        {kRed + 3, "Foreground A", FF_TYPE_ALPHA, 1.f, 0.f, 1.f, "", 0, FF_USAGE_STANDARD},
        {kAudio, "Audio", FF_TYPE_BUFFER, 0.f, 0.f, 1.f, "Audio", 32, FF_USAGE_FFT},
        {kLongName, "A name longer th", FF_TYPE_STANDARD, 0.25f, 0.f, 1.f, "Audio", 0, FF_USAGE_STANDARD},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(host.name(r.index), r.name);
        EXPECT_EQ(host.type(r.index), r.type);
        EXPECT_EQ(host.defaultValue(r.index), r.def);
        RangeStruct range = host.range(r.index);
        EXPECT_EQ(range.min, r.min);
        EXPECT_EQ(range.max, r.max);
        EXPECT_EQ(host.group(r.index), r.group);
        EXPECT_EQ(host.elementCount(r.index), r.elements);
        EXPECT_EQ(host.num(FF_GET_PARAMETER_USAGE, r.index).UIntValue, r.usage);
        EXPECT_EQ(host.num(FF_GET_PARAMETER_VISIBILITY, r.index).UIntValue, 1u);
    }
    // The stored name is cut at 16 characters and still terminated.
    const char* longName = static_cast<const char*>(host.num(FF_GET_PARAMETER_NAME, kLongName).PointerValue);
    EXPECT_STREQ(longName, "A name longer th");

    // Option entries carry their labels and the values 0, 1, 2 ...
    for (FFUInt32 e = 0; e < 4; ++e) {
        EXPECT_EQ(host.elementName(kMode, e), probeModeLabels()[e]);
        EXPECT_EQ(host.elementValue(kMode, e), (float)e);
    }
    EXPECT_EQ(host.elementName(kMode, 4), "<null>");

    // Text and file kinds report their default text and extensions.
    EXPECT_EQ(host.type(kText), FF_TYPE_TEXT);
    EXPECT_EQ(host.defaultText(kText), "Morvo");
    EXPECT_EQ(host.type(kImage), FF_TYPE_FILE);
    EXPECT_EQ(host.defaultText(kImage), "");
    EXPECT_EQ(host.num(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, kImage).UIntValue, 2u);
    GetFileParameterExtensionStruct ext{kImage, 1};
    EXPECT_STREQ(static_cast<const char*>(host.ptr(FF_GET_FILE_PARAMETER_EXTENSION, &ext).PointerValue),
                 "jpg");
    ext.ExtensionNumber = 2;
    EXPECT_EQ(host.ptr(FF_GET_FILE_PARAMETER_EXTENSION, &ext).PointerValue, nullptr);
}

TEST_F(HostBinding, GlobalTextsOutliveTheDescriptiveInstance) {
    // Hosts read names, defaults, labels and extensions once at load and keep
    // the pointers; some deinitialise (deleting the descriptive instance)
    // whenever an instance is torn down. The texts must still be there, and
    // equal, when the host reads them again (AddressSanitizer sees a stale
    // read here as a use after free).
    GetParameterElementNameStruct label{kMode, 2};
    GetFileParameterExtensionStruct ext{kImage, 1};
    struct Kept {
        const char* pointer;
        std::string text;
    };
    auto keep = [](FFMixed r) {
        const char* p = static_cast<const char*>(r.PointerValue);
        return Kept{p, p ? p : "<null>"};
    };
    const Kept kept[] = {
        keep(host.num(FF_GET_PARAMETER_NAME, kRows)),
        keep(host.num(FF_GET_PARAMETER_NAME, kLongName)),
        keep(host.num(FF_GET_PARAMETER_DEFAULT, kText)),
        keep(host.ptr(FF_GET_PARAMETER_ELEMENT_NAME, &label)),
        keep(host.ptr(FF_GET_FILE_PARAMETER_EXTENSION, &ext)),
    };
    const std::string expected[] = {"Rows", "A name longer th", "Morvo", probeModeLabels()[2], "jpg"};
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(host.num(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
        for (size_t i = 0; i < std::size(kept); ++i) {
            ASSERT_NE(kept[i].pointer, nullptr);
            EXPECT_EQ(kept[i].text, expected[i]);
            EXPECT_STREQ(kept[i].pointer, expected[i].c_str()) << "a kept pointer went stale";
        }
        // Asking again rebuilds the descriptive instance and hands out the
        // same lasting texts, not new copies.
        EXPECT_EQ(host.num(FF_GET_PARAMETER_DEFAULT, kText).PointerValue, kept[2].pointer);
    }
}

TEST_F(HostBinding, AnswersBadIndicesAndNullStructsWithoutCrashing) {
    const FFUInt32 bad = kParamCount;
    EXPECT_EQ(host.num(FF_GET_PARAMETER_NAME, bad).PointerValue, nullptr);
    for (FFUInt32 code : {(FFUInt32)FF_GET_PARAMETER_DEFAULT, (FFUInt32)FF_GET_PARAMETER_TYPE,
                          (FFUInt32)FF_GET_NUM_PARAMETER_ELEMENTS, (FFUInt32)FF_GET_PARAMETER_USAGE,
                          (FFUInt32)FF_GET_NUM_FILE_PARAMETER_EXTENSIONS,
                          (FFUInt32)FF_GET_PARAMETER_VISIBILITY, (FFUInt32)FF_GET_NUM_ELEMENT_SEPARATORS})
        EXPECT_TRUE(failed(host.num(code, bad))) << "code " << code;

    GetRangeStruct range{bad, {0, 0}};
    EXPECT_TRUE(failed(host.ptr(FF_GET_RANGE, &range)));
    GetParameterElementValueStruct value{kMode, 9};
    EXPECT_TRUE(failed(host.ptr(FF_GET_PARAMETER_ELEMENT_VALUE, &value)));
    char buffer[8] = {};
    GetStringStruct group{bad, {buffer, 7}};
    EXPECT_TRUE(failed(host.ptr(FF_GET_PARAM_GROUP, &group)));

    // Every struct-taking query with a null pointer.
    for (FFUInt32 code : {(FFUInt32)FF_GET_RANGE, (FFUInt32)FF_GET_PARAMETER_ELEMENT_VALUE,
                          (FFUInt32)FF_GET_PARAM_GROUP, (FFUInt32)FF_GET_THUMBNAIL})
        EXPECT_TRUE(failed(host.ptr(code, nullptr))) << "code " << code;
    for (FFUInt32 code : {(FFUInt32)FF_GET_PARAMETER_ELEMENT_NAME, (FFUInt32)FF_GET_FILE_PARAMETER_EXTENSION})
        EXPECT_EQ(host.ptr(code, nullptr).PointerValue, nullptr) << "code " << code;
}

TEST_F(HostBinding, CopiesGroupNamesWithinTheHostsLimit) {
    struct Case {
        FFUInt32 index;
        FFUInt32 maxToWrite;
        FFUInt32 result;
        std::string written; // buffer contents up to the sentinels
    };
    const Case cases[] = {
        {kRows, 64, FF_SUCCESS, "Numbers"},
        {kRows, 3, FF_SUCCESS, "Num"}, // cut, and no terminator written
        {kRed, 64, FF_SUCCESS, ""},    // no group: nothing written
        {kRows, 0, FF_FAIL, ""},       // nothing may be written at all
    };
    for (const Case& c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        GetStringStruct s{c.index, {buffer, c.maxToWrite}};
        EXPECT_EQ(host.ptr(FF_GET_PARAM_GROUP, &s).UIntValue, c.result);
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
        EXPECT_EQ(buffer[c.written.size()], '#') << "wrote past the group name";
    }
}

TEST_F(HostBinding, ReportsCapabilities) {
    const std::pair<FFUInt32, FFUInt32> caps[] = {
        {FF_CAP_SET_TIME, FF_FALSE}, // the host's time is never used
        {FF_CAP_MINIMUM_INPUT_FRAMES, 0},
        {FF_CAP_MAXIMUM_INPUT_FRAMES, 0},
        {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, FF_FALSE},
        {4, FF_FALSE}, // the retired "process OpenGL" capability
        {99, FF_FALSE},
    };
    for (auto [cap, answer] : caps)
        EXPECT_EQ(host.num(FF_GET_PLUGIN_CAPS, cap).UIntValue, answer) << "cap " << cap;
    EXPECT_EQ(host.num(FF_GET_PLUGIN_SHORT_NAME).PointerValue, nullptr);
    GetThumbnailStruct thumb{0, 0, nullptr};
    EXPECT_TRUE(failed(host.ptr(FF_GET_THUMBNAIL, &thumb)));
    EXPECT_EQ(host.num(FF_GET_NUM_ELEMENT_SEPARATORS, kMode).UIntValue, 0u);
}

TEST_F(HostBinding, InstantiationPushesEveryDefaultThenInitialisesGL) {
    NEED_INSTANCE(id);
    std::vector<std::string> expected;
    for (FFUInt32 i = 0; i < kParamCount; ++i)
        expected.push_back((i == kText || i == kImage ? "t:" : "f:") + std::to_string(i));
    EXPECT_EQ(probeCounters().setterLog, expected);
    EXPECT_EQ(probeCounters().initGLCalls, 1);
    const int alive = probeCounters().alive;

    EXPECT_EQ(host.num(FF_DEINSTANTIATE_GL, 0, id).UIntValue, FF_SUCCESS);
    instance = nullptr;
    EXPECT_EQ(probeCounters().deInitGLCalls, 1);
    EXPECT_EQ(probeCounters().alive, alive - 1);
    // The handle is stale now: every call with it fails instead of crashing.
    EXPECT_TRUE(failed(host.num(FF_DEINSTANTIATE_GL, 0, id)));
    EXPECT_TRUE(failed(host.num(FF_GET_PARAMETER, kRows, id)));
}

TEST_F(HostBinding, FailedInstantiationLeavesNothingBehind) {
    KT_NEED(glAvailable(), "a headless OpenGL 4.1 context");
    host.paramCount(); // make sure the descriptive instance exists
    const int alive = probeCounters().alive;

    probeSwitches().failInitGL = true;
    EXPECT_EQ(host.instantiate(16, 8), nullptr);
    EXPECT_EQ(probeCounters().alive, alive);
    EXPECT_EQ(probeCounters().deInitGLCalls, 1); // undone once by InitGL, not again by DeInitGL

    resetProbe();
    probeSwitches().throwInConstructor = true;
    EXPECT_EQ(host.instantiate(16, 8), nullptr);
    EXPECT_EQ(probeCounters().alive, alive);

    EXPECT_TRUE(failed(host.ptr(FF_INSTANTIATE_GL, nullptr)));

    // A descriptive instance that cannot be built fails the global queries.
    ASSERT_EQ(host.num(FF_DEINITIALISE).UIntValue, FF_SUCCESS);
    EXPECT_TRUE(failed(host.num(FF_GET_NUM_PARAMETERS)));
    EXPECT_TRUE(failed(host.num(FF_INITIALISE_V2)));
    EXPECT_EQ(host.num(FF_GET_PARAMETER_NAME, 0).PointerValue, nullptr);
    probeSwitches().throwInConstructor = false;
    EXPECT_EQ(host.paramCount(), kParamCount);
}

TEST_F(HostBinding, SetsAndGetsValuesAsRawFloatBits) {
    NEED_INSTANCE(id);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        FFUInt32 index;
        float value;
        FFUInt32 result;
        float stored;
    };
    const Case cases[] = {
        {kRows, 42.123456f, FF_SUCCESS, 42.123456f},
        {kRows, 500.f, FF_SUCCESS, 500.f}, // outside the range: stored unchanged
        {kRows, std::nanf(""), FF_FAIL, 500.f},
        {kRows, inf, FF_FAIL, 500.f},
        {kRows, -inf, FF_FAIL, 500.f},
        {kRows, -0.f, FF_SUCCESS, -0.f},
        {kCount, 7.f, FF_SUCCESS, 7.f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.setFloat(id, c.index, c.value), c.result) << c.value;
        EXPECT_EQ(host.num(FF_GET_PARAMETER, c.index, id).UIntValue, bitsOf(c.stored));
    }
    EXPECT_EQ(host.setFloat(id, kParamCount, 1.f), FF_FAIL);
    EXPECT_EQ(rawBits(host.num(FF_GET_PARAMETER, kParamCount, id)), (uint64_t)bitsOf(0.f));
    EXPECT_EQ(host.display(id, kParamCount), "");
}

TEST_F(HostBinding, CopiesTextsAndCutsThemAt8192Bytes) {
    NEED_INSTANCE(id);
    char hostBuffer[] = "Hello";
    EXPECT_EQ(host.setText(id, kText, hostBuffer), FF_SUCCESS);
    hostBuffer[0] = 'J'; // the host reuses its buffer after the call
    EXPECT_EQ(host.getText(id, kText), "Hello");
    EXPECT_EQ(host.display(id, kText), "Hello");

    const std::string big(10000, 'x');
    EXPECT_EQ(host.setText(id, kText, big.c_str()), FF_SUCCESS);
    EXPECT_EQ(host.getText(id, kText), big.substr(0, 8192));
    EXPECT_EQ(host.display(id, kText).size(), 8192u); // a text's display is not shortened

    EXPECT_EQ(host.setText(id, kImage, nullptr), FF_SUCCESS);
    EXPECT_EQ(host.getText(id, kImage), "");
    EXPECT_EQ(host.setText(id, kParamCount, "x"), FF_FAIL);
}

TEST_F(HostBinding, FormatsDisplayTexts) {
    NEED_INSTANCE(id);
    struct Case {
        FFUInt32 index;
        float value;
        std::string shown;
    };
    const Case cases[] = {
        {kRows, 13.f, "13.000"},
        {kRows, 0.15f, "0.150"},
        {kRows, -2.5f, "-2.500"},
        {kOn, 1.f, "1.000"},
        {kRed, 0.5f, "0.500"},
        {kCount, 2.5f, "3"}, // halves away from zero
        {kCount, -2.5f, "-3"},
        {kCount, 7.4f, "7"},
        {kCount, 3e9f, "2147483647"},
        {kMode, 1.f, "Background"},
        {kMode, 1.5f, std::string(63, 'L')}, // 1.5 rounds to 2; a 70-byte label shows 63 bytes
        {kMode, 2.49f, std::string(63, 'L')},
        {kMode, 7.f, "Cut Out"},
        {kMode, -3.f, "Off"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(host.setFloat(id, c.index, c.value), FF_SUCCESS);
        EXPECT_EQ(host.display(id, c.index), c.shown) << "value " << c.value;
    }
}

TEST_F(HostBinding, EventsFireOncePerRisingEdge) {
    NEED_INSTANCE(id);
    auto* probe = static_cast<Probe*>(static_cast<CFFGLPlugin*>(id));
    const std::pair<float, bool> steps[] = {
        {1.f, true},   {1.f, false}, {0.f, false}, {1.f, true}, {0.f, false}, {0.5f, false}, // not above 0.5
        {0.6f, true}, // the old value 0.5 counts as released
        {0.6f, false},
    };
    for (auto [value, fires] : steps) {
        ASSERT_EQ(host.setFloat(id, kRestart, value), FF_SUCCESS);
        EXPECT_EQ(probe->consumeEvent((int32_t)kRestart), fires) << "after " << value;
        EXPECT_FALSE(probe->consumeEvent((int32_t)kRestart));
    }
    // A refused value leaves the edge detector alone.
    ASSERT_EQ(host.setFloat(id, kRestart, 0.f), FF_SUCCESS);
    EXPECT_EQ(host.setFloat(id, kRestart, std::nanf("")), FF_FAIL);
    ASSERT_EQ(host.setFloat(id, kRestart, 1.f), FF_SUCCESS);
    EXPECT_TRUE(probe->consumeEvent((int32_t)kRestart));
}

TEST_F(HostBinding, BufferElementsFeedTheBandAverage) {
    NEED_INSTANCE(id);
    auto* probe = static_cast<Probe*>(static_cast<CFFGLPlugin*>(id));
    auto setElement = [&](FFUInt32 param, FFUInt32 element, float v) {
        SetParameterElementValueStruct s{param, element, numberArg(bitsOf(v))};
        return host.ptr(FF_SET_PARAMETER_ELEMENT_VALUE, &s, id).UIntValue;
    };
    for (FFUInt32 e = 0; e < 32; ++e) ASSERT_EQ(setElement(kAudio, e, (float)e), FF_SUCCESS);
    EXPECT_EQ(setElement(kAudio, 32, 1.f), FF_FAIL);
    EXPECT_EQ(setElement(kAudio, 0, std::nanf("")), FF_FAIL);
    EXPECT_EQ(setElement(kRows, 0, 1.f), FF_FAIL);

    struct Case {
        float from, to, mean;
    };
    const Case cases[] = {
        {0.f, 0.12f, 1.f},    // elements 0..2 (0.12 x 32 = 3.84)
        {0.f, 1.f, 15.5f},    // all 32
        {0.f, 0.f, 0.f},      // at least one element: element 0
        {-1.f, 0.01f, 0.f},   // start clamps to 0
        {0.99f, 0.5f, 31.f},  // start 31, end start + 1
        {2.f, 3.f, 31.f},     // start clamps to the last element
        {0.5f, 0.75f, 19.5f}, // 16..23
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(probe->bandAverage((int32_t)kAudio, c.from, c.to), c.mean) << c.from << ".." << c.to;
    EXPECT_EQ(probe->bandAverage((int32_t)kRows, 0.f, 1.f), 0.f);
    EXPECT_EQ(probe->bandAverage(-1, 0.f, 1.f), 0.f);
}

TEST_F(HostBinding, TakesBeatTimeHostInfoAndResize) {
    NEED_INSTANCE(id);
    auto* probe = static_cast<Probe*>(static_cast<CFFGLPlugin*>(id));
    struct Beat {
        float bpm, phase, keptBpm, keptPhase;
    };
    const Beat beats[] = {
        {1.f, 0.5f, 120.f, 0.5f}, // 1 is not above 1
        {999.9f, std::nanf(""), 999.9f, 0.5f},
        {1000.f, 0.25f, 999.9f, 0.25f}, // 1000 is not below 1000
        {std::numeric_limits<float>::infinity(), -0.f, 999.9f, -0.f},
        {128.f, 0.75f, 128.f, 0.75f},
    };
    for (const Beat& b : beats) {
        SetBeatinfoStruct s{b.bpm, b.phase};
        EXPECT_EQ(host.ptr(FF_SET_BEATINFO, &s, id).UIntValue, FF_SUCCESS);
        EXPECT_EQ(probe->bpm, b.keptBpm);
        EXPECT_EQ(probe->barPhase, b.keptPhase);
    }

    // The host's time is never read: hosts pass a pointer to seconds, a
    // pointer to milliseconds, or the raw bits of a float in place of the
    // pointer, and none of it may be dereferenced.
    double t = 1234.5;
    const uint64_t rawFloat = kUpperGarbage | bitsOf(1234.5f);
    FFMixed notAPointer;
    std::memcpy(&notAPointer, &rawFloat, sizeof notAPointer);
    EXPECT_EQ(host.ptr(FF_SET_TIME, &t, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(host.call(FF_SET_TIME, notAPointer, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(host.ptr(FF_SET_TIME, nullptr, id).UIntValue, FF_SUCCESS);

    std::string name = "Some Host", version = "7.1";
    SetHostinfoStruct info{name.c_str(), version.c_str()};
    EXPECT_EQ(host.ptr(FF_SET_HOSTINFO, &info, id).UIntValue, FF_SUCCESS);
    name[0] = 'X';
    EXPECT_EQ(probe->hostName, "Some Host");
    EXPECT_EQ(host.num(FF_SET_SAMPLERATE, 48000, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(probe->hostSampleRate, 48000u);

    FFGLViewportStruct vp{2, 3, 1280, 720};
    EXPECT_EQ(host.ptr(FF_RESIZE, &vp, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(probe->currentViewport.width, 1280u);
    EXPECT_EQ(probe->currentViewport.y, 3u);

    // Nothing is ever pending; a null list asks for the count.
    GetParamEventsStruct none{5, nullptr};
    EXPECT_EQ(host.ptr(FF_GET_PARAMETER_EVENTS, &none, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(none.numEvents, 0u);
    ParamEventStruct slots[2] = {};
    GetParamEventsStruct list{2, slots};
    EXPECT_EQ(host.ptr(FF_GET_PARAMETER_EVENTS, &list, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(list.numEvents, 0u);

    // Null structures are refused rather than read.
    for (FFUInt32 code :
         {(FFUInt32)FF_SET_PARAMETER, (FFUInt32)FF_RESIZE, (FFUInt32)FF_SET_PARAMETER_ELEMENT_VALUE,
          (FFUInt32)FF_SET_BEATINFO, (FFUInt32)FF_SET_HOSTINFO, (FFUInt32)FF_GET_PARAMETER_EVENTS,
          (FFUInt32)FF_PROCESS_OPENGL})
        EXPECT_TRUE(failed(host.ptr(code, nullptr, id))) << "code " << code;

    // The probe declares no inputs, and top-left orientation is not offered.
    EXPECT_TRUE(failed(host.num(FF_GET_INPUT_STATUS, 0, id)));
    EXPECT_TRUE(failed(host.num(FF_ENABLE_PLUGIN_CAP, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, id)));
    EXPECT_EQ(host.num(FF_CONNECT, 0, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(host.num(FF_DISCONNECT, 0, id).UIntValue, FF_SUCCESS);
}

// Our own hosts' calls: the frame clock follows the host's FF_SET_TIME only
// once KT_HOST_CLOCK asked for it, under the same rules as the steady clock;
// KT_FRAME_SETTLED says whether the last frame was final.
TEST_F(HostBinding, FollowsTheHostsTimeOnlyWhenAskedAndSaysWhenAFrameIsFinal) {
    NEED_INSTANCE(id);
    auto* probe = static_cast<Probe*>(static_cast<CFFGLPlugin*>(id));
    GlTarget target(16, 8);
    auto frameAt = [&](double seconds) {
        EXPECT_EQ(host.ptr(FF_SET_TIME, &seconds, id).UIntValue, FF_SUCCESS);
        ProcessOpenGLStruct f{0, nullptr, target.fbo};
        return host.ptr(FF_PROCESS_OPENGL, &f, id).UIntValue;
    };
    // Nothing is final before the first frame; the calls need an instance.
    EXPECT_EQ(host.num(KT_FRAME_SETTLED, 0, id).UIntValue, FF_FALSE);
    EXPECT_TRUE(failed(host.num(KT_FRAME_SETTLED, 0, nullptr)));
    EXPECT_TRUE(failed(host.num(KT_HOST_CLOCK, 0, nullptr)));
    // Not asked: the time is not even read.
    double ignored = 5000.0;
    EXPECT_EQ(host.ptr(FF_SET_TIME, &ignored, id).UIntValue, FF_SUCCESS);
    EXPECT_EQ(probe->hostTime, 0.0);

    EXPECT_EQ(host.num(KT_HOST_CLOCK, 0, id).UIntValue, FF_SUCCESS);
    struct Step {
        double hostTime, delta;
    };
    const Step steps[] = {
        {3.0, 1.0 / 60.0},          // first frame: nominal, wherever the host's time starts
        {3.0 + 1.0 / 30, 1.0 / 30}, // the host's step exactly
        {3.0 + 1.0 / 30, 0.0},      // the same time again: the animation stands
        {10.0, 0.1},                // a long step counts as 0.1 s
        {9.0, 0.0},
        {9.25, 0.1}, // backwards gives 0, then on from there
        {9.3, 0.05},
    };
    double total = 0;
    for (const Step& s : steps) {
        ASSERT_EQ(frameAt(s.hostTime), FF_SUCCESS);
        total += s.delta;
        EXPECT_NEAR(probe->deltaTime, s.delta, 1e-12) << "host time " << s.hostTime;
        EXPECT_NEAR(probe->time, total, 1e-12);
        // The probe builds nothing in the background: every frame is final.
        EXPECT_EQ(host.num(KT_FRAME_SETTLED, 0, id).UIntValue, FF_TRUE);
    }
    // A time that is no number, or no pointer at all, is refused and the
    // clock keeps the last good reading.
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(failed(host.ptr(FF_SET_TIME, &notANumber, id)));
    EXPECT_TRUE(failed(host.ptr(FF_SET_TIME, nullptr, id)));
    EXPECT_EQ(probe->hostTime, 9.3);
    // A frame whose hook throws is not final.
    probeSwitches().throwInRender = true;
    ProcessOpenGLStruct f{0, nullptr, target.fbo};
    EXPECT_TRUE(failed(host.ptr(FF_PROCESS_OPENGL, &f, id)));
    EXPECT_EQ(host.num(KT_FRAME_SETTLED, 0, id).UIntValue, FF_FALSE);
}

} // namespace
} // namespace kt::test
