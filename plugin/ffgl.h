// The FFGL 2.1 binary interface between a host and this plugin: the value
// union, the structures the host passes by pointer, the function codes and
// the constants. Layouts are pinned below for the 64-bit targets the hosts
// load (x86-64 Windows/Linux/macOS, arm64 macOS); a change that moves a
// field fails to compile instead of corrupting a host's memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 8, "FFGL 2.1 hosts load 64-bit plugins only");

#if defined(_WIN32)
#define FF_CALL __stdcall
#define FF_EXPORT extern "C" __declspec(dllexport)
#else
#define FF_CALL
#define FF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

typedef uint32_t FFUInt32;
typedef uint32_t FFResult;
typedef void* FFInstanceID;

// One argument or result of plugMain. Numbers (and float bits) travel in the
// low 32 bits only; pointers use the whole width.
union FFMixed {
    FFUInt32 UIntValue;
    void* PointerValue;
};
static_assert(sizeof(FFMixed) == 8);

// A number argument or result: the whole union is zeroed before the low
// 32 bits are written.
inline FFMixed ffNumber(FFUInt32 v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}

// A pointer argument or result, using the whole width.
inline FFMixed ffPointer(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

// Floats travel as their raw IEEE-754 bits.
inline FFUInt32 ffFloatBits(float f) {
    return std::bit_cast<FFUInt32>(f);
}
inline float ffBitsFloat(FFUInt32 bits) {
    return std::bit_cast<float>(bits);
}

// --- results, booleans, plugin types -----------------------------------------

constexpr FFUInt32 FF_SUCCESS = 0;
constexpr FFUInt32 FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;

constexpr FFUInt32 FF_EFFECT = 0;
constexpr FFUInt32 FF_SOURCE = 1;
constexpr FFUInt32 FF_MIXER = 2;

// --- function codes ------------------------------------------------------------

enum FFFunctionCode : FFUInt32 {
    FF_GET_INFO = 0,
    FF_INITIALISE = 1, // retired in 2.0: answered with FF_FAIL
    FF_DEINITIALISE = 2,
    FF_PROCESSFRAME = 3, // retired CPU call
    FF_GET_NUM_PARAMETERS = 4,
    FF_GET_PARAMETER_NAME = 5,
    FF_GET_PARAMETER_DEFAULT = 6,
    FF_GET_PARAMETER_DISPLAY = 7,
    FF_SET_PARAMETER = 8,
    FF_GET_PARAMETER = 9,
    FF_GET_PLUGIN_CAPS = 10,
    FF_INSTANTIATE = 11,   // retired CPU call
    FF_DEINSTANTIATE = 12, // retired CPU call
    FF_GET_EXTENDED_INFO = 13,
    FF_PROCESSFRAMECOPY = 14, // retired CPU call
    FF_GET_PARAMETER_TYPE = 15,
    FF_GET_INPUT_STATUS = 16,
    FF_PROCESS_OPENGL = 17,
    FF_INSTANTIATE_GL = 18,
    FF_DEINSTANTIATE_GL = 19,
    FF_SET_TIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
    FF_INITIALISE_V2 = 34,
    FF_GET_PARAMETER_ELEMENT_NAME = 35,
    FF_GET_PARAMETER_ELEMENT_VALUE = 36,
    FF_SET_PARAMETER_ELEMENT_VALUE = 37,
    FF_SET_BEATINFO = 38,
    FF_SET_HOSTINFO = 39,
    FF_SET_SAMPLERATE = 40,
    FF_GET_RANGE = 41,
    FF_GET_THUMBNAIL = 42,
    FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
    FF_GET_FILE_PARAMETER_EXTENSION = 44,
    FF_GET_PARAMETER_VISIBILITY = 45,
    FF_GET_PARAMETER_EVENTS = 46,
    FF_GET_NUM_ELEMENT_SEPARATORS = 47,
    FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
    FF_ENABLE_PLUGIN_CAP = 49,
    FF_GET_PARAM_GROUP = 50,
    FF_GET_PARAM_DISPLAY_NAME = 51,
};

// --- capabilities (FF_GET_PLUGIN_CAPS) -------------------------------------------

constexpr FFUInt32 FF_CAP_SET_TIME = 5;
constexpr FFUInt32 FF_CAP_MINIMUM_INPUT_FRAMES = 10;
constexpr FFUInt32 FF_CAP_MAXIMUM_INPUT_FRAMES = 11;
constexpr FFUInt32 FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16;

// --- parameter types, usage, input status, events --------------------------------

constexpr FFUInt32 FF_TYPE_BOOLEAN = 0;
constexpr FFUInt32 FF_TYPE_EVENT = 1;
constexpr FFUInt32 FF_TYPE_RED = 2;
constexpr FFUInt32 FF_TYPE_GREEN = 3;
constexpr FFUInt32 FF_TYPE_BLUE = 4;
constexpr FFUInt32 FF_TYPE_XPOS = 5;
constexpr FFUInt32 FF_TYPE_YPOS = 6;
constexpr FFUInt32 FF_TYPE_STANDARD = 10;
constexpr FFUInt32 FF_TYPE_OPTION = 11;
constexpr FFUInt32 FF_TYPE_BUFFER = 12;
constexpr FFUInt32 FF_TYPE_INTEGER = 13;
constexpr FFUInt32 FF_TYPE_FILE = 14;
constexpr FFUInt32 FF_TYPE_TEXT = 100;
constexpr FFUInt32 FF_TYPE_HUE = 200;
constexpr FFUInt32 FF_TYPE_SATURATION = 201;
constexpr FFUInt32 FF_TYPE_BRIGHTNESS = 202;
constexpr FFUInt32 FF_TYPE_ALPHA = 203;

constexpr FFUInt32 FF_USAGE_STANDARD = 0;
constexpr FFUInt32 FF_USAGE_FFT = 1;

constexpr FFUInt32 FF_INPUT_NOTINUSE = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;

constexpr uint64_t FF_EVENT_FLAG_VISIBILITY = 0x01;

// --- structures ------------------------------------------------------------------

struct PluginInfoStruct {
    FFUInt32 APIMajorVersion;
    FFUInt32 APIMinorVersion;
    char PluginUniqueID[4]; // not terminated
    char PluginName[16];    // not terminated when full
    FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct {
    FFUInt32 PluginMajorVersion;
    FFUInt32 PluginMinorVersion;
    const char* Description;
    const char* About;
    FFUInt32 FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

// x, y: bottom-left corner. The host's pointer dies after the call.
struct FFGLViewportStruct {
    FFUInt32 x, y, width, height;
};

// The content fills Width x Height of a HardwareWidth x HardwareHeight
// GL_TEXTURE_2D allocation.
struct FFGLTextureStruct {
    FFUInt32 Width, Height;
    FFUInt32 HardwareWidth, HardwareHeight;
    FFUInt32 Handle;
};

struct ProcessOpenGLStruct {
    FFUInt32 numInputTextures;
    FFGLTextureStruct** inputTextures; // entries may be null
    FFUInt32 HostFBO;                  // framebuffer bound on entry; 0 = default
};

struct SetParameterStruct {
    FFUInt32 ParameterNumber;
    FFMixed NewParameterValue; // float bits, or a host-owned text
};

struct RangeStruct {
    float min, max;
};

struct GetRangeStruct {
    FFUInt32 parameterNumber;
    RangeStruct range;
};

struct SetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
    FFMixed NewParameterValue; // float bits
};

struct GetParameterElementNameStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};

struct GetParameterElementValueStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ElementNumber;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct GetThumbnailStruct {
    FFUInt32 width, height;
    void* rgbaPixelBuffer;
};

struct GetFileParameterExtensionStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 ExtensionNumber;
};

struct ParamEventStruct {
    FFUInt32 ParameterNumber;
    uint64_t eventFlags;
};

struct GetParamEventsStruct {
    FFUInt32 numEvents;
    ParamEventStruct* events;
};

// The plugin copies at most maxToWrite bytes and writes no terminator.
struct StringBufferStruct {
    char* address;
    FFUInt32 maxToWrite;
};

struct GetStringStruct {
    FFUInt32 parameterNumber;
    StringBufferStruct stringBuffer;
};

struct GetSeparatorElementIndexStruct {
    FFUInt32 ParameterNumber;
    FFUInt32 SeparatorIndex;
};

// The host's log function, handed over through SetLogCallback.
typedef void(FF_CALL* FFLogCallback)(const char* message);

// The two exports as a host resolves them from a loaded library.
typedef FFMixed(FF_CALL* FFPlugMainFunc)(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);
typedef void(FF_CALL* FFSetLogCallbackFunc)(FFLogCallback callback);

// --- pinned layouts (64-bit) -------------------------------------------------------

#define KT_FFGL_LAYOUT(T, size) static_assert(sizeof(T) == (size), #T " size")
#define KT_FFGL_AT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field " offset")

KT_FFGL_LAYOUT(PluginInfoStruct, 32);
KT_FFGL_AT(PluginInfoStruct, APIMinorVersion, 4);
KT_FFGL_AT(PluginInfoStruct, PluginUniqueID, 8);
KT_FFGL_AT(PluginInfoStruct, PluginName, 12);
KT_FFGL_AT(PluginInfoStruct, PluginType, 28);

KT_FFGL_LAYOUT(PluginExtendedInfoStruct, 40);
KT_FFGL_AT(PluginExtendedInfoStruct, PluginMinorVersion, 4);
KT_FFGL_AT(PluginExtendedInfoStruct, Description, 8);
KT_FFGL_AT(PluginExtendedInfoStruct, About, 16);
KT_FFGL_AT(PluginExtendedInfoStruct, FreeFrameExtendedDataSize, 24);
KT_FFGL_AT(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock, 32);

KT_FFGL_LAYOUT(FFGLViewportStruct, 16);
KT_FFGL_AT(FFGLViewportStruct, y, 4);
KT_FFGL_AT(FFGLViewportStruct, width, 8);
KT_FFGL_AT(FFGLViewportStruct, height, 12);

KT_FFGL_LAYOUT(FFGLTextureStruct, 20);
KT_FFGL_AT(FFGLTextureStruct, Height, 4);
KT_FFGL_AT(FFGLTextureStruct, HardwareWidth, 8);
KT_FFGL_AT(FFGLTextureStruct, HardwareHeight, 12);
KT_FFGL_AT(FFGLTextureStruct, Handle, 16);

KT_FFGL_LAYOUT(ProcessOpenGLStruct, 24);
KT_FFGL_AT(ProcessOpenGLStruct, inputTextures, 8);
KT_FFGL_AT(ProcessOpenGLStruct, HostFBO, 16);

KT_FFGL_LAYOUT(SetParameterStruct, 16);
KT_FFGL_AT(SetParameterStruct, NewParameterValue, 8);

KT_FFGL_LAYOUT(RangeStruct, 8);
KT_FFGL_LAYOUT(GetRangeStruct, 12);
KT_FFGL_AT(GetRangeStruct, range, 4);
static_assert(offsetof(GetRangeStruct, range) + offsetof(RangeStruct, max) == 8,
              "GetRangeStruct.range.max offset");

KT_FFGL_LAYOUT(SetParameterElementValueStruct, 16);
KT_FFGL_AT(SetParameterElementValueStruct, ElementNumber, 4);
KT_FFGL_AT(SetParameterElementValueStruct, NewParameterValue, 8);

KT_FFGL_LAYOUT(GetParameterElementNameStruct, 8);
KT_FFGL_AT(GetParameterElementNameStruct, ElementNumber, 4);
KT_FFGL_LAYOUT(GetParameterElementValueStruct, 8);
KT_FFGL_AT(GetParameterElementValueStruct, ElementNumber, 4);

KT_FFGL_LAYOUT(SetBeatinfoStruct, 8);
KT_FFGL_AT(SetBeatinfoStruct, barPhase, 4);

KT_FFGL_LAYOUT(SetHostinfoStruct, 16);
KT_FFGL_AT(SetHostinfoStruct, version, 8);

KT_FFGL_LAYOUT(GetThumbnailStruct, 16);
KT_FFGL_AT(GetThumbnailStruct, height, 4);
KT_FFGL_AT(GetThumbnailStruct, rgbaPixelBuffer, 8);

KT_FFGL_LAYOUT(GetFileParameterExtensionStruct, 8);
KT_FFGL_AT(GetFileParameterExtensionStruct, ExtensionNumber, 4);

KT_FFGL_LAYOUT(ParamEventStruct, 16);
KT_FFGL_AT(ParamEventStruct, eventFlags, 8);
KT_FFGL_LAYOUT(GetParamEventsStruct, 16);
KT_FFGL_AT(GetParamEventsStruct, events, 8);

KT_FFGL_LAYOUT(StringBufferStruct, 16);
KT_FFGL_AT(StringBufferStruct, maxToWrite, 8);
KT_FFGL_LAYOUT(GetStringStruct, 24);
KT_FFGL_AT(GetStringStruct, stringBuffer, 8);

KT_FFGL_LAYOUT(GetSeparatorElementIndexStruct, 8);
KT_FFGL_AT(GetSeparatorElementIndexStruct, SeparatorIndex, 4);

#undef KT_FFGL_LAYOUT
#undef KT_FFGL_AT

// --- the exports -------------------------------------------------------------------

FF_EXPORT FFMixed FF_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);
FF_EXPORT void FF_CALL SetLogCallback(FFLogCallback callback);
