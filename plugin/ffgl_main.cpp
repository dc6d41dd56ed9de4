// plugMain: every host call enters here and is routed to the library's
// descriptive instance (global queries) or to a live drawing instance.
//
// Rules kept throughout:
//  - numbers are read from the low 32 bits of FFMixed only, and numeric
//    results zero the whole union before the low half is written;
//  - floats travel as raw IEEE-754 bits;
//  - strings handed back stay valid after the call: a drawing instance's
//    answers point into that instance, global answers into storage that
//    lives as long as the library (hosts keep the names, defaults and labels
//    they read at load and read them again after FF_DEINITIALISE deleted the
//    descriptive instance); strings handed in are copied;
//  - nothing thrown inside ever reaches the host: it becomes FF_FAIL.
#include "plugin/ffgl_plugin.h"
#include "plugin/host_extensions.h"

#include "support/log.h"
#include "support/module.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

const CFFGLPluginInfo* registeredInfo = nullptr;

// Library-wide state. Allocated once and never destroyed, so a host that
// calls in while the library is being unloaded finds it intact.
struct Library {
    // Guards `descriptive` only: building it may wait for the font scan, and
    // frames of live instances must not wait for that.
    std::mutex descriptiveMutex;
    CFFGLPlugin* descriptive = nullptr; // answers global queries; never gets GL
    // Guards `live` and `glew`.
    std::mutex mutex;
    std::unordered_set<CFFGLPlugin*> live; // handles handed out by FF_INSTANTIATE_GL
    enum class Glew { Untried, Ready, Failed } glew = Glew::Untried;
    // Guards `strings`.
    std::mutex stringsMutex;
    // Every text a global query handed out, once each; never shrinks, so a
    // pointer stays valid for the life of the library.
    std::unordered_set<std::string> strings;
};

Library& library() {
    // Instances start worker threads that run this library's code, so from
    // the first call on the library stays loaded for the life of the process.
    static Library* lib = [] {
        kt::pinOwnLibrary();
        return new Library();
    }();
    return *lib;
}

FFMixed fail() {
    return ffNumber(FF_FAIL);
}

// A pointer to `text` that stays valid for the life of the library. The
// descriptive instance's texts are constant, so the set holds each name,
// default, label and extension once however often they are asked for.
const char* lasting(const std::string& text) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.stringsMutex);
    return lib.strings.insert(text).first->c_str();
}

bool isTextKind(FFUInt32 type) {
    return type == FF_TYPE_TEXT || type == FF_TYPE_FILE;
}

// The descriptive instance, created on first need (hosts may skip
// FF_INITIALISE_V2 and ask for descriptions right away). Null when the
// library registered no plugin or the factory fails.
CFFGLPlugin* descriptive() {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.descriptiveMutex);
    if (!lib.descriptive && registeredInfo) {
        // A factory that throws leaves no instance; the next query tries again.
        CFFGLPlugin* p = nullptr;
        try {
            if (registeredInfo->GetFactory()(&p) == FF_SUCCESS)
                lib.descriptive = p;
            else
                delete p;
        } catch (...) {
            lib.descriptive = nullptr;
        }
    }
    return lib.descriptive;
}

// The instance behind a host handle, or null for a handle this library did
// not hand out (null, stale after FF_DEINSTANTIATE_GL, or garbage).
CFFGLPlugin* liveInstance(FFInstanceID id) {
    if (!id) return nullptr;
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.live.find(static_cast<CFFGLPlugin*>(id));
    return it == lib.live.end() ? nullptr : *it;
}

// GLEW is initialised once per process, at the first GL instantiation, while
// the host's context is current. Debian's GLEW is built for GLX: under an
// EGL context it loads every entry point and then reports that it found no
// GLX display, which is fine as long as OpenGL 4.1 is there.
bool glewReady() {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.glew == Library::Glew::Untried) {
        glewExperimental = GL_TRUE;
        GLenum e = glewInit();
        bool ok = (e == GLEW_OK || e == GLEW_ERROR_NO_GLX_DISPLAY) && GLEW_VERSION_4_1;
        lib.glew = ok ? Library::Glew::Ready : Library::Glew::Failed;
    }
    return lib.glew == Library::Glew::Ready;
}

FFMixed instantiateGL(const FFGLViewportStruct* viewport) {
    if (!viewport || !registeredInfo) return fail();
    CFFGLPlugin* raw = nullptr;
    if (registeredInfo->GetFactory()(&raw) != FF_SUCCESS || !raw) {
        delete raw;
        return fail();
    }
    std::unique_ptr<CFFGLPlugin> instance(raw);

    // Every registered default goes through the setters, so the first values
    // the instance sees are exactly what the host would set.
    for (FFUInt32 i = 0; i < instance->GetNumParams(); ++i) {
        const FFGLParamInfo* p = instance->GetParamInfo(i);
        if (!p) continue;
        FFResult r = isTextKind(p->type) ? instance->SetTextParameter(i, p->defaultText.c_str())
                                         : instance->SetFloatParameter(i, p->defaultValue);
        if (r != FF_SUCCESS) return fail();
    }

    if (!glewReady()) return fail();

    FFResult r = FF_FAIL;
    try {
        r = instance->InitGL(viewport);
    } catch (...) {
        r = FF_FAIL;
    }
    if (r != FF_SUCCESS) {
        try {
            instance->DeInitGL();
        } catch (...) {
        }
        return fail();
    }

    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.live.insert(instance.get());
    return ffPointer(instance.release());
}

FFMixed deinstantiateGL(FFInstanceID id) {
    Library& lib = library();
    std::unique_ptr<CFFGLPlugin> instance;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        auto it = lib.live.find(static_cast<CFFGLPlugin*>(id));
        if (!id || it == lib.live.end()) return fail();
        instance.reset(*it);
        lib.live.erase(it);
    }
    instance->DeInitGL();
    return ffNumber(FF_SUCCESS);
}

FFMixed deinitialise() {
    Library& lib = library();
    CFFGLPlugin* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(lib.descriptiveMutex);
        d = lib.descriptive;
        lib.descriptive = nullptr;
    }
    delete d;
    return ffNumber(FF_SUCCESS);
}

FFMixed capability(FFUInt32 code) {
    CFFGLPlugin* d = descriptive();
    if (!d) return fail();
    switch (code) {
    case FF_CAP_SET_TIME:
        return ffNumber(FF_FALSE); // the host's time is not used (see FF_SET_TIME)
    case FF_CAP_MINIMUM_INPUT_FRAMES:
        return ffNumber(d->GetMinInputs());
    case FF_CAP_MAXIMUM_INPUT_FRAMES:
        return ffNumber(d->GetMaxInputs());
    case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
        return ffNumber(d->SupportsTopLeftTextureOrientation() ? FF_TRUE : FF_FALSE);
    default:
        return ffNumber(FF_FALSE);
    }
}

// Global queries about one parameter, answered from the descriptive instance.
FFMixed describe(FFUInt32 code, FFMixed input, FFInstanceID id) {
    CFFGLPlugin* d = descriptive();
    if (!d) {
        // Pointer answers that a host reads as "none" rather than as failure.
        if (code == FF_GET_PARAMETER_NAME || code == FF_GET_PARAMETER_ELEMENT_NAME ||
            code == FF_GET_FILE_PARAMETER_EXTENSION)
            return ffPointer(nullptr);
        return fail();
    }
    switch (code) {
    case FF_GET_NUM_PARAMETERS:
        return ffNumber(d->GetNumParams());
    case FF_GET_PARAMETER_NAME: {
        const FFGLParamInfo* p = d->GetParamInfo(input.UIntValue);
        return ffPointer(p ? lasting(p->name.data()) : nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
        const FFGLParamInfo* p = d->GetParamInfo(input.UIntValue);
        if (!p) return fail();
        return isTextKind(p->type) ? ffPointer(lasting(p->defaultText))
                                   : ffNumber(ffFloatBits(p->defaultValue));
    }
    case FF_GET_PARAMETER_TYPE: {
        const FFGLParamInfo* p = d->GetParamInfo(input.UIntValue);
        return p ? ffNumber(p->type) : fail();
    }
    case FF_GET_NUM_PARAMETER_ELEMENTS:
        return d->GetParamInfo(input.UIntValue) ? ffNumber(d->GetNumParamElements(input.UIntValue)) : fail();
    case FF_GET_PARAMETER_USAGE: {
        const FFGLParamInfo* p = d->GetParamInfo(input.UIntValue);
        return p ? ffNumber(p->usage) : fail();
    }
    case FF_GET_PARAMETER_ELEMENT_NAME: {
        auto* s = static_cast<const GetParameterElementNameStruct*>(input.PointerValue);
        const FFGLParamInfo* p = s ? d->GetParamInfo(s->ParameterNumber) : nullptr;
        if (!p || s->ElementNumber >= p->elements.size()) return ffPointer(nullptr);
        return ffPointer(lasting(p->elements[s->ElementNumber].name));
    }
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
        auto* s = static_cast<const GetParameterElementValueStruct*>(input.PointerValue);
        const FFGLParamInfo* p = s ? d->GetParamInfo(s->ParameterNumber) : nullptr;
        if (!p) return fail();
        if (s->ElementNumber < p->elements.size())
            return ffNumber(ffFloatBits(p->elements[s->ElementNumber].value));
        if (s->ElementNumber < p->elementValues.size())
            return ffNumber(ffFloatBits(p->elementValues[s->ElementNumber]));
        return fail();
    }
    case FF_GET_RANGE: {
        auto* s = static_cast<GetRangeStruct*>(input.PointerValue);
        const FFGLParamInfo* p = s ? d->GetParamInfo(s->parameterNumber) : nullptr;
        if (!p) return fail();
        s->range = p->range;
        return ffNumber(FF_SUCCESS);
    }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS: {
        const FFGLParamInfo* p = d->GetParamInfo(input.UIntValue);
        return p ? ffNumber((FFUInt32)p->extensions.size()) : fail();
    }
    case FF_GET_FILE_PARAMETER_EXTENSION: {
        auto* s = static_cast<const GetFileParameterExtensionStruct*>(input.PointerValue);
        const FFGLParamInfo* p = s ? d->GetParamInfo(s->ParameterNumber) : nullptr;
        if (!p || s->ExtensionNumber >= p->extensions.size()) return ffPointer(nullptr);
        return ffPointer(lasting(p->extensions[s->ExtensionNumber]));
    }
    case FF_GET_PARAMETER_VISIBILITY: {
        // Every parameter is always visible; an instance, when given, answers
        // for its own parameters.
        CFFGLPlugin* owner = liveInstance(id);
        const FFGLParamInfo* p = (owner ? owner : d)->GetParamInfo(input.UIntValue);
        return p ? ffNumber(1) : fail();
    }
    case FF_GET_NUM_ELEMENT_SEPARATORS:
        return d->GetParamInfo(input.UIntValue) ? ffNumber(0) : fail();
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
        // No option list has separators, so no separator index is valid.
        return ffNumber(0xFFFFFFFFu);
    case FF_GET_PARAM_GROUP: {
        auto* s = static_cast<GetStringStruct*>(input.PointerValue);
        if (!s || !s->stringBuffer.address || s->stringBuffer.maxToWrite == 0) return fail();
        const FFGLParamInfo* p = d->GetParamInfo(s->parameterNumber);
        if (!p) return fail();
        size_t n = std::min<size_t>(p->group.size(), s->stringBuffer.maxToWrite);
        std::memcpy(s->stringBuffer.address, p->group.data(), n);
        return ffNumber(FF_SUCCESS);
    }
    default:
        return fail();
    }
}

// Calls that need a drawing instance.
FFMixed perInstance(FFUInt32 code, FFMixed input, CFFGLPlugin* inst) {
    switch (code) {
    case FF_GET_PARAMETER_DISPLAY:
        return ffPointer(inst->GetParameterDisplay(input.UIntValue));
    case FF_SET_PARAMETER: {
        auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
        if (!s) return fail();
        const FFGLParamInfo* p = inst->GetParamInfo(s->ParameterNumber);
        if (p && isTextKind(p->type))
            return ffNumber(inst->SetTextParameter(
                s->ParameterNumber, static_cast<const char*>(s->NewParameterValue.PointerValue)));
        return ffNumber(
            inst->SetFloatParameter(s->ParameterNumber, ffBitsFloat(s->NewParameterValue.UIntValue)));
    }
    case FF_GET_PARAMETER: {
        const FFGLParamInfo* p = inst->GetParamInfo(input.UIntValue);
        if (p && isTextKind(p->type)) return ffPointer(inst->GetTextParameter(input.UIntValue));
        return ffNumber(ffFloatBits(inst->GetFloatParameter(input.UIntValue)));
    }
    case FF_GET_INPUT_STATUS:
        return ffNumber(inst->GetInputStatus(input.UIntValue));
    case FF_PROCESS_OPENGL:
        return ffNumber(inst->ProcessOpenGL(static_cast<ProcessOpenGLStruct*>(input.PointerValue)));
    case FF_SET_TIME:
        // A host's time is read only when the host asked the instance to
        // follow it (KT_HOST_CLOCK): hosts differ in what they pass (a
        // pointer to seconds, milliseconds, or the raw bits of a float), and
        // dereferencing a value that is not a pointer would take the host
        // down. Otherwise the plugin keeps its own frame clock, and the
        // capability answer tells hosts not to bother.
        if (!inst->hostClock) return ffNumber(FF_SUCCESS);
        if (!input.PointerValue) return fail();
        return ffNumber(inst->SetTime(*static_cast<const double*>(input.PointerValue)));
    case KT_HOST_CLOCK:
        inst->hostClock = true;
        return ffNumber(FF_SUCCESS);
    case KT_FRAME_SETTLED:
        return ffNumber(inst->frameSettled ? FF_TRUE : FF_FALSE);
    case FF_CONNECT:
    case FF_DISCONNECT:
        return ffNumber(FF_SUCCESS);
    case FF_RESIZE:
        return ffNumber(inst->Resize(static_cast<const FFGLViewportStruct*>(input.PointerValue)));
    case FF_SET_PARAMETER_ELEMENT_VALUE: {
        auto* s = static_cast<const SetParameterElementValueStruct*>(input.PointerValue);
        if (!s) return fail();
        return ffNumber(inst->SetParamElementValue(s->ParameterNumber, s->ElementNumber,
                                                   ffBitsFloat(s->NewParameterValue.UIntValue)));
    }
    case FF_SET_BEATINFO: {
        auto* s = static_cast<const SetBeatinfoStruct*>(input.PointerValue);
        if (!s) return fail();
        inst->SetBeatInfo(s->bpm, s->barPhase);
        return ffNumber(FF_SUCCESS);
    }
    case FF_SET_HOSTINFO: {
        auto* s = static_cast<const SetHostinfoStruct*>(input.PointerValue);
        if (!s) return fail();
        inst->SetHostInfo(s->name, s->version);
        return ffNumber(FF_SUCCESS);
    }
    case FF_SET_SAMPLERATE:
        inst->SetSampleRate(input.UIntValue);
        return ffNumber(FF_SUCCESS);
    case FF_GET_PARAMETER_EVENTS: {
        // No parameter ever changes visibility, so nothing is pending.
        auto* s = static_cast<GetParamEventsStruct*>(input.PointerValue);
        if (!s) return fail();
        s->numEvents = 0;
        return ffNumber(FF_SUCCESS);
    }
    default:
        // FF_ENABLE_PLUGIN_CAP: top-left orientation is not offered.
        return fail();
    }
}

FFMixed dispatch(FFUInt32 code, FFMixed input, FFInstanceID id) {
    switch (code) {
    case FF_GET_INFO:
        return registeredInfo ? ffPointer(registeredInfo->GetPluginInfo()) : fail();
    case FF_GET_EXTENDED_INFO:
        return registeredInfo ? ffPointer(registeredInfo->GetPluginExtendedInfo()) : fail();
    case FF_INITIALISE_V2:
        return descriptive() ? ffNumber(FF_SUCCESS) : fail();
    case FF_DEINITIALISE:
        return deinitialise();
    case FF_GET_PLUGIN_CAPS:
        return capability(input.UIntValue);
    case FF_GET_PLUGIN_SHORT_NAME:
        return ffPointer(nullptr);
    case FF_GET_THUMBNAIL:
        return fail(); // no thumbnail
    case FF_GET_PARAM_DISPLAY_NAME:
        return fail(); // not part of FFGL 2.1
    case FF_INSTANTIATE_GL:
        return instantiateGL(static_cast<const FFGLViewportStruct*>(input.PointerValue));
    case FF_DEINSTANTIATE_GL:
        return deinstantiateGL(id);

    case FF_GET_NUM_PARAMETERS:
    case FF_GET_PARAMETER_NAME:
    case FF_GET_PARAMETER_DEFAULT:
    case FF_GET_PARAMETER_TYPE:
    case FF_GET_NUM_PARAMETER_ELEMENTS:
    case FF_GET_PARAMETER_USAGE:
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE:
    case FF_GET_RANGE:
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_FILE_PARAMETER_EXTENSION:
    case FF_GET_PARAMETER_VISIBILITY:
    case FF_GET_NUM_ELEMENT_SEPARATORS:
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
    case FF_GET_PARAM_GROUP:
        return describe(code, input, id);

    case FF_GET_PARAMETER_DISPLAY:
    case FF_SET_PARAMETER:
    case FF_GET_PARAMETER:
    case FF_GET_INPUT_STATUS:
    case FF_PROCESS_OPENGL:
    case FF_SET_TIME:
    case FF_CONNECT:
    case FF_DISCONNECT:
    case FF_RESIZE:
    case FF_SET_PARAMETER_ELEMENT_VALUE:
    case FF_SET_BEATINFO:
    case FF_SET_HOSTINFO:
    case FF_SET_SAMPLERATE:
    case FF_GET_PARAMETER_EVENTS:
    case FF_ENABLE_PLUGIN_CAP:
    case KT_HOST_CLOCK:
    case KT_FRAME_SETTLED: {
        CFFGLPlugin* inst = liveInstance(id);
        return inst ? perInstance(code, input, inst) : fail();
    }

    default:
        // FF_INITIALISE (retired in 2.0: pre-2.0 hosts must refuse us), the
        // retired CPU calls and every unknown code.
        return fail();
    }
}

} // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FFGLPluginFactory factory, const char* uniqueId, const char* name,
                                 FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 pluginMajor,
                                 FFUInt32 pluginMinor, FFUInt32 pluginType, const char* description,
                                 const char* about)
    : factory(factory) {
    std::memset(&info, 0, sizeof info);
    info.APIMajorVersion = apiMajor;
    info.APIMinorVersion = apiMinor;
    // Fixed-width fields, zero-padded and not terminated when full.
    auto copyField = [](char* field, size_t width, const char* text) {
        if (text) std::memcpy(field, text, std::min(std::strlen(text), width));
    };
    copyField(info.PluginUniqueID, sizeof info.PluginUniqueID, uniqueId);
    copyField(info.PluginName, sizeof info.PluginName, name);
    info.PluginType = pluginType;

    std::memset(&extended, 0, sizeof extended);
    extended.PluginMajorVersion = pluginMajor;
    extended.PluginMinorVersion = pluginMinor;
    extended.Description = description;
    extended.About = about;
    extended.FreeFrameExtendedDataSize = 0;
    extended.FreeFrameExtendedDataBlock = nullptr;

    registeredInfo = this;
}

FF_EXPORT FFMixed FF_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) {
    try {
        return dispatch(functionCode, inputValue, instanceID);
    } catch (...) {
        return fail();
    }
}

FF_EXPORT void FF_CALL SetLogCallback(FFLogCallback callback) {
    kt::setHostLog(reinterpret_cast<kt::HostLogFn>(callback));
}
