# Dependencies of the Windows cross-build (see cmake/mingw-w64.cmake).
#
# GLEW: Debian has no GLEW for mingw, so its source package is fetched at
# configure time (cmake/fetch-glew.sh) and glew.c is compiled into every
# program and plugin with GLEW_STATIC. KT_GLEW_SOURCE_DIR may name an already
# unpacked copy instead.
set(KT_GLEW_SOURCE_DIR "${PROJECT_BINARY_DIR}/glew-src" CACHE PATH "GLEW source tree (src/glew.c, include/GL)")
if(NOT EXISTS "${KT_GLEW_SOURCE_DIR}/src/glew.c")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch-glew.sh "${KT_GLEW_SOURCE_DIR}"
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
        message(FATAL_ERROR "Could not fetch GLEW's source package into ${KT_GLEW_SOURCE_DIR}")
    endif()
endif()
add_library(kt_glew STATIC "${KT_GLEW_SOURCE_DIR}/src/glew.c")
target_compile_definitions(kt_glew PUBLIC GLEW_STATIC)
target_include_directories(kt_glew SYSTEM PUBLIC "${KT_GLEW_SOURCE_DIR}/include")
target_compile_options(kt_glew PRIVATE -w)
target_link_libraries(kt_glew PUBLIC opengl32)
add_library(GLEW::GLEW ALIAS kt_glew)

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
