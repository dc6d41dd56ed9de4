// libFuzzer target: host call sequences through plugMain, against the build
// this binary is linked with (fuzz_plugmain_effect, fuzz_plugmain_source),
// without GL. The input is read as a list of calls: function code, index,
// element, a float's bits and a text. Global calls go through plugMain with
// the structures a host passes; instance calls go through plugMain with
// handles it never handed out (they must fail without being followed), and
// the same operations run on an instance held here, as plugMain would route
// them, so the parameter code sees every value and text a host can send.
#include "plugin/ffgl_plugin.h"
#include "typography/typography.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint32_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= byte() << (8 * i);
        return v;
    }
    std::string text() {
        size_t n = byte();
        if (n == 255) n = 9000; // past the 8192-byte cut
        std::string t;
        for (size_t i = 0; i < n && at < size; ++i) t += (char)data[at++];
        return t;
    }
};

FFMixed number(uint32_t v) {
    return ffNumber(v);
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Input in{data, size};
    auto instance = std::make_unique<kt::Typography>();
    const uint32_t params = plugMain(FF_GET_NUM_PARAMETERS, number(0), nullptr).UIntValue;
    int bogus = 0;
    for (int calls = 0; in.more() && calls < 64; ++calls) {
        const uint32_t code = in.byte() % 56;
        // Small indices hit real parameters; now and then a huge one.
        const uint32_t raw = in.byte();
        const uint32_t index = raw < 200 ? raw % (params + 2) : in.u32();
        const uint32_t element = in.byte();
        const uint32_t bits = in.u32();
        const float value = ffBitsFloat(bits);
        const std::string text = in.text();

        // Global calls with the structures a host passes.
        GetRangeStruct range{index, {0, 0}};
        GetParameterElementNameStruct elementName{index, element};
        GetParameterElementValueStruct elementValue{index, element};
        GetFileParameterExtensionStruct extension{index, element};
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        GetStringStruct group{index, {buffer, element % 33}};
        GetSeparatorElementIndexStruct separator{index, element};
        FFGLViewportStruct viewport{0, 0, bits & 0xFFF, (bits >> 12) & 0xFFF};
        void* structs[] = {&range, &elementName, &elementValue, &extension, &group, &separator, &viewport};
        const bool wantsStruct = code == FF_GET_RANGE || code == FF_GET_PARAMETER_ELEMENT_NAME ||
                                 code == FF_GET_PARAMETER_ELEMENT_VALUE ||
                                 code == FF_GET_FILE_PARAMETER_EXTENSION || code == FF_GET_PARAM_GROUP ||
                                 code == FF_GET_SEPARATOR_ELEMENT_INDEX || code == FF_INSTANTIATE_GL;
        FFMixed arg = number(index);
        if (wantsStruct) {
            const int which = code == FF_GET_RANGE                      ? 0
                              : code == FF_GET_PARAMETER_ELEMENT_NAME   ? 1
                              : code == FF_GET_PARAMETER_ELEMENT_VALUE  ? 2
                              : code == FF_GET_FILE_PARAMETER_EXTENSION ? 3
                              : code == FF_GET_PARAM_GROUP              ? 4
                              : code == FF_GET_SEPARATOR_ELEMENT_INDEX  ? 5
                                                                        : 6;
            arg = ffPointer((element & 0x80) ? nullptr : structs[which]);
        }
        // Instance calls with handles plugMain never handed out: null, a
        // stack address, the instance held here (not one of plugMain's), or
        // raw bits. Each must fail without being followed.
        FFInstanceID handles[] = {nullptr, &bogus, instance.get(),
                                  reinterpret_cast<FFInstanceID>((uintptr_t)bits)};
        const FFInstanceID handle = handles[element % 4];
        if (code == FF_INSTANTIATE_GL) {
            // Without a GL context no instance can be made.
            check(plugMain(code, arg, nullptr).UIntValue == FF_FAIL);
            continue;
        }
        const FFMixed r = plugMain(code, arg, handle);
        if (code == FF_GET_PARAM_GROUP && r.UIntValue == FF_SUCCESS)
            check(group.stringBuffer.maxToWrite > 0 && buffer[group.stringBuffer.maxToWrite] == '#');
        if ((code == FF_GET_PARAMETER_NAME || code == FF_GET_PARAMETER_ELEMENT_NAME) && r.PointerValue)
            check(std::strlen(static_cast<const char*>(r.PointerValue)) < 100000);
        switch (code) {
        case FF_GET_PARAMETER_DISPLAY:
        case FF_SET_PARAMETER:
        case FF_GET_PARAMETER:
        case FF_GET_INPUT_STATUS:
        case FF_PROCESS_OPENGL:
        case FF_DEINSTANTIATE_GL:
        case FF_RESIZE:
        case FF_SET_PARAMETER_ELEMENT_VALUE:
        case FF_SET_BEATINFO:
        case FF_SET_HOSTINFO:
        case FF_GET_PARAMETER_EVENTS:
            check(r.UIntValue == FF_FAIL);
            break;
        default:
            break;
        }

        // The same operation on the instance held here.
        switch (code) {
        case FF_SET_PARAMETER: {
            const FFGLParamInfo* p = instance->GetParamInfo(index);
            if (p && (p->type == FF_TYPE_TEXT || p->type == FF_TYPE_FILE))
                instance->SetTextParameter(index, (element & 1) ? nullptr : text.c_str());
            else
                instance->SetFloatParameter(index, value);
            break;
        }
        case FF_GET_PARAMETER: {
            const FFGLParamInfo* p = instance->GetParamInfo(index);
            if (p && (p->type == FF_TYPE_TEXT || p->type == FF_TYPE_FILE))
                check(std::strlen(instance->GetTextParameter(index)) <= 8192);
            else
                (void)instance->GetFloatParameter(index);
            break;
        }
        case FF_GET_PARAMETER_DISPLAY: {
            const char* d = instance->GetParameterDisplay(index);
            check(d != nullptr);
            break;
        }
        case FF_SET_PARAMETER_ELEMENT_VALUE:
            instance->SetParamElementValue(index, element, value);
            break;
        case FF_SET_BEATINFO:
            instance->SetBeatInfo(value, ffBitsFloat(index));
            break;
        case FF_SET_HOSTINFO:
            instance->SetHostInfo(text.c_str(), (element & 1) ? nullptr : text.c_str());
            break;
        case FF_RESIZE:
            check(instance->Resize((element & 1) ? nullptr : &viewport) ==
                  ((element & 1) ? FF_FAIL : FF_SUCCESS));
            break;
        case FF_PROCESS_OPENGL: {
            // Not initialised for GL: every frame is refused before it draws.
            ProcessOpenGLStruct frame{element % 3, nullptr, bits};
            check(instance->ProcessOpenGL((element & 1) ? nullptr : &frame) == FF_FAIL);
            break;
        }
        case FF_GET_INPUT_STATUS:
            (void)instance->GetInputStatus(index);
            break;
        default:
            break;
        }
    }
    return 0;
}
