// The plugin information of this library and its factory. Compiled once per
// build: KT_EFFECT_BUILD=1 for "glyphwave" (effect, "KTY2"), 0 for
// "typography" (source, "KTY1").
#include "plugin/ffgl_plugin.h"
#include "typography/typography.h"

#include <new>

namespace {

FFResult createInstance(CFFGLPlugin** instance) {
    // A constructor that throws frees the memory and the exception goes on
    // to plugMain, which answers FF_FAIL.
    *instance = new kt::Typography();
    return FF_SUCCESS;
}

const CFFGLPluginInfo pluginInfo(createInstance, kt::kEffectBuild ? "KTY2" : "KTY1", "Zelto Typography", 2, 1,
                                 1, 0, kt::kEffectBuild ? FF_EFFECT : FF_SOURCE,
                                 "Zelto Typography - kinetic typography: 29 styles (tunnels, ribbons, cube, "
                                 "sphere, floor...), any font, audio "
                                 "react, whole output or every slice.",
                                 "Made by the Zelto Typography team: type, motion and light for live video.");

} // namespace
