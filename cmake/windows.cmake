# GLEW, HarfBuzz and FreeType: Debian has none of them for mingw, so their
# source packages are fetched at configure time (cmake/fetch-debian-source.sh)
# and compiled into every program and plugin: glew.c with GLEW_STATIC,
# HarfBuzz through its single-file build src/harfbuzz.cc, FreeType through
# its own CMake build. KT_GLEW_SOURCE_DIR, KT_HARFBUZZ_SOURCE_DIR and
# KT_FREETYPE_SOURCE_DIR may name already unpacked copies instead.
function(kt_fetch_debian_source package dir first)
    if(NOT EXISTS "${dir}/${first}")
        execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch-debian-source.sh ${package} "${dir}" ${first} ${ARGN}
                        RESULT_VARIABLE fetched)
        if(NOT fetched EQUAL 0)
            message(FATAL_ERROR "Could not fetch the source package ${package} into ${dir}")
        endif()
    endif()
endfunction()

set(KT_GLEW_SOURCE_DIR "${PROJECT_BINARY_DIR}/glew-src" CACHE PATH "GLEW source tree (src/glew.c, include/GL)")
kt_fetch_debian_source(glew "${KT_GLEW_SOURCE_DIR}" src include LICENSE.txt)
add_library(kt_glew STATIC "${KT_GLEW_SOURCE_DIR}/src/glew.c")
target_compile_definitions(kt_glew PUBLIC GLEW_STATIC)
target_include_directories(kt_glew SYSTEM PUBLIC "${KT_GLEW_SOURCE_DIR}/include")
target_compile_options(kt_glew PRIVATE -w)
target_link_libraries(kt_glew PUBLIC opengl32)
add_library(GLEW::GLEW ALIAS kt_glew)

set(KT_HARFBUZZ_SOURCE_DIR "${PROJECT_BINARY_DIR}/harfbuzz-src" CACHE PATH "HarfBuzz source tree (src/harfbuzz.cc)")
kt_fetch_debian_source(harfbuzz "${KT_HARFBUZZ_SOURCE_DIR}" src COPYING)
add_library(kt_harfbuzz STATIC "${KT_HARFBUZZ_SOURCE_DIR}/src/harfbuzz.cc")
target_include_directories(kt_harfbuzz SYSTEM PUBLIC "${KT_HARFBUZZ_SOURCE_DIR}/src")
# Its own build turns off exceptions and run-time type information.
target_compile_options(kt_harfbuzz PRIVATE -w -fno-exceptions -fno-rtti)

# FreeType from Debian's source package too, through its own CMake build,
# with none of its optional libraries (the plugin decodes PNGs itself and
# shapes with HarfBuzz).
set(KT_FREETYPE_SOURCE_DIR "${PROJECT_BINARY_DIR}/freetype-src" CACHE PATH "FreeType source tree (CMakeLists.txt, src, include, builds)")
kt_fetch_debian_source(freetype "${KT_FREETYPE_SOURCE_DIR}" CMakeLists.txt src include builds LICENSE.TXT docs)
foreach(dep ZLIB BZIP2 PNG HARFBUZZ BROTLI)
    set(FT_DISABLE_${dep} ON CACHE BOOL "" FORCE)
endforeach()
set(SKIP_INSTALL_ALL ON CACHE BOOL "" FORCE)
add_subdirectory("${KT_FREETYPE_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/freetype-build" EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(freetype PRIVATE -w)
add_library(kt_freetype INTERFACE)
target_link_libraries(kt_freetype INTERFACE freetype)

# stb is header-only here: the build machine's headers serve both targets.
find_path(KT_STB_INCLUDE stb_truetype.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(STB_INCLUDE_DIRS ${KT_STB_INCLUDE})

# GoogleTest from Debian's source copy, compiled with the cross compiler.
set(KT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(KT_BUILD_TESTS AND EXISTS "${KT_GTEST_SOURCE_DIR}/CMakeLists.txt")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    # Its own CMake file defines GTest::gtest and GTest::gtest_main.
    add_subdirectory("${KT_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# The Windows system libraries the file services and tools use.
set(KT_WIN32_LIBS shell32 ole32 uuid advapi32)
