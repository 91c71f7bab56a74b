# Precompiled headers of the test programs, one set per tier, each compiled once by a small holder program and
# reused by every test program of its tier (GCC takes a precompiled header only from a compile with the same
# flags, which the holder shares with the tests: an executable, the global options, the tier's libraries).
#   base: GoogleTest and the standard library, for every test program;
#   mfc:  base with the Win32, window, GDI, COM and MFC surface, for test programs that link the MFC library.
set(TELVIO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TELVIO_PCH_BASE <gtest/gtest.h> <testing/BuildPath.h> <algorithm> <atomic> <chrono> <cstring> <functional> <map>
    <memory> <string>
    <thread> <vector>)
set(TELVIO_PCH_MFC <windows.h> <afx.h> <mfc/AfxGlobals.h> <mfc/CWnd.h> <mfc/CWinApp.h> <mfc/CFrameWnd.h>
    <mfc/CDialog.h> <mfc/CDC.h> <com/objbase.h> <com/olectl.h>)

function(_telvio_test_pch_holder tier)
    set(holder telvio_test_pch_${tier})
    if(TARGET ${holder})
        return()
    endif()
    set(source ${CMAKE_BINARY_DIR}/telvio_test_pch/${tier}.cpp)
    if(NOT EXISTS ${source})
        file(WRITE ${source} "int main() { return 0; }\n")
    endif()
    add_executable(${holder} EXCLUDE_FROM_ALL ${source})
    # Compiled by the compiler itself, never taken from the compiler cache: the header names this clone's absolute
    # paths, while the cache hashes paths inside the source folder (the build folder among them) relative to it,
    # so another clone's header would be handed out here and its headers then included beside this clone's own.
    set_target_properties(${holder} PROPERTIES C_COMPILER_LAUNCHER "" CXX_COMPILER_LAUNCHER "")
    target_link_libraries(${holder} PRIVATE telvio_testing GTest::gtest)
    if(tier STREQUAL "mfc")
        target_link_libraries(${holder} PRIVATE telvio_mfc)
        target_precompile_headers(${holder} PRIVATE ${TELVIO_PCH_BASE} ${TELVIO_PCH_MFC})
    else()
        target_precompile_headers(${holder} PRIVATE ${TELVIO_PCH_BASE})
    endif()
    if(CMAKE_CXX_COMPILER_LAUNCHER)
        # What the compiler cache hashes for the header in every test unit of the tier (see PchChecksum.cmake).
        set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${holder}.dir)
        set(config "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_BUILD_TYPE} ${CMAKE_CXX_FLAGS}"
            " sanitize=${TELVIO_SANITIZE} tsan=${TELVIO_TSAN} fuzz=${TELVIO_FUZZ}")
        add_custom_command(TARGET ${holder} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DGCH=${dir}/cmake_pch.hxx.gch -DPCH_HEADER=${dir}/cmake_pch.hxx
                -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DCONFIG=${config}" -P ${TELVIO_CMAKE_DIR}/PchChecksum.cmake
            VERBATIM)
    endif()
endfunction()

# telvio_add_test(<target> LABEL <module> SOURCES <files...> [LIBS <targets...>] [PCH base|mfc|none]
#                 [TIMEOUT <seconds>])
#
# One GoogleTest executable per module folder; every test case becomes its own CTest entry, so each
# runs in a fresh process (with a fresh temporary prefix when it uses the prefix fixture). The precompiled
# header tier is mfc when the program links the MFC library or the framework, base otherwise. Each case may take
# 120 seconds unless TIMEOUT says otherwise; three times that under a sanitizer, whose builds run the same work
# several times slower (a test that records minutes of pictures in virtual time is bound by the processor).
function(telvio_add_test target)
    cmake_parse_arguments(T "" "LABEL;PCH;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(TELVIO_SANITIZE OR TELVIO_TSAN)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} telvio_testing GTest::gtest)
    if(NOT T_PCH)
        set(T_PCH base)
        if(telvio_mfc IN_LIST T_LIBS OR telvio_framework IN_LIST T_LIBS)
            set(T_PCH mfc)
        endif()
    endif()
    if(NOT T_PCH STREQUAL "none")
        _telvio_test_pch_holder(${T_PCH})
        target_precompile_headers(${target} REUSE_FROM telvio_test_pch_${T_PCH})
        # GCC 12 loses the system-header status of libstdc++ code that comes from a precompiled header, so its
        # known false array-bounds and string-overflow reports on std::string inlined at -O2 reach test code.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                -Wno-restrict)
        endif()
    endif()
    # Variable tracking is the costliest pass of an optimised build with debug information, and test programs
    # rarely need the exact location of every optimised-out local; their types, frames and lines stay.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fno-var-tracking)
    endif()
    gtest_discover_tests(${target}
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
        DISCOVERY_TIMEOUT 60)
endfunction()

# telvio_test_paths(<target> <NAME> <path> [<NAME> <path>...])
#
# Defines NAME in the test program as the host path of a file of the build tree (a generator expression such
# as $<TARGET_FILE:tool> is fine). The program finds the file at run time from its own place in the tree, so
# the compile line, and so the compiler cache, is the same in every clone.
function(telvio_test_paths target)
    set(args ${ARGN})
    while(args)
        list(POP_FRONT args name path)
        target_compile_definitions(${target} PRIVATE
            "${name}=::telvio::testing::BuildPath(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
    endwhile()
endfunction()

# telvio_add_benchmark(<target> SOURCES <files...> [LIBS <targets...>])
function(telvio_add_benchmark target)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${B_SOURCES})
    # The harness gives benchmarks their temporary prefix; its test main is not linked (each has its own).
    target_link_libraries(${target} PRIVATE ${B_LIBS} telvio_testing benchmark::benchmark)
endfunction()
