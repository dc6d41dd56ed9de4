// ktool info: loads a plugin library and prints what a host learns from it
// through plugMain alone: the identity and the parameter table.
#include "tools/ktool/ktool.h"

#include "plugin/ffgl.h"
#include "tools/plugin_library.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

float asFloat(FFMixed m) {
    return ffBitsFloat(m.UIntValue);
}

std::string fixedField(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

const char* typeName(FFUInt32 type) {
    switch (type) {
    case FF_TYPE_BOOLEAN:
        return "boolean";
    case FF_TYPE_EVENT:
        return "event";
    case FF_TYPE_RED:
        return "red";
    case FF_TYPE_GREEN:
        return "green";
    case FF_TYPE_BLUE:
        return "blue";
    case FF_TYPE_XPOS:
        return "x";
    case FF_TYPE_YPOS:
        return "y";
    case FF_TYPE_STANDARD:
        return "standard";
    case FF_TYPE_OPTION:
        return "option";
    case FF_TYPE_BUFFER:
        return "buffer";
    case FF_TYPE_INTEGER:
        return "integer";
    case FF_TYPE_FILE:
        return "file";
    case FF_TYPE_TEXT:
        return "text";
    case FF_TYPE_HUE:
        return "hue";
    case FF_TYPE_SATURATION:
        return "saturation";
    case FF_TYPE_BRIGHTNESS:
        return "brightness";
    case FF_TYPE_ALPHA:
        return "alpha";
    default:
        return "unknown";
    }
}

const char* pluginTypeName(FFUInt32 type) {
    switch (type) {
    case FF_EFFECT:
        return "effect";
    case FF_SOURCE:
        return "source";
    case FF_MIXER:
        return "mixer";
    default:
        return "unknown";
    }
}

// Numbers as a host shows them: whole numbers without decimals.
std::string showNumber(float v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", (double)v);
    return buffer;
}

int runInfo(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (!arg.empty() && arg[0] == '-') return ktool::badArguments("info", "unknown option '" + arg + "'");
    if (args.size() != 1)
        return ktool::badArguments("info",
                                   args.empty() ? "which plugin library?" : "one plugin library at a time");
    const std::string& path = args[0];
    kt::PluginLibrary library;
    // As a host does: the library stays loaded until the process ends.
    library.open(path);
    if (!library.handle()) {
        std::fprintf(stderr, "ktool info: cannot load '%s': %s\n", path.c_str(),
                     library.loaderError().c_str());
        return 1;
    }
    const FFPlugMainFunc plugMain = library.plugMain();
    if (!plugMain) {
        std::fprintf(stderr, "ktool info: '%s' is no FFGL plugin: it exports no plugMain\n", path.c_str());
        return 1;
    }
    auto call = [&](FFUInt32 code, FFMixed in) { return plugMain(code, in, nullptr); };

    auto* info = static_cast<const PluginInfoStruct*>(call(FF_GET_INFO, ffNumber(0)).PointerValue);
    if (!info || call(FF_GET_INFO, ffNumber(0)).UIntValue == FF_FAIL) {
        std::fprintf(stderr, "ktool info: '%s' gives no plugin information\n", path.c_str());
        return 1;
    }
    if (call(FF_INITIALISE_V2, ffNumber(0)).UIntValue != FF_SUCCESS) {
        std::fprintf(stderr, "ktool info: '%s' failed to initialise\n", path.c_str());
        return 1;
    }
    auto* ext =
        static_cast<const PluginExtendedInfoStruct*>(call(FF_GET_EXTENDED_INFO, ffNumber(0)).PointerValue);

    std::printf("name         %s\n", fixedField(info->PluginName, sizeof info->PluginName).c_str());
    std::printf("id           %s\n", fixedField(info->PluginUniqueID, sizeof info->PluginUniqueID).c_str());
    std::printf("type         %s\n", pluginTypeName(info->PluginType));
    std::printf("FFGL API     %u.%u\n", info->APIMajorVersion, info->APIMinorVersion);
    if (ext) {
        std::printf("version      %u.%u\n", ext->PluginMajorVersion, ext->PluginMinorVersion);
        std::printf("description  %s\n", ext->Description ? ext->Description : "");
        std::printf("about        %s\n", ext->About ? ext->About : "");
    }
    const FFUInt32 minInputs = call(FF_GET_PLUGIN_CAPS, ffNumber(FF_CAP_MINIMUM_INPUT_FRAMES)).UIntValue;
    const FFUInt32 maxInputs = call(FF_GET_PLUGIN_CAPS, ffNumber(FF_CAP_MAXIMUM_INPUT_FRAMES)).UIntValue;
    std::printf("inputs       %u..%u\n", minInputs, maxInputs);

    const FFUInt32 count = call(FF_GET_NUM_PARAMETERS, ffNumber(0)).UIntValue;
    if (count == FF_FAIL) {
        std::fprintf(stderr, "ktool info: '%s' does not describe its parameters\n", path.c_str());
        return 1;
    }
    std::printf("parameters   %u\n\n", count);
    std::printf("%-5s %-8s %-16s %-9s %-10s %-16s %s\n", "index", "group", "name", "type", "default", "range",
                "options");
    for (FFUInt32 i = 0; i < count; ++i) {
        const char* name = static_cast<const char*>(call(FF_GET_PARAMETER_NAME, ffNumber(i)).PointerValue);
        const FFUInt32 type = call(FF_GET_PARAMETER_TYPE, ffNumber(i)).UIntValue;

        char group[128] = {};
        GetStringStruct g{i, {group, sizeof group - 1}};
        call(FF_GET_PARAM_GROUP, ffPointer(&g));

        std::string def, range, options;
        FFMixed d = call(FF_GET_PARAMETER_DEFAULT, ffNumber(i));
        if (type == FF_TYPE_TEXT || type == FF_TYPE_FILE) {
            const char* text = d.UIntValue == FF_FAIL ? nullptr : static_cast<const char*>(d.PointerValue);
            def = "\"" + std::string(text ? text : "") + "\"";
        } else if (type != FF_TYPE_BUFFER) {
            def = showNumber(asFloat(d));
            GetRangeStruct r{i, {0.f, 1.f}};
            if (call(FF_GET_RANGE, ffPointer(&r)).UIntValue == FF_SUCCESS)
                range = showNumber(r.range.min) + " .. " + showNumber(r.range.max);
        }
        const FFUInt32 elements = call(FF_GET_NUM_PARAMETER_ELEMENTS, ffNumber(i)).UIntValue;
        if (type == FF_TYPE_OPTION && elements != FF_FAIL) {
            for (FFUInt32 e = 0; e < elements; ++e) {
                GetParameterElementNameStruct s{i, e};
                const char* label =
                    static_cast<const char*>(call(FF_GET_PARAMETER_ELEMENT_NAME, ffPointer(&s)).PointerValue);
                if (e) options += ", ";
                options += label ? label : "?";
            }
        } else if (type == FF_TYPE_BUFFER && elements != FF_FAIL) {
            const FFUInt32 usage = call(FF_GET_PARAMETER_USAGE, ffNumber(i)).UIntValue;
            options = std::to_string(elements) + " elements" + (usage == FF_USAGE_FFT ? ", FFT" : "");
        } else if (type == FF_TYPE_FILE) {
            const FFUInt32 n = call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, ffNumber(i)).UIntValue;
            for (FFUInt32 e = 0; n != FF_FAIL && e < n; ++e) {
                GetFileParameterExtensionStruct s{i, e};
                const char* ext = static_cast<const char*>(
                    call(FF_GET_FILE_PARAMETER_EXTENSION, ffPointer(&s)).PointerValue);
                if (e) options += ", ";
                options += ext ? ext : "?";
            }
        }
        std::printf("%-5u %-8s %-16s %-9s %-10s %-16s %s\n", i, group, name ? name : "?", typeName(type),
                    def.c_str(), range.c_str(), options.c_str());
    }
    // As a host does before unloading; the library itself stays loaded
    // until the process ends.
    call(FF_DEINITIALISE, ffNumber(0));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const bool registered = ktool::registerCommand(
    {"info", "PLUGIN",
     "load a plugin library and print what a host sees: identity and the table of parameters", runInfo});

} // namespace
