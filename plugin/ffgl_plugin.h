// Our host binding's plugin side: the parameter manager that describes every
// parameter to the host, the plugin base class whose virtual operations
// plugMain calls, and the plugin-information record each library registers
// once at load. plugMain itself lives in ffgl_main.cpp.
#pragma once

#include "plugin/ffgl.h"

#include <array>
#include <string>
#include <vector>

// What the host learns about one parameter. Kept per instance: the host reads
// descriptions from the descriptive instance and writes buffer element values
// into the instance it draws with.
struct FFGLParamInfo {
    bool registered = false;
    std::array<char, 17> name{}; // at most 16 characters, always terminated
    FFUInt32 type = FF_TYPE_STANDARD;
    float defaultValue = 0.f; // numeric kinds
    std::string defaultText;  // text and file kinds
    RangeStruct range{0.f, 1.f};
    FFUInt32 usage = FF_USAGE_STANDARD;
    std::string group; // empty = no group
    struct Element {
        std::string name;
        float value = 0.f;
    };
    std::vector<Element> elements;       // option entries
    std::vector<float> elementValues;    // buffer contents written by the host
    std::vector<std::string> extensions; // file kind
};

class CFFGLPluginManager {
public:
    CFFGLPluginManager() = default;
    virtual ~CFFGLPluginManager() = default;
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    // --- read by plugMain -------------------------------------------------------
    FFUInt32 GetNumParams() const { return (FFUInt32)params.size(); }
    // The description of a parameter, or null when none was registered there.
    const FFGLParamInfo* GetParamInfo(FFUInt32 index) const;
    // Element count: option entries, or buffer elements; 0 for other kinds.
    FFUInt32 GetNumParamElements(FFUInt32 index) const;
    // The host writes one buffer element (FF_SET_PARAMETER_ELEMENT_VALUE).
    // Fails for a parameter that is not a buffer, an element past its count
    // or a non-finite value.
    FFResult SetParamElementValue(FFUInt32 index, FFUInt32 element, float value);
    // Buffer element values as the host last wrote them; null for a
    // parameter that is not a registered buffer.
    const std::vector<float>* GetParamElementValues(FFUInt32 index) const;

    FFUInt32 GetMinInputs() const { return minInputs; }
    FFUInt32 GetMaxInputs() const { return maxInputs; }

protected:
    // --- declaration, from the plugin's constructor -------------------------------
    // Names longer than 16 characters are cut to 16. A later call for the same
    // index replaces the earlier description.
    void SetParamInfo(FFUInt32 index, const std::string& name, FFUInt32 type, float defaultValue);
    void SetParamInfo(FFUInt32 index, const std::string& name, FFUInt32 type, bool defaultValue);
    void SetParamInfo(FFUInt32 index, const std::string& name, FFUInt32 type, const std::string& defaultText);
    void SetOptionParamInfo(FFUInt32 index, const std::string& name, FFUInt32 numElements,
                            float defaultValue);
    void SetParamElementInfo(FFUInt32 index, FFUInt32 element, const std::string& name, float value);
    void SetBufferParamInfo(FFUInt32 index, const std::string& name, FFUInt32 numElements, FFUInt32 usage);
    void SetFileParamInfo(FFUInt32 index, const std::string& name, const std::vector<std::string>& extensions,
                          const std::string& defaultText);
    void SetParamRange(FFUInt32 index, float min, float max);
    void SetParamGroup(FFUInt32 index, const std::string& group);

    void SetMinInputs(FFUInt32 n) { minInputs = n; }
    void SetMaxInputs(FFUInt32 n) { maxInputs = n; }

private:
    FFGLParamInfo& slot(FFUInt32 index, const std::string& name, FFUInt32 type);

    std::vector<FFGLParamInfo> params;
    FFUInt32 minInputs = 0, maxInputs = 0;
};

// The instance the host talks to. plugMain routes each host call to one of
// these virtual operations; the defaults answer like a plugin without
// parameters that draws nothing.
class CFFGLPlugin : public CFFGLPluginManager {
public:
    // `supportTopLeftTextureOrientation` is what the host reads as capability
    // FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION.
    explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);

    // The virtual operations, in their fixed slot order.
    virtual FFResult InitGL(const FFGLViewportStruct* viewport);
    virtual FFResult DeInitGL();
    virtual const char* GetParameterDisplay(FFUInt32 index);
    virtual FFResult SetFloatParameter(FFUInt32 index, float value);
    virtual FFResult SetTextParameter(FFUInt32 index, const char* value);
    virtual float GetFloatParameter(FFUInt32 index);
    virtual const char* GetTextParameter(FFUInt32 index);
    virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* pGL);
    // Stores the host's time in hostTime when it is finite; FF_FAIL
    // otherwise. plugMain calls it only for an instance whose host asked for
    // KT_HOST_CLOCK (plugin/host_extensions.h).
    virtual FFResult SetTime(double time);
    virtual void SetBeatInfo(float bpm, float barPhase);
    virtual void SetHostInfo(const char* name, const char* version);
    virtual void SetSampleRate(FFUInt32 sampleRate);
    virtual FFUInt32 GetInputStatus(FFUInt32 index);
    virtual FFResult Resize(const FFGLViewportStruct* viewport);

    bool SupportsTopLeftTextureOrientation() const { return topLeftOrientation; }

    // The host's output viewport: from InitGL, replaced by Resize.
    FFGLViewportStruct currentViewport{0, 0, 0, 0};
    // What the host told about itself; kept for diagnostics only.
    std::string hostName, hostVersion;
    FFUInt32 hostSampleRate = 0;

    // The host's clock (KT_HOST_CLOCK): whether the frame clock reads
    // hostTime, the time in seconds the host last gave with FF_SET_TIME.
    bool hostClock = false;
    double hostTime = 0.0;
    // Whether the last frame showed the final picture (KT_FRAME_SETTLED);
    // written by the plugin class in each frame.
    bool frameSettled = false;

private:
    bool topLeftOrientation;
    char defaultDisplay[64] = {};
};

// Allocates an instance of the library's plugin class.
typedef FFResult (*FFGLPluginFactory)(CFFGLPlugin** instance);

// The plugin-information record. Each library defines exactly one, at
// namespace scope, so that it is registered during static initialisation
// before the host's first call.
class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(FFGLPluginFactory factory, const char* uniqueId, const char* name, FFUInt32 apiMajor,
                    FFUInt32 apiMinor, FFUInt32 pluginMajor, FFUInt32 pluginMinor, FFUInt32 pluginType,
                    const char* description, const char* about);

    FFGLPluginFactory GetFactory() const { return factory; }
    const PluginInfoStruct* GetPluginInfo() const { return &info; }
    const PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &extended; }

private:
    FFGLPluginFactory factory;
    PluginInfoStruct info;
    PluginExtendedInfoStruct extended;
};
