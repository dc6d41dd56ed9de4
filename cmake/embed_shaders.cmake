# Turns every gpu/shaders/*.glsl file into one C++ source with a lookup
# table, so that the plugin library carries its shader texts inside itself.
# Usage: cmake -DOUT=<file.cpp> -DSHADERS="a.glsl;b.glsl" -P embed_shaders.cmake
set(body "// Generated from gpu/shaders/*.glsl; do not edit.\n#include \"gpu/shader_sources.h\"\n#include <cstring>\n\nnamespace kt {\nnamespace {\nstruct Entry { const char* name; const char* text; };\nconst Entry kEntries[] = {\n")
foreach(path IN LISTS SHADERS)
    get_filename_component(name "${path}" NAME_WE)
    file(READ "${path}" text)
    # Raw string with a delimiter no shader uses; long texts are split into
    # pieces that every compiler accepts as one literal.
    string(LENGTH "${text}" len)
    set(pieces "")
    set(pos 0)
    while(pos LESS len)
        string(SUBSTRING "${text}" ${pos} 12000 piece)
        string(APPEND pieces "R\"ktglsl(${piece})ktglsl\"\n")
        math(EXPR pos "${pos} + 12000")
    endwhile()
    if(pieces STREQUAL "")
        set(pieces "\"\"")
    endif()
    string(APPEND body "    {\"${name}\",\n${pieces}},\n")
endforeach()
string(APPEND body "};\n} // namespace\n\nconst char* shaderSource(const char* name) {\n    for (const Entry& e : kEntries)\n        if (std::strcmp(e.name, name) == 0) return e.text;\n    return nullptr;\n}\n\n} // namespace kt\n")
file(WRITE "${OUT}.new" "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
