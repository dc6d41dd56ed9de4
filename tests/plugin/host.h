// Calls into plugMain the way a host makes them: numbers with garbage in the
// upper 32 bits of FFMixed, results read as raw unions.
#pragma once

#include "plugin/ffgl.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace kt::test {

using PlugMainFn = FFPlugMainFunc;

// The upper half a careless 64-bit host may leave in a number argument.
constexpr uint64_t kUpperGarbage = 0xA5A5A5A500000000ull;

// The number goes in the low 32 bits and kUpperGarbage fills the upper half, so plugMain must read
// only the low half. memcpy places the bits into the union.
inline FFMixed numberArg(FFUInt32 v) {
    uint64_t bits = kUpperGarbage | v;
    FFMixed m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

inline FFMixed pointerArg(const void* p) {
    return ffPointer(p);
}

// Returns the whole 64-bit content of a result, so a test can check that numeric answers leave the
// upper half zero.
inline uint64_t rawBits(FFMixed m) {
    uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    return bits;
}

// Floats travel as their bit pattern in UIntValue.
inline float floatOf(FFMixed m) {
    return ffBitsFloat(m.UIntValue);
}

inline FFUInt32 bitsOf(float f) {
    return ffFloatBits(f);
}

// One plugin's entry point with small typed wrappers.
struct Host {
    PlugMainFn plugMain = nullptr;

    // Sends a caller-built FFMixed, for arguments that numberArg and pointerArg cannot express,
    // such as float bits where a pointer is expected.
    FFMixed call(FFUInt32 code, FFMixed in, FFInstanceID id = nullptr) const {
        return plugMain(code, in, id);
    }
    FFMixed num(FFUInt32 code, FFUInt32 arg = 0, FFInstanceID id = nullptr) const {
        return plugMain(code, numberArg(arg), id);
    }
    FFMixed ptr(FFUInt32 code, const void* arg, FFInstanceID id = nullptr) const {
        return plugMain(code, pointerArg(arg), id);
    }

    FFUInt32 paramCount() const { return num(FF_GET_NUM_PARAMETERS).UIntValue; }
    // Reads at most 16 bytes, so a name without a terminator in its 16-byte field is cut there; a
    // null pointer becomes "<null>".
    std::string name(FFUInt32 i) const {
        const char* s = static_cast<const char*>(num(FF_GET_PARAMETER_NAME, i).PointerValue);
        return s ? std::string(s, strnlen(s, 16)) : std::string("<null>");
    }
    FFUInt32 type(FFUInt32 i) const { return num(FF_GET_PARAMETER_TYPE, i).UIntValue; }
    // FF_GET_PARAMETER_DEFAULT answers with float bits for number parameters and with a pointer
    // for text ones, hence two readers of the same code.
    float defaultValue(FFUInt32 i) const { return floatOf(num(FF_GET_PARAMETER_DEFAULT, i)); }
    std::string defaultText(FFUInt32 i) const {
        const char* s = static_cast<const char*>(num(FF_GET_PARAMETER_DEFAULT, i).PointerValue);
        return s ? s : "<null>";
    }
    RangeStruct range(FFUInt32 i) const {
        // The -99 values stay in the struct if the plugin does not write it, so an unanswered
        // query cannot pass for a real range.
        GetRangeStruct r{i, {-99.f, -99.f}};
        ptr(FF_GET_RANGE, &r);
        return r.range;
    }
    std::string group(FFUInt32 i) const {
        char buffer[64] = {};
        // The plugin may write one byte less than the zeroed 64-byte buffer, so the last byte
        // always remains a terminator.
        GetStringStruct s{i, {buffer, sizeof buffer - 1}};
        if (ptr(FF_GET_PARAM_GROUP, &s).UIntValue != FF_SUCCESS) return "<fail>";
        return buffer;
    }
    FFUInt32 elementCount(FFUInt32 i) const { return num(FF_GET_NUM_PARAMETER_ELEMENTS, i).UIntValue; }
    std::string elementName(FFUInt32 i, FFUInt32 e) const {
        GetParameterElementNameStruct s{i, e};
        const char* n = static_cast<const char*>(ptr(FF_GET_PARAMETER_ELEMENT_NAME, &s).PointerValue);
        return n ? n : "<null>";
    }
    float elementValue(FFUInt32 i, FFUInt32 e) const {
        GetParameterElementValueStruct s{i, e};
        return floatOf(ptr(FF_GET_PARAMETER_ELEMENT_VALUE, &s));
    }

    // Instance calls.
    FFInstanceID instantiate(FFUInt32 width, FFUInt32 height) const {
        FFGLViewportStruct vp{0, 0, width, height};
        FFMixed r = ptr(FF_INSTANTIATE_GL, &vp);
        // Only FF_FAIL with a zero upper half counts as failure; any other value is the instance
        // pointer, even one whose low 32 bits equal FF_FAIL.
        if (r.UIntValue == FF_FAIL && (rawBits(r) >> 32) == 0) return nullptr;
        return r.PointerValue;
    }
    FFUInt32 setFloat(FFInstanceID id, FFUInt32 i, float v) const {
        // The value goes in as float bits with garbage in the upper half, exactly like a number
        // argument.
        SetParameterStruct s{i, numberArg(bitsOf(v))};
        return ptr(FF_SET_PARAMETER, &s, id).UIntValue;
    }
    FFUInt32 setText(FFInstanceID id, FFUInt32 i, const char* text) const {
        // The text goes in as a pointer in the same struct; the tests reuse their buffer after the
        // call, so the plugin has to copy it.
        SetParameterStruct s{i, pointerArg(text)};
        return ptr(FF_SET_PARAMETER, &s, id).UIntValue;
    }
    float getFloat(FFInstanceID id, FFUInt32 i) const { return floatOf(num(FF_GET_PARAMETER, i, id)); }
    // FF_GET_PARAMETER returns a pointer for text parameters, read here as a string, with null
    // becoming "<null>".
    std::string getText(FFInstanceID id, FFUInt32 i) const {
        const char* s = static_cast<const char*>(num(FF_GET_PARAMETER, i, id).PointerValue);
        return s ? s : "<null>";
    }
    std::string display(FFInstanceID id, FFUInt32 i) const {
        const char* s = static_cast<const char*>(num(FF_GET_PARAMETER_DISPLAY, i, id).PointerValue);
        return s ? s : "<null>";
    }
};

} // namespace kt::test
