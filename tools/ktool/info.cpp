// ktool info: loads a plugin library and prints what a host learns from it
// through plugMain alone: the identity and the parameter table.
#include "tools/ktool/ktool.h"

#include "plugin/ffgl.h"
#include "tools/hosted_plugin.h"
#include "tools/ktool/json.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

// The identity and every parameter as one JSON object; an option lists its
// labels with their element values (what a host stores in a saved set).
void printJson(const kt::HostedPlugin& p) {
    using ktool::jsonNumber;
    using ktool::jsonString;
    const PluginInfoStruct& info = p.info();
    std::string out = "{\"name\":" + jsonString(fixedField(info.PluginName, sizeof info.PluginName)) +
                      ",\"id\":" + jsonString(fixedField(info.PluginUniqueID, sizeof info.PluginUniqueID)) +
                      ",\"type\":" + jsonString(pluginTypeName(info.PluginType)) + ",\"parameters\":[";
    for (size_t i = 0; i < p.params().size(); ++i) {
        const kt::HostedParam& q = p.params()[i];
        out += i ? ",\n" : "\n";
        out += "{\"index\":" + std::to_string(q.index) + ",\"group\":" + jsonString(q.group) +
               ",\"name\":" + jsonString(q.name) + ",\"type\":" + jsonString(typeName(q.type));
        if (q.isText())
            out += ",\"default\":" + jsonString(q.defaultText);
        else if (q.type != FF_TYPE_BUFFER)
            out += ",\"default\":" + jsonNumber(q.defaultValue);
        if (q.hasRange && !q.isText() && q.type != FF_TYPE_BUFFER)
            out += ",\"range\":[" + jsonNumber(q.range.min) + "," + jsonNumber(q.range.max) + "]";
        if (q.type == FF_TYPE_OPTION) {
            out += ",\"options\":[";
            for (size_t k = 0; k < q.labels.size(); ++k)
                out += std::string(k ? "," : "") + "{\"label\":" + jsonString(q.labels[k]) +
                       ",\"value\":" + jsonNumber(k < q.labelValues.size() ? q.labelValues[k] : 0.f) + "}";
            out += "]";
        } else if (q.type == FF_TYPE_BUFFER) {
            out += ",\"elements\":" + std::to_string(q.elements);
        }
        out += "}";
    }
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
}

int runInfo(const std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> plugins;
    for (const std::string& arg : args) {
        if (arg == "--json")
            json = true;
        else if (!arg.empty() && arg[0] == '-')
            return ktool::badArguments("info", "unknown option '" + arg + "'");
        else
            plugins.push_back(arg);
    }
    if (plugins.size() != 1)
        return ktool::badArguments("info", plugins.empty() ? "which plugin library?"
                                                           : "one plugin library at a time");
    kt::HostedPlugin p;
    if (!p.load(plugins[0])) {
        std::fprintf(stderr, "ktool info: %s\n", p.error().c_str());
        return 1;
    }
    if (json) {
        printJson(p);
        p.close();
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const PluginInfoStruct& info = p.info();
    std::printf("name         %s\n", fixedField(info.PluginName, sizeof info.PluginName).c_str());
    std::printf("id           %s\n", fixedField(info.PluginUniqueID, sizeof info.PluginUniqueID).c_str());
    std::printf("type         %s\n", pluginTypeName(info.PluginType));
    std::printf("FFGL API     %u.%u\n", info.APIMajorVersion, info.APIMinorVersion);
    if (const PluginExtendedInfoStruct* ext = p.extendedInfo()) {
        std::printf("version      %u.%u\n", ext->PluginMajorVersion, ext->PluginMinorVersion);
        std::printf("description  %s\n", ext->Description ? ext->Description : "");
        std::printf("about        %s\n", ext->About ? ext->About : "");
    }
    std::printf("inputs       %u..%u\n", p.minInputs(), p.maxInputs());
    std::printf("parameters   %u\n\n", (unsigned)p.params().size());
    std::printf("%-5s %-8s %-16s %-9s %-10s %-16s %s\n", "index", "group", "name", "type", "default", "range",
                "options");
    for (const kt::HostedParam& q : p.params()) {
        std::string def, range, options;
        if (q.isText()) {
            def = "\"" + q.defaultText + "\"";
        } else if (q.type != FF_TYPE_BUFFER) {
            def = showNumber(q.defaultValue);
            if (q.hasRange) range = showNumber(q.range.min) + " .. " + showNumber(q.range.max);
        }
        if (q.type == FF_TYPE_OPTION) {
            for (const std::string& label : q.labels) options += (options.empty() ? "" : ", ") + label;
        } else if (q.type == FF_TYPE_BUFFER) {
            options = std::to_string(q.elements) + " elements" + (q.usage == FF_USAGE_FFT ? ", FFT" : "");
        } else if (q.type == FF_TYPE_FILE) {
            for (const std::string& e : q.extensions) options += (options.empty() ? "" : ", ") + e;
        }
        std::printf("%-5u %-8s %-16s %-9s %-10s %-16s %s\n", q.index, q.group.c_str(),
                    q.name.empty() ? "?" : q.name.c_str(), typeName(q.type), def.c_str(), range.c_str(),
                    options.c_str());
    }
    // As a host does before unloading; the library itself stays loaded
    // until the process ends.
    p.close();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string details() {
    return "arguments:\n"
           "  PLUGIN   the plugin library (.so, .dll or the binary inside a .bundle)\n"
           "  --json   print the identity and the parameters as one JSON object; an option lists its labels\n"
           "           with their element values, {\"label\":...,\"value\":...}\n"
           "\n"
           "The table shows every parameter as a host reads it: its index, group, name, FFGL type, default,\n"
           "range and, for an option, its labels (which 'ktool render --set NAME=LABEL' takes; NAME=NUMBER\n"
           "sets an element value, as a host restoring a saved set does: a \"Font\" value names its family\n"
           "on every machine); a colour is four parameters, NAME (red), NAME G, NAME B and NAME A.\n";
}

const bool registered = ktool::registerCommand(
    {"info", "[--json] PLUGIN",
     "load a plugin library and print what a host sees: identity and the table of parameters", runInfo,
     details,
     "  1: the library cannot be loaded or is no FFGL effect or source\n"
     "  2: an unknown option, no PLUGIN or more than one\n"});

} // namespace
